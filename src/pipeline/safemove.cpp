/*
 * Moves files without ever overwriting the destination. renameNoReplace() relies on the kernel's
 * no-replace rename and falls back to a hard link plus unlink where the flag is unsupported.
 * moveFile() turns to a verified copy only when the rename fails across file systems. pathBelow()
 * and makeFoldersBelow() keep computed destinations under a root folder, and the latter refuses to
 * pass through anything that is not a real folder.
 */
#include "pipeline/safemove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeMove {

namespace {

constexpr qint64 kChunk = 1 << 16;

bool syncFolder(const QString &folder)
{
    // Opens the folder read-only just to fsync it, so that a rename into it reaches the disk.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool sameBytes(QFile &a, QFile &b)
{
    // Sizes are compared first. Both files are then read from the start in 64 KiB chunks, and the
    // loop ends at the first differing chunk or when both reads come back empty.
    if (a.size() != b.size() || !a.seek(0) || !b.seek(0)) {
        return false;
    }
    while (true) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left != right) {
            return false;
        }
        if (left.isEmpty()) {
            return a.atEnd() && b.atEnd();
        }
    }
}

bool copyAcross(const QString &from, const QString &to)
{
    struct stat sourceStat;
    // lstat rather than stat, so that a symbolic link or any other non-regular file is refused
    // instead of followed and copied.
    if (::lstat(QFile::encodeName(from).constData(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        return false;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString folder = QFileInfo(to).absolutePath();
    // Hidden, so that a folder walk never takes a copy in progress for music.
    QTemporaryFile copy(folder + QStringLiteral("/.corvalen-move-XXXXXX"));
    if (!copy.open()) {
        return false;
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kChunk);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size()) {
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError || !copy.flush() || ::fsync(copy.handle()) != 0) {
        return false;
    }
    // Read back what reached the file, not what was meant to.
    QFile written(copy.fileName());
    if (!written.open(QIODevice::ReadOnly) || !sameBytes(source, written)) {
        return false;
    }
    written.close();
    copy.setPermissions(source.permissions());
    copy.setFileTime(source.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    // Until this rename succeeds, QTemporaryFile deletes the copy on every early return; after it,
    // auto-removal is switched off so that the file at the destination stays.
    if (!renameNoReplace(copy.fileName(), to)) {
        return false;
    }
    copy.setAutoRemove(false);
    syncFolder(folder);
    source.close();
    if (!QFile::remove(from)) {
        // The copy is ours (nothing was there before): the source stays the only one.
        QFile::remove(to);
        return false;
    }
    return true;
}

} // namespace

bool renameNoReplace(const QString &from, const QString &to, int *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing an existing target,
    // in one atomic step.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
        // A file system without the flag: a hard link cannot replace anything either.
        // Folders are not moved there at all.
        struct stat info;
        if (::lstat(source.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (::link(source.constData(), target.constData()) == 0) {
                // After the link, removing the source completes the move. If that fails, the new
                // link is removed and the unlink's error is reported.
                if (::unlink(source.constData()) == 0) {
                    return true;
                }
                failure = errno;
                ::unlink(target.constData());
            } else {
                failure = errno;
            }
        }
    }
    if (error) {
        *error = failure;
    }
    return false;
}

bool moveFile(const QString &from, const QString &to)
{
    int failure = 0;
    if (renameNoReplace(from, to, &failure)) {
        return true;
    }
    // Only a cross-device failure (EXDEV) falls back to copying; any other error, such as an
    // existing target, is returned as failure.
    return failure == EXDEV && copyAcross(from, to);
}

QString pathBelow(const QString &root, const QString &relative)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
    // Cleaning resolves ".." before the prefix test. With root /m, the relative path ../x joins to
    // /x and is refused, and an empty relative path gives /m itself, which is refused too.
    if (!joined.startsWith(cleanRoot + QLatin1Char('/'))) {
        return QString();
    }
    return joined;
}

bool makeFoldersBelow(const QString &root, const QString &path)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (!QDir().mkpath(cleanRoot)) {
        return false;
    }
    if (cleanPath == cleanRoot) {
        return true;
    }
    if (!cleanPath.startsWith(cleanRoot + QLatin1Char('/'))) {
        return false;
    }
    QString folder = cleanRoot;
    const QStringList parts = cleanPath.mid(cleanRoot.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        folder += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(folder);
        struct stat info;
        if (::lstat(name.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return false;
            }
        } else if (errno != ENOENT || (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)) {
            return false;
        } else if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            // Made by someone else meanwhile, and not as a folder.
            return false;
        }
    }
    return true;
}

} // namespace SafeMove
