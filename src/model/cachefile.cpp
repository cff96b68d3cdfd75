#include "model/cachefile.h"

#include "model/artist.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QtDebug>

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace CacheFile {

void Fd::reset(int value)
{
    if (fd >= 0) {
        ::close(fd);
    }
    fd = value;
}

int Fd::release()
{
    const int value = fd;
    fd = -1;
    return value;
}

namespace {

// Cleared the first time the kernel refuses openat2().
std::atomic<bool> s_resolveInKernel{true};

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// The cache folder itself is the user's (a link there is their choice); below it nothing is.
int openRoot(bool create)
{
    if (create) {
        QDir().mkpath(cacheLocation());
    }
    return ::open(encoded(cacheLocation()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The cache folder as reads last opened it, for every thread: a read resolves its entry from here
// instead of opening the folder's own long path each time. A read that finds nothing opens the
// folder anew and looks once more, so that a folder removed and made again is followed.
std::mutex s_rootMutex;
std::shared_ptr<Fd> s_sharedRoot;

std::shared_ptr<Fd> sharedRoot(bool reopen)
{
    {
        const std::lock_guard<std::mutex> lock(s_rootMutex);
        if (s_sharedRoot && !reopen) {
            return s_sharedRoot;
        }
    }
    auto root = std::make_shared<Fd>(openRoot(false));
    if (root->fd < 0) {
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(s_rootMutex);
    s_sharedRoot = root;
    return root;
}

int openFolderAt(int dir, const QByteArray &name, bool create)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create && ::mkdirat(dir, name.constData(), 0700) != 0 && errno != EEXIST) {
            return -1;
        }
        const int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0 || !create || attempt > 0) {
            return next;
        }
        if (errno != ELOOP && errno != ENOTDIR) {
            return -1;
        }
        // A link or a file where a folder of the cache belongs: the entry goes, not its target.
        ::unlinkat(dir, name.constData(), 0);
    }
    return -1;
}

} // namespace

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QChar(0))) {
            return false;
        }
    }
    return true;
}

int openParent(const QString &path, bool create, QByteArray *fileName)
{
    if (!isSafeRelativePath(path)) {
        return -1;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    Fd dir(openRoot(create));
    if (dir.fd < 0) {
        return -1;
    }
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int next = openFolderAt(dir.fd, encoded(parts.at(i)), create);
        if (next < 0) {
            return -1;
        }
        dir.reset(next);
    }
    if (fileName) {
        *fileName = encoded(parts.last());
    }
    return dir.release();
}

int openRegular(const QString &path, struct stat *info)
{
    // Non-blocking, so that a FIFO or a device at the entry's place cannot hold the thread in open().
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd file;
    if (s_resolveInKernel.load(std::memory_order_relaxed)) {
        if (!isSafeRelativePath(path)) {
            return -1;
        }
        // One call for the whole walk, with the walk's rules: no link at any level, nothing above
        // the cache folder.
        struct open_how how = {};
        how.flags = kFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const QByteArray relative = encoded(path);
        for (int attempt = 0; attempt < 2 && file.fd < 0; ++attempt) {
            const std::shared_ptr<Fd> root = sharedRoot(attempt > 0);
            if (!root) {
                return -1;
            }
            const long fd = ::syscall(SYS_openat2, root->fd, relative.constData(), &how, sizeof(how));
            if (fd >= 0) {
                file.reset(int(fd));
            } else if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) {
                // An older kernel, or a sandbox that refuses the call: the walk below from now on.
                s_resolveInKernel.store(false, std::memory_order_relaxed);
                break;
            } else if (errno != ENOENT) {
                return -1;
            }
        }
        if (file.fd < 0 && s_resolveInKernel.load(std::memory_order_relaxed)) {
            return -1;
        }
    }
    if (file.fd < 0) {
        QByteArray name;
        Fd dir(openParent(path, false, &name));
        if (dir.fd < 0) {
            return -1;
        }
        file.reset(::openat(dir.fd, name.constData(), kFlags));
    }
    if (file.fd < 0 || ::fstat(file.fd, info) != 0 || !S_ISREG(info->st_mode)) {
        return -1;
    }
    return file.release();
}

ReadResult read(const QString &path, qint64 maxBytes, QByteArray *bytes, struct stat *info)
{
    bytes->clear();
    struct stat own;
    struct stat *st = info ? info : &own;
    Fd file(openRegular(path, st));
    if (file.fd < 0) {
        return ReadResult::Missing;
    }
    if (st->st_size > maxBytes) {
        qWarning().noquote() << "Removing cache file larger than" << maxBytes << "bytes:" << path;
        remove(path);
        return ReadResult::TooLarge;
    }
    QByteArray result;
    result.reserve(int(st->st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ReadResult::Missing;
        }
        if (n == 0) {
            break;
        }
        // It may have grown since it was measured.
        if (qint64(result.size()) + n > maxBytes) {
            qWarning().noquote() << "Removing cache file larger than" << maxBytes << "bytes:" << path;
            remove(path);
            return ReadResult::TooLarge;
        }
        result.append(buffer, int(n));
    }
    *bytes = result;
    return ReadResult::Read;
}

bool write(const QString &path, const QByteArray &bytes, qint64 mtimeMs)
{
    QByteArray name;
    Fd dir(openParent(path, true, &name));
    if (dir.fd < 0) {
        return false;
    }
    // Not hidden, so that one left behind by a crash is counted and trimmed like an entry; no reader
    // takes it for one, since its name is of no form that the cache's users make.
    const QByteArray temporary =
        name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    Fd file(
        ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        return false;
    }
    bool ok = true;
    for (qint64 written = 0; ok && written < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += n;
    }
    if (ok && mtimeMs >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(mtimeMs / 1000);
        times[1].tv_nsec = long(mtimeMs % 1000) * 1000000;
        ok = ::futimens(file.fd, times) == 0;
    }
    // On disk before it takes the entry's name: after a power cut an entry is old or new, never cut.
    ok = ok && ::fsync(file.fd) == 0;
    file.reset(-1);
    // rename() replaces a link at the entry's place, never the file it points at.
    if (!ok || ::renameat(dir.fd, temporary.constData(), dir.fd, name.constData()) != 0) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        return false;
    }
    ::fsync(dir.fd);
    return true;
}

bool remove(const QString &path)
{
    QByteArray name;
    Fd dir(openParent(path, false, &name));
    return dir.fd >= 0 && ::unlinkat(dir.fd, name.constData(), 0) == 0;
}

bool isRealFolder(const QString &path)
{
    QString folder = path;
    while (folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    QByteArray name;
    Fd dir(openParent(folder, false, &name));
    if (dir.fd < 0) {
        return false;
    }
    Fd last(::openat(dir.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return last.fd >= 0;
}

} // namespace CacheFile
