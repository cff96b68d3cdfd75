#include "run/safemove.h"

#include "model/fileidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeMove {

namespace {

constexpr qint64 kChunk = 1 << 16;
// Free names tried beside a taken one: "x (2).flac" to "x (1000).flac".
constexpr int kMaxNames = 1000;
const char kMovePrefix[] = ".corvalen-move-";
const char kJournalSuffix[] = ".journal";

bool syncFolder(const QString &folder)
{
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

QString text(const char *source)
{
    return QCoreApplication::translate("SafeMove", source);
}

// A regular file (not a link to one) at path.
bool regularFile(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISREG(info->st_mode);
}

bool sameFileBytes(const QString &left, const QString &right)
{
    QFile a(left);
    QFile b(right);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && sameBytes(a, b);
}

int removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

QString copyName()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QString::fromLatin1(kMovePrefix);
    for (int i = 0; i < 12; ++i) {
        name += QLatin1Char(digits[QRandomGenerator::system()->bounded(36)]);
    }
    return name;
}

bool writeAll(int descriptor, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Flushed to disk before the copy exists, so that whatever moment a kill
// picks, the next run knows the source and the copy of the move.
bool writeJournal(const QString &path, const QByteArray &content, int *error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = errno;
        return false;
    }
    const bool written =
        writeAll(descriptor, content.constData(), content.size()) && ::fsync(descriptor) == 0;
    *error = written ? 0 : (errno ? errno : EIO);
    ::close(descriptor);
    if (!written) {
        removeFile(path);
    }
    return written;
}

bool renameToFreeName(const QString &from, const QString &to, QString *placed, int *error)
{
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

bool copyAcross(const QString &from, const QString &to, QString *placed, int *error)
{
    struct stat sourceStat;
    if (!regularFile(from, &sourceStat)) {
        *error = EINVAL;
        return false;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = EACCES;
        return false;
    }
    const QString folder = QFileInfo(to).absolutePath();
    // Hidden, so that a folder walk never takes a copy in progress for music.
    const QString name = copyName();
    const QString copyPath = folder + QLatin1Char('/') + name;
    const QString journal = copyPath + QLatin1String(kJournalSuffix);
    const FileIdentity stamp = FileIdentity::of(sourceStat);
    const QJsonObject record{{QStringLiteral("source"), QFileInfo(from).absoluteFilePath()},
                             {QStringLiteral("copy"), name},
                             {QStringLiteral("destination"), to},
                             {QStringLiteral("device"), QString::number(stamp.device)},
                             {QStringLiteral("inode"), QString::number(stamp.inode)},
                             {QStringLiteral("size"), QString::number(stamp.size)},
                             {QStringLiteral("modified"), QString::number(stamp.modifiedNs)}};
    if (!writeJournal(journal, QJsonDocument(record).toJson(QJsonDocument::Compact), error)) {
        return false;
    }
    syncFolder(folder);
    const auto giveUp = [&](int failure) {
        removeFile(copyPath);
        removeFile(journal);
        *error = failure ? failure : EIO;
        return false;
    };
    const int descriptor =
        ::open(QFile::encodeName(copyPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int failure = errno;
        removeFile(journal);
        *error = failure;
        return false;
    }
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray chunk = source.read(kChunk);
        copied = !chunk.isEmpty() && writeAll(descriptor, chunk.constData(), chunk.size());
    }
    const int writeFailure = errno;
    copied = copied && source.error() == QFileDevice::NoError && ::fsync(descriptor) == 0;
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (copied) {
        ::fchmod(descriptor, sourceStat.st_mode & 07777);
        ::futimens(descriptor, times);
    }
    ::close(descriptor);
    if (!copied) {
        return giveUp(writeFailure);
    }
    // Read back what reached the file, not what was meant to.
    QFile written(copyPath);
    if (!written.open(QIODevice::ReadOnly) || !sameBytes(source, written)) {
        return giveUp(EIO);
    }
    written.close();
    QString target;
    int failure = 0;
    if (!renameToFreeName(copyPath, to, &target, &failure)) {
        return giveUp(failure);
    }
    syncFolder(folder);
    source.close();
    failure = removeFile(from);
    if (failure != 0) {
        // The copy is ours (nothing was there before): the source stays the only one.
        removeFile(target);
        removeFile(journal);
        *error = failure;
        return false;
    }
    removeFile(journal);
    *placed = target;
    return true;
}

QJsonObject readJournal(const QString &path)
{
    QFile file(path);
    // A journal is a few paths long.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536) {
        return QJsonObject();
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One interrupted move, from its journal; the journal goes.
QString recoverMove(const QString &journal)
{
    const QString folder = QFileInfo(journal).absolutePath();
    const QJsonObject record = readJournal(journal);
    const QString source = record.value(QStringLiteral("source")).toString();
    const QString name = record.value(QStringLiteral("copy")).toString();
    const QString destination = record.value(QStringLiteral("destination")).toString();
    // Only names of our own, beside the journal, are ever touched.
    if (source.isEmpty() || !name.startsWith(QLatin1String(kMovePrefix)) || name.contains(QLatin1Char('/')) ||
        QFileInfo(destination).absolutePath() != folder ||
        journal != folder + QLatin1Char('/') + name + QLatin1String(kJournalSuffix)) {
        removeFile(journal);
        return QString();
    }
    const QString copyPath = folder + QLatin1Char('/') + name;
    FileIdentity recorded;
    recorded.device = record.value(QStringLiteral("device")).toString().toULongLong();
    recorded.inode = record.value(QStringLiteral("inode")).toString().toULongLong();
    recorded.size = record.value(QStringLiteral("size")).toString().toLongLong();
    recorded.modifiedNs = record.value(QStringLiteral("modified")).toString().toLongLong();

    struct stat info;
    const bool sourceThere = regularFile(source, &info);
    QString note;
    if (regularFile(copyPath, &info)) {
        // The copy never reached its place, so the source was never touched.
        if (sourceThere) {
            removeFile(copyPath);
            note = text("An interrupted move of %1 was undone: the file stays where it was.").arg(source);
        } else {
            QString kept;
            int failure = 0;
            if (renameToFreeName(copyPath, destination, &kept, &failure)) {
                note = text("An interrupted move of %1 left its only copy, now %2; it may be incomplete.")
                           .arg(source, kept);
            } else {
                // Without its journal it would be lost from sight: the journal stays.
                return text("An interrupted move of %1 left a copy at %2 that cannot be named: %3")
                    .arg(source, copyPath, QString::fromLocal8Bit(std::strerror(failure)));
            }
        }
    } else if (sourceThere) {
        // The copy was renamed into place: finished when one of the names it
        // could have taken holds the source's bytes, and the source is the file
        // the move began with.
        struct stat sourceInfo;
        const bool unchanged = regularFile(source, &sourceInfo) && FileIdentity::of(sourceInfo) == recorded;
        QString placed;
        for (int n = 1; unchanged && n <= kMaxNames && placed.isEmpty(); ++n) {
            const QString candidate = numberedName(destination, n);
            struct stat candidateInfo;
            if (regularFile(candidate, &candidateInfo) && qint64(candidateInfo.st_size) == recorded.size &&
                sameFileBytes(source, candidate)) {
                placed = candidate;
            }
        }
        if (placed.isEmpty()) {
            note = text("An interrupted move of %1 was undone: the file stays where it was.").arg(source);
        } else if (const int failure = removeFile(source)) {
            note = text("An interrupted move of %1 to %2 could not be finished: %3")
                       .arg(source, placed, QString::fromLocal8Bit(std::strerror(failure)));
        } else {
            note = text("An interrupted move of %1 to %2 was finished.").arg(source, placed);
        }
    } else {
        note = text("An interrupted move of %1 to %2 was finished.").arg(source, destination);
    }
    removeFile(journal);
    return note;
}

} // namespace

bool renameNoReplace(const QString &from, const QString &to, int *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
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

bool moveFile(const QString &from, const QString &to, QString *placed, int *error)
{
    QString target;
    int failure = 0;
    bool moved = renameToFreeName(from, to, &target, &failure);
    if (!moved && failure == EXDEV) {
        moved = copyAcross(from, to, &target, &failure);
    }
    if (placed) {
        *placed = moved ? target : QString();
    }
    if (error) {
        *error = moved ? 0 : failure;
    }
    return moved;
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
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return info.path() + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + suffix;
}

QStringList recoverInterruptedMoves(const QString &root)
{
    QStringList notes;
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        return notes;
    }
    QStringList journals;
    QStringList copies;
    QDirIterator it(root, {QString::fromLatin1(kMovePrefix) + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        (path.endsWith(QLatin1String(kJournalSuffix)) ? journals : copies).append(path);
    }
    for (const QString &journal : qAsConst(journals)) {
        const QString note = recoverMove(journal);
        if (!note.isEmpty()) {
            notes.append(note);
        }
    }
    // Copies without a journal: left by a build that kept none, or made and
    // killed before anything was written into them.
    for (const QString &copy : qAsConst(copies)) {
        struct stat info;
        if (QFileInfo::exists(copy + QLatin1String(kJournalSuffix)) || !regularFile(copy, &info)) {
            continue;
        }
        if (info.st_size == 0) {
            removeFile(copy);
            continue;
        }
        const QFileInfo file(copy);
        QString kept;
        int failure = 0;
        if (renameToFreeName(copy, file.path() + QLatin1Char('/') + file.fileName().mid(1), &kept,
                             &failure)) {
            notes.append(text("A copy left by an interrupted move is kept as %1.").arg(kept));
        }
    }
    return notes;
}

QString pathBelow(const QString &root, const QString &relative)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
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
