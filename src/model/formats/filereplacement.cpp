#include "model/formats/filereplacement.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool writeAll(QFileDevice &file, const char *data, qint64 size)
{
    return file.write(data, size) == size && file.flush();
}

// The rename keeps nothing of the old inode but what is copied here.
bool renameLosesNothing(const QByteArray &encoded, const struct stat &status)
{
    if (status.st_nlink != 1) {
        return false;
    }
    return listxattr(encoded.constData(), nullptr, 0) <= 0;
}

bool replaceByRename(const QString &path, const struct stat &status, const char *data, qint64 size,
                     bool *tried)
{
    *tried = false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const int handle = file.handle();
    if (fchown(handle, status.st_uid, status.st_gid) != 0 || fchmod(handle, status.st_mode & 07777) != 0) {
        file.cancelWriting();
        return false;
    }
    *tried = true;
    if (!writeAll(file, data, size) || fsync(handle) != 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool replaceInPlace(const QString &path, const char *data, qint64 size, const char *oldData, qint64 oldSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    if (writeAll(file, data, size) && file.resize(size) && fsync(file.handle()) == 0) {
        return true;
    }
    // Best effort: the old content is what the user had.
    file.seek(0);
    writeAll(file, oldData, oldSize);
    file.resize(oldSize);
    return false;
}

} // namespace

bool replaceFileContent(const QString &path, const char *data, qint64 size, const char *oldData,
                        qint64 oldSize)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    if (lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    if (renameLosesNothing(encoded, status)) {
        bool tried = false;
        if (replaceByRename(path, status, data, size, &tried)) {
            return true;
        }
        // Once the copy stood ready, a failure is one of writing: the same
        // write in place would only put the old content at risk.
        if (tried) {
            return false;
        }
    }
    return replaceInPlace(path, data, size, oldData, oldSize);
}
