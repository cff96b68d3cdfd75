#include "model/formats/filereplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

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

namespace {

bool copyContent(int from, int to, qint64 size)
{
    qint64 done = 0;
    bool plain = false;
    std::vector<char> buffer;
    while (done < size) {
        ssize_t n = -1;
        if (!plain) {
            n = copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - done), 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                // Not offered between these files: copied by hand.
                plain = true;
                buffer.resize(1024 * 1024);
                continue;
            }
        } else {
            const ssize_t read = pread(from, buffer.data(), buffer.size(), done);
            if (read > 0) {
                ssize_t written = 0;
                while (written < read) {
                    const ssize_t w = pwrite(to, buffer.data() + written, static_cast<size_t>(read - written),
                                             done + written);
                    if (w <= 0 && errno != EINTR) {
                        return false;
                    }
                    written += w > 0 ? w : 0;
                }
            }
            n = read;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

int makeReplacementCopy(const QString &path, QByteArray *copyName)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    if (lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !renameLosesNothing(encoded, status)) {
        return -1;
    }
    const int source = open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return -1;
    }
    const QFileInfo info(path);
    QByteArray name =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) {
        close(source);
        return -1;
    }
    const bool made = fchown(copy, status.st_uid, status.st_gid) == 0 &&
                      fchmod(copy, status.st_mode & 07777) == 0 && copyContent(source, copy, status.st_size);
    close(source);
    if (!made) {
        discardReplacementCopy(copy, name);
        return -1;
    }
    *copyName = name;
    return copy;
}

bool commitReplacementCopy(int descriptor, const QByteArray &copyName, const QString &path)
{
    if (fsync(descriptor) != 0) {
        discardReplacementCopy(descriptor, copyName);
        return false;
    }
    if (close(descriptor) != 0) {
        unlink(copyName.constData());
        return false;
    }
    if (rename(copyName.constData(), QFile::encodeName(path).constData()) != 0) {
        unlink(copyName.constData());
        return false;
    }
    return true;
}

void discardReplacementCopy(int descriptor, const QByteArray &copyName)
{
    close(descriptor);
    unlink(copyName.constData());
}
