// Preloaded into a child process (LD_PRELOAD): counts the system calls it
// makes on one folder and what lies in it (through a path or a descriptor),
// and fails or kills the child at one of them, as a failing disk or a kill
// would. The calls are counted in the order they are made, so that a test
// can first count them and then meet each one with a fault.
//
// CORVALEN_FAULT_FOLDER  the folder (absolute, no trailing slash)
// CORVALEN_FAULT_LOG     a file that gets one line per counted call: its name
// CORVALEN_FAULT_AT      the number (from 1) of the counted call that fails
// CORVALEN_FAULT_ERRNO   the error it fails with; "kill": SIGKILL instead
// CORVALEN_FAULT_NOEXCHANGE  any value: renameat2 refuses RENAME_EXCHANGE
//                        (EINVAL, as on a file system without it), uncounted

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Read once from the environment, and every default leaves faults off: an empty folder matches
// nothing, a log of -1 writes nothing, and an at of 0 never equals a count, which starts at 1.
struct Settings
{
    // snprintf truncates the variable to 4095 bytes if it is longer.
    char folder[4096] = {};
    size_t folderLength = 0;
    int log = -1;
    long at = 0;
    int error = 0;
    bool kill = false;
    bool noExchange = false;
};

const Settings &settings()
{
    // A function-local static, so the environment is read on the first intercepted call and never
    // again.
    static const Settings made = [] {
        Settings s;
        if (const char *folder = getenv("CORVALEN_FAULT_FOLDER")) {
            std::snprintf(s.folder, sizeof s.folder, "%s", folder);
            s.folderLength = std::strlen(s.folder);
        }
        if (const char *log = getenv("CORVALEN_FAULT_LOG")) {
            // Opened through the raw system call rather than open, so building the settings does
            // not re-enter the open wrapper, which itself asks for the settings.
            s.log = static_cast<int>(
                syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        }
        if (const char *at = getenv("CORVALEN_FAULT_AT")) {
            s.at = std::strtol(at, nullptr, 10);
        }
        if (const char *error = getenv("CORVALEN_FAULT_ERRNO")) {
            s.kill = std::strcmp(error, "kill") == 0;
            // With kill set the error stays 0; a missing or non-numeric value also gives 0, so the
            // faulted call then fails with errno 0.
            s.error = s.kill ? 0 : static_cast<int>(std::strtol(error, nullptr, 10));
        }
        s.noExchange = getenv("CORVALEN_FAULT_NOEXCHANGE") != nullptr;
        return s;
    }();
    return made;
}

// One count for the whole process, shared by all threads; calls from several threads are numbered
// in whatever order they reach the increment.
std::atomic<long> s_counted{0};

bool inFolder(const char *path)
{
    const Settings &s = settings();
    // Relative paths never match, since the folder is absolute.
    if (s.folderLength == 0 || path == nullptr || std::strncmp(path, s.folder, s.folderLength) != 0) {
        return false;
    }
    // The byte after the prefix must end or separate a name: for folder /m, both /m and /m/x match
    // but /mx does not. A space also matches, so a /proc link to the folder itself still matches
    // after removal, when Linux shows it as "/m (deleted)".
    return path[s.folderLength] == '\0' || path[s.folderLength] == '/' || path[s.folderLength] == ' ';
}

bool descriptorInFolder(int descriptor)
{
    if (descriptor < 0) {
        return false;
    }
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    // readlink adds no terminating NUL, so one byte is kept free for the terminator set below.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // A closed or unknown descriptor has no link and is not counted.
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    return inFolder(target);
}

bool atInFolder(int directory, const char *path)
{
    if (path != nullptr && path[0] == '/') {
        return inFolder(path);
    }
    // Relative paths are judged by the folder the directory descriptor refers to; relative to the
    // current folder (AT_FDCWD) they are never counted.
    return directory == AT_FDCWD ? false : descriptorInFolder(directory);
}

// True when this call is to fail (errno is set then).
bool faulted(const char *name, bool ours)
{
    if (!ours) {
        return false;
    }
    const Settings &s = settings();
    // Calls outside the folder have already returned above without touching the count, so the
    // numbers, like the log lines, cover only the folder's calls.
    const long number = ++s_counted;
    if (s.log >= 0) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%s\n", name);
        // The raw write bypasses the wrapped write, so the logging itself is neither counted nor
        // faulted.
        syscall(SYS_write, s.log, line, static_cast<size_t>(n));
    }
    if (number != s.at) {
        return false;
    }
    if (s.kill) {
        // SIGKILL cannot be caught, so nothing after this runs.
        syscall(SYS_kill, getpid(), SIGKILL);
    }
    errno = s.error;
    return true;
}

