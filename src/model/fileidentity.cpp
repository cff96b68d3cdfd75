/*
 * Turns a path or a stat record into a FileIdentity of device, inode, size and modification time
 * in nanoseconds.
 */
#include "model/fileidentity.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity FileIdentity::of(const QString &path)
{
    struct stat info;
    // A missing path, a failed stat() or a file that is not regular gives the default identity,
    // whose size of -1 makes it invalid.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileIdentity();
    }
    return of(info);
}

FileIdentity FileIdentity::of(const struct stat &info)
{
    FileIdentity identity;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
    // Example: 3 s and 5 ns give 3000000005.
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + qint64(info.st_mtim.tv_nsec);
    return identity;
}
