/*
 * Moves files without replacing anything: a rename to a free name comes first, and only when the
 * rename crosses file systems does a journaled copy take its place. That copy is flushed, read
 * back, compared with the source and renamed into place before the source is removed. The journal
 * beside the hidden copy names the source, the copy and the destination so that a later run can
 * finish or undo a move that was cut short. pathBelow and makeFoldersBelow keep destinations under
 * a root, and the list of folders makeFoldersBelow made is what removeMadeFolders takes away
 * again, last first.
 */
#include "run/safemove.h"

#include "model/fileidentity.h"
#include "model/ondisk/foldersync.h"
#include "model/ondisk/movejournal.h"
#include "model/ondisk/movesteps.h"
#include "model/ondisk/positionalio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeMove {

namespace {

using MoveSteps::kChunk;
using MoveSteps::regularFile;
using MoveSteps::removeFile;
using MoveSteps::renameToFreeName;
using MoveSteps::sameBytes;

// Each step makes the next safe: the journal first, then an exclusive copy, its flush, a read-back
// check, the copy's identity in the journal, a rename without replacing, and the removal of the
// source. giveUp removes both the copy and the journal, and reports EIO when no errno was caught.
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
    MoveJournal::Record record;
    record.source = QDir::cleanPath(QFileInfo(from).absoluteFilePath());
    record.copy = MoveJournal::newCopyName();
    record.destination = to;
    record.sourceIdentity = FileIdentity::of(sourceStat);
    const QString copyPath = folder + QLatin1Char('/') + record.copy;
    const QString journal = copyPath + QLatin1String(MoveJournal::kJournalSuffix);
    // The journal exists before the copy does, so a kill at any later point leaves a record of
    // what was under way.
    if (!MoveJournal::begin(journal, record, error)) {
        return false;
    }
    // Makes the journal's entry in the folder lasting before the copy appears.
    syncFolder(folder);
    const auto giveUp = [&](int failure) {
        removeFile(copyPath);
        removeFile(journal);
        *error = failure ? failure : EIO;
        return false;
    };
    // O_EXCL never opens a file that is already there. On failure no copy exists yet, so only the
    // journal is removed.
    const int descriptor =
        ::open(QFile::encodeName(copyPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int failure = errno;
        removeFile(journal);
        *error = failure;
        return false;
    }
    bool copied = true;
    for (qint64 at = 0; copied && !source.atEnd();) {
        const QByteArray chunk = source.read(kChunk);
        // An empty read before the end of the source counts as a failed copy; `at` advances by
        // what was read.
        copied = !chunk.isEmpty() && writeAt(descriptor, chunk.constData(), chunk.size(), at);
        at += chunk.size();
    }
    int writeFailure = errno;
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    // A read error on the source fails the copy even when every write succeeded.
    copied = copied && source.error() == QFileDevice::NoError;
    if (copied) {
        ::fchmod(descriptor, sourceStat.st_mode & 07777);
        ::futimens(descriptor, times);
        // The bytes must be on disk before they are compared and before the source can go.
        copied = ::fsync(descriptor) == 0;
        writeFailure = errno;
    }
    struct stat copyStat;
    copied = copied && ::fstat(descriptor, &copyStat) == 0;
    ::close(descriptor);
    if (!copied) {
        return giveUp(writeFailure);
    }
    // Read back what reached the file, not what was meant to.
    QFile written(copyPath);
    // `source` is still open and is compared again, so that the check covers what was actually
    // written.
    if (!written.open(QIODevice::ReadOnly) || !sameBytes(source, written)) {
        return giveUp(EIO);
    }
    written.close();
    // The journal gets the copy's identity before the copy takes its final name.
    if (!MoveJournal::recordCopy(journal, FileIdentity::of(copyStat))) {
        return giveUp(errno);
    }
    QString target;
    int failure = 0;
    // `target` is the name actually taken, which may be a numbered free name beside `to`.
    if (!renameToFreeName(copyPath, to, &target, &failure)) {
        return giveUp(failure);
    }
    // The rename must be lasting before the source is removed.
    syncFolder(folder);
    source.close();
    // removeFile returns 0 on success, or the errno of the failure.
    failure = removeFile(from);
    if (failure != 0) {
        // The copy is ours (nothing was there before): the source stays the only one.
        removeFile(target);
        removeFile(journal);
        *error = failure;
        return false;
    }
    // The journal goes only once the source is gone for good: a power cut must not bring back both.
    syncFolder(QFileInfo(from).absolutePath());
    removeFile(journal);
    *placed = target;
    return true;
}

} // namespace

// Only a rename that fails with EXDEV falls back to copying; every other failure is returned as it
// is. On success *error is 0.
bool moveFile(const QString &from, const QString &to, QString *placed, int *error)
{
    QString target;
    int failure = 0;
    bool moved = renameToFreeName(from, to, &target, &failure);
    // EXDEV means source and destination lie on different file systems, where rename() cannot
    // work.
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

// The slash in the prefix test keeps "/music2" from passing as below "/music", and makes root
// itself come out empty. Root "/m" with relative "../x" cleans to "/x", so the result is empty.
QString pathBelow(const QString &root, const QString &relative)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
    if (!joined.startsWith(cleanRoot + QLatin1Char('/'))) {
        return QString();
    }
    return joined;
}

bool makeFoldersBelow(const QString &root, const QString &path, QStringList *made)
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
        // lstat does not follow symbolic links, so a link in the path is refused as not a folder.
        if (::lstat(name.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return false;
            }
        } else if (errno != ENOENT) {
            return false;
        } else {
            // EEXIST is accepted when another process made the part meanwhile; the lstat below
            // checks that it is a folder.
            const bool madeHere = ::mkdir(name.constData(), 0777) == 0;
            if (madeHere && made) {
                made->append(folder);
            }
            if (!madeHere && errno != EEXIST) {
                return false;
            }
            if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                // Made by someone else meanwhile, and not as a folder.
                return false;
            }
        }
    }
    return true;
}

void removeMadeFolders(const QStringList &made)
{
    // Keeps the caller's errno from the failed move, since the rmdir calls below overwrite it.
    const int failure = errno;
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        // rmdir() takes only an empty folder: anything put there since stays.
        if (::rmdir(QFile::encodeName(*it).constData()) != 0) {
            // A folder that stays behind is not empty, so the folders around it cannot be empty
            // either.
            break;
        }
    }
    errno = failure;
}

} // namespace SafeMove
