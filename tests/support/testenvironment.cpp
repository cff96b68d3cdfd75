/*
 * Isolates each test process before main(). A static object's constructor picks a home folder,
 * points HOME, the XDG folders and the D-Bus addresses inside it, fixes the platform and locale,
 * and clears the proxy variables. A home inherited through CORVALEN_TEST_HOME is reused and left
 * in place. A home made here is removed at exit by removeTree(), which walks folders by descriptor
 * so that unreadable folders, non-UTF-8 names and very deep trees are handled.
 */
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string s_home;
bool s_ownsHome = false;

// Opens the folder `name` of `parentFd` without following a link; one a test made unreadable is
// opened up first.
int openFolder(int parentFd, const char *name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // With O_NOFOLLOW, opening a link fails, so removal never goes down through one. On EACCES the
    // folder is given owner read, write and search rights, and opened once more.
    int fd = openat(parentFd, name, flags);
    if (fd < 0 && errno == EACCES && fchmodat(parentFd, name, S_IRWXU, 0) == 0) {
        fd = openat(parentFd, name, flags);
    }
    return fd;
}

// Empties the folder open as `fd` (which it closes), by the names' bytes as they are on disk.
bool removeEntries(int fd)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool removed = true;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // unlinkat() without AT_REMOVEDIR removes files and links and fails on a real folder. Such
        // a folder is then emptied through its own descriptor and removed. Any failure sets
        // removed to false, while the loop goes on with the remaining entries.
        if (unlinkat(dirfd(dir), name, 0) == 0) {
            continue;
        }
        const int child = openFolder(dirfd(dir), name);
        if (child < 0 || !removeEntries(child) || unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0) {
            removed = false;
        }
    }
    closedir(dir);
    return removed;
}

void cleanUp()
{
    // Only a home this process made is removed; an inherited one is left to whoever made it.
    if (s_ownsHome && !s_home.empty()) {
        TestEnvironment::removeTree(QByteArray(s_home.c_str()));
    }
}

// Runs before main(), so that QCoreApplication and every static that reads the
// environment see the isolated folders.
struct Isolate
{
    Isolate()
    {
        const char *inherited = std::getenv("CORVALEN_TEST_HOME");
        if (inherited && *inherited) {
            s_home = inherited;
        } else {
            const char *tmp = std::getenv("TMPDIR");
            // mkdtemp() overwrites the trailing XXXXXX in its buffer, so the pattern is kept apart
            // for the error message.
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvalen-test-XXXXXX";
            std::string buffer = pattern;
            if (!mkdtemp(buffer.data())) {
                // Said before anything else runs: without it no test can say why it failed.
                std::fprintf(stderr, "Cannot make the test's home folder %s: %s\n", pattern.c_str(),
                             std::strerror(errno));
                std::abort();
            }
            s_home = buffer;
            s_ownsHome = true;
            // Exported so that child processes reuse this home rather than making their own.
            setenv("CORVALEN_TEST_HOME", s_home.c_str(), 1);
            std::atexit(cleanUp);
        }
        const std::pair<const char *, const char *> dirs[] = {{"XDG_CONFIG_HOME", "/.config"},
                                                              {"XDG_CACHE_HOME", "/.cache"},
                                                              {"XDG_DATA_HOME", "/.local/share"},
                                                              {"XDG_RUNTIME_DIR", "/runtime"}};
        setenv("HOME", s_home.c_str(), 1);
        for (const auto &[name, sub] : dirs) {
            const std::string path = s_home + sub;
            QDir().mkpath(QString::fromLocal8Bit(path.c_str()));
            // Each folder is limited to its owner, as XDG_RUNTIME_DIR must be, even when mkpath()
            // found it already there.
            chmod(path.c_str(), 0700);
            setenv(name, path.c_str(), 1);
        }
        // No test reaches the machine's buses; a test that needs one starts its own.
        const std::string noBus = "unix:path=" + s_home + "/no-bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("HTTPS_PROXY");
        unsetenv("all_proxy");
        unsetenv("ALL_PROXY");
        QStandardPaths::setTestModeEnabled(true);
        TestEnvironment::setApplicationNames();
    }
};

const Isolate s_isolate;

} // namespace

namespace TestEnvironment {

QString home()
{
    return QString::fromLocal8Bit(s_home.c_str());
}

bool removeTree(const QByteArray &path)
{
    if (path.isEmpty()) {
        return false;
    }
    struct stat info;
    if (lstat(path.constData(), &info) != 0) {
        // A path that does not exist counts as removed; any other lstat() error is a failure.
        return errno == ENOENT;
    }
    // lstat() does not follow links, so a link to a folder is unlinked here and its target is
    // never emptied.
    if (!S_ISDIR(info.st_mode)) {
        return unlink(path.constData()) == 0;
    }
    const int fd = openFolder(AT_FDCWD, path.constData());
    return fd >= 0 && removeEntries(fd) && rmdir(path.constData()) == 0;
}

bool removeTree(const QString &path)
{
    return removeTree(QFile::encodeName(path));
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Brennick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
}

} // namespace TestEnvironment