template <typename Function> Function next(const char *name)
{
    // RTLD_NEXT finds the next definition after this library, which is the one libc would have
    // given the caller.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments)
{
    // The mode argument exists only with O_CREAT or O_TMPFILE. O_TMPFILE includes the O_DIRECTORY
    // bit, so the masked equality keeps a plain O_DIRECTORY open from reading a mode that was
    // never passed.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                 : 0;
}

} // namespace

// Counts the call when ours is true and, at the chosen number, returns failure from the enclosing
// wrapper with errno already set.
#define FAULT_OR(name, ours, failure)                                                                        \
    if (faulted(name, ours)) {                                                                               \
        return failure;                                                                                      \
    }

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    // The optional mode is read before any fault check, so the real call always gets it, or 0 when
    // none was passed.
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FAULT_OR("open", inFolder(path), -1);
    // Resolved once on first use; later calls reuse the pointer.
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FAULT_OR("open", inFolder(path), -1);
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    // Each 64-bit variant forwards to its own libc symbol but logs the unsuffixed name.
    return real(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FAULT_OR("openat", atInFolder(directory, path), -1);
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    FAULT_OR("openat", atInFolder(directory, path), -1);
    static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    return real(directory, path, flags, mode);
}

int mkostemp(char *name, int flags)
{
    // The template is checked as given, with its X placeholders still in it, so its folder part
    // decides.
    FAULT_OR("mkostemp", inFolder(name), -1);
    static auto real = next<int (*)(char *, int)>("mkostemp");
    return real(name, flags);
}

int mkostemp64(char *name, int flags)
{
    FAULT_OR("mkostemp", inFolder(name), -1);
    static auto real = next<int (*)(char *, int)>("mkostemp64");
    return real(name, flags);
}

ssize_t pread(int descriptor, void *data, size_t size, off_t offset)
{
    FAULT_OR("pread", descriptorInFolder(descriptor), -1);
    static auto real = next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return real(descriptor, data, size, offset);
}

ssize_t pread64(int descriptor, void *data, size_t size, off_t offset)
{
    // pread and pread64 log the same name, so a test sees one kind of call whichever one the
    // caller linked.
    FAULT_OR("pread", descriptorInFolder(descriptor), -1);
    static auto real = next<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
    return real(descriptor, data, size, offset);
}

ssize_t pwrite(int descriptor, const void *data, size_t size, off_t offset)
{
    FAULT_OR("pwrite", descriptorInFolder(descriptor), -1);
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return real(descriptor, data, size, offset);
}

ssize_t pwrite64(int descriptor, const void *data, size_t size, off_t offset)
{
    FAULT_OR("pwrite", descriptorInFolder(descriptor), -1);
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    return real(descriptor, data, size, offset);
}

ssize_t write(int descriptor, const void *data, size_t size)
{
    FAULT_OR("write", descriptorInFolder(descriptor), -1);
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(descriptor, data, size);
}

int fsync(int descriptor)
{
    FAULT_OR("fsync", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int)>("fsync");
    return real(descriptor);
}

int fdatasync(int descriptor)
{
    FAULT_OR("fdatasync", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int)>("fdatasync");
    return real(descriptor);
}

