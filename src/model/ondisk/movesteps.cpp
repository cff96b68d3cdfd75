/*
 * Renames a file without ever replacing what is at the target. Where renameat2 refuses the flag,
 * it falls back to a hard link followed by an unlink of the source. Built on that is a search for
 * a free numbered name beside a taken one. Beside these sit checks for plain files, a removal that
 * returns errno, and a byte-for-byte comparison of two open files.
 */
#include "model/ondisk/movesteps.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Renames that never replace, free names, and byte checks for moves and their recovery.

namespace MoveSteps {

bool renameNoReplace(const QString &from, const QString &to, int *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int failure = errno;
    // These errors mean the flag or the call is refused; any other failure, EEXIST and EXDEV among
    // them, goes straight to the caller.
    if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
        // A file system without the flag: a hard link cannot replace anything either.
        // Folders are not moved there at all.
        struct stat info;
        // If lstat fails or the source is a folder, the caller gets the failure of renameat2.
        if (::lstat(source.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (::link(source.constData(), target.constData()) == 0) {
                // Until the source is unlinked the file has both names; when that unlink fails,
                // the new name is dropped again and the unlink's errno is reported.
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

QString numberedName(const QString &path, int n)
{
    if (n <= 1) {
        return path;
    }
    const QFileInfo info(path);
    const QString name = info.fileName();
    // "track.flac" and "a.b.flac" number before the last suffix; ".hidden" has none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a leading dot in the stem: n = 3 turns "dir/a.b.flac" into "dir/a.b (3).flac"
    // and ".hidden" into ".hidden (3)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return info.path() + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + suffix;
}

bool renameToFreeName(const QString &from, const QString &to, QString *placed, int *error)
{
    // n = 1 tries to itself; only EEXIST moves on to the next number, and placed and error must
    // both point somewhere.
    for (int n = 1; n <= kMaxNames; ++n) {
        const QString candidate = numberedName(to, n);
        int failure = 0;
        if (renameNoReplace(from, candidate, &failure)) {
            *placed = candidate;
            return true;
        }
        if (failure != EEXIST) {
            *error = failure;
            return false;
        }
    }
    *error = EEXIST;
    return false;
}

bool regularFile(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISREG(info->st_mode);
}

int removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

bool sameBytes(QFile &a, QFile &b)
{
    // Files of different sizes differ without a read; both are rewound, so earlier reads of either
    // do not matter.
    if (a.size() != b.size() || !a.seek(0) || !b.seek(0)) {
        return false;
    }
    while (true) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left != right) {
            return false;
        }
        // An empty read is either the end or a read error, so the files count as equal only when
        // both are at their ends.
        if (left.isEmpty()) {
            return a.atEnd() && b.atEnd();
        }
    }
}

} // namespace MoveSteps