int ftruncate(int descriptor, off_t length)
{
    FAULT_OR("ftruncate", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(descriptor, length);
}

int ftruncate64(int descriptor, off_t length)
{
    FAULT_OR("ftruncate", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, off_t)>("ftruncate64");
    return real(descriptor, length);
}

int fallocate(int descriptor, int mode, off_t offset, off_t length)
{
    FAULT_OR("fallocate", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    return real(descriptor, mode, offset, length);
}

int fallocate64(int descriptor, int mode, off_t offset, off_t length)
{
    FAULT_OR("fallocate", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate64");
    return real(descriptor, mode, offset, length);
}

ssize_t copy_file_range(int in, loff_t *inAt, int out, loff_t *outAt, size_t length, unsigned flags)
{
    // Counted once even when both descriptors lie in the folder.
    FAULT_OR("copy_file_range", descriptorInFolder(in) || descriptorInFolder(out), -1);
    static auto real = next<ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned)>("copy_file_range");
    return real(in, inAt, out, outAt, length, flags);
}

off_t lseek(int descriptor, off_t offset, int whence)
{
    FAULT_OR("lseek", descriptorInFolder(descriptor), -1);
    static auto real = next<off_t (*)(int, off_t, int)>("lseek");
    return real(descriptor, offset, whence);
}

off_t lseek64(int descriptor, off_t offset, int whence)
{
    FAULT_OR("lseek", descriptorInFolder(descriptor), -1);
    static auto real = next<off_t (*)(int, off_t, int)>("lseek64");
    return real(descriptor, offset, whence);
}

int fchmod(int descriptor, mode_t mode)
{
    FAULT_OR("fchmod", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(descriptor, mode);
}

int fchown(int descriptor, uid_t owner, gid_t group)
{
    FAULT_OR("fchown", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    return real(descriptor, owner, group);
}

int flock(int descriptor, int operation)
{
    FAULT_OR("flock", descriptorInFolder(descriptor), -1);
    static auto real = next<int (*)(int, int)>("flock");
    return real(descriptor, operation);
}

int close(int descriptor)
{
    // Looked up before the real close, because once the descriptor is gone its /proc link is gone
    // too.
    const bool ours = descriptorInFolder(descriptor);
    static auto real = next<int (*)(int)>("close");
    if (faulted("close", ours)) {
        // As on NFS: the descriptor is gone all the same, the error is the write-back's.
        const int error = errno;
        real(descriptor);
        // Restored because the real close may set errno on its own.
        errno = error;
        return -1;
    }
    return real(descriptor);
}

int rename(const char *from, const char *to)
{
    FAULT_OR("rename", inFolder(from) || inFolder(to), -1);
    static auto real = next<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}

int renameat(int fromDirectory, const char *from, int toDirectory, const char *to)
{
    FAULT_OR("renameat", atInFolder(fromDirectory, from) || atInFolder(toDirectory, to), -1);
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    return real(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to, unsigned flags)
{
    const bool ours = atInFolder(fromDirectory, from) || atInFolder(toDirectory, to);
    // Refused before counting, so with the no-exchange variable set an exchange takes no number
    // and the other calls keep the numbers they would have without it.
    if (ours && (flags & RENAME_EXCHANGE) && settings().noExchange) {
        errno = EINVAL;
        return -1;
    }
    FAULT_OR("renameat2", ours, -1);
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return real(fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char *path)
{
    FAULT_OR("unlink", inFolder(path), -1);
    static auto real = next<int (*)(const char *)>("unlink");
    return real(path);
}

int unlinkat(int directory, const char *path, int flags)
{
    // Both unlinking files and removing folders (AT_REMOVEDIR) go through here and share one name
    // in the log.
    FAULT_OR("unlinkat", atInFolder(directory, path), -1);
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    return real(directory, path, flags);
}

int linkat(int fromDirectory, const char *from, int toDirectory, const char *to, int flags)
{
    // Counted when either end lies in the folder, as with the renames.
    FAULT_OR("linkat", atInFolder(fromDirectory, from) || atInFolder(toDirectory, to), -1);
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    return real(fromDirectory, from, toDirectory, to, flags);
}

} // extern "C"
