#include "run/fixer.h"

#include "model/fix.h"
#include "model/formats/coverart.h"
#include "model/formats/format.h"
#include "model/formats/writenotes.h"
#include "model/log.h"
#include "model/ondisk/movejournal.h"
#include "model/ondisk/movesteps.h"
#include "model/ondisk/writejournal.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/foldernode.h"
#include "pipeline/stepsstate.h"
#include "run/runoutcomes.h"
#include "run/safemove.h"
#include "services/chromaprintentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDuplicate = static_cast<int>(TrackStatus::Duplicate);

void collectTracks(const FolderNode *node, QList<Track *> &tracks)
{
    tracks.append(node->tracks());
    for (const FolderNode *child : node->children()) {
        collectTracks(child, tracks);
    }
}

// A folder moved whole must take nothing along that the run never read: no
// cover pictures, no hidden files, no files of other steps, no links to
// elsewhere. Empty folders are no loss to take along. A folder that cannot be
// listed to its end (a failing disk, a network file system) may hold anything.
bool holdsOnlyTracks(const QString &folder, const QList<Track *> &tracks)
{
    QSet<QByteArray> paths;
    for (const Track *track : tracks) {
        if (track->tags()) {
            paths.insert(QFile::encodeName(QDir::cleanPath(track->tags()->path())));
        }
    }
    QList<QByteArray> folders{QFile::encodeName(QDir::cleanPath(folder))};
    while (!folders.isEmpty()) {
        const QByteArray current = folders.takeLast();
        DIR *dir = ::opendir(current.constData());
        if (!dir) {
            return false;
        }
        bool whole = true;
        while (whole) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                whole = errno == 0;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            const QByteArray path = current + '/' + entry->d_name;
            struct stat info;
            if (::fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                whole = false;
            } else if (S_ISDIR(info.st_mode)) {
                folders.append(path);
            } else {
                whole = paths.contains(path);
            }
        }
        ::closedir(dir);
        if (!whole) {
            return false;
        }
    }
    return true;
}

bool isRealFolder(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString shownPath(const QString &path)
{
    return path.isEmpty() ? QCoreApplication::translate("Fixer", "A track without a file")
                          : Core::instance()->pathBelowMusicFolder(path);
}

// Why a write failed, as far as can be told from outside without changing the file.
QString writeFailureReason(const QString &path)
{
    if (path.isEmpty()) {
        return QCoreApplication::translate("Fixer", "the file is gone");
    }
    if (!QFileInfo::exists(path)) {
        // A write of it cut short left its journal, which only the user can see to.
        const QString journal = WriteJournal::journalPath(path);
        struct stat info;
        if (::lstat(QFile::encodeName(journal).constData(), &info) == 0) {
            return QCoreApplication::translate("Fixer",
                                               "the file is gone, but the journal %1 of a write of it cut "
                                               "short is still there: if the file was renamed or moved, "
                                               "check it, then remove %1")
                .arg(journal);
        }
        return QCoreApplication::translate("Fixer", "the file is gone");
    }
    const std::unique_ptr<Tags> tags(formatForFile(path)->read(path));
    if (!tags) {
        return QCoreApplication::translate("Fixer", "it cannot be read as audio");
    }
    // Opened for writing without truncating: nothing changes.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(descriptor);
    // Every write needs a journal or a copy beside the file it names.
    const QString folder = QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        return QCoreApplication::translate("Fixer",
                                           "its folder takes no new files, so no way back from a cut-short "
                                           "write could be kept (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return QCoreApplication::translate("Fixer", "its tags could not be saved");
}

// The labels of the changed records that the file, read back, does not hold.
QStringList notStored(const QString &path, const Fix *fix)
{
    QStringList missing;
    const std::unique_ptr<Tags> written(formatForFile(path)->read(path));
    for (const TagChange *change : fix->tagChanges()) {
        if (!change->isChanged()) {
            continue;
        }
        const TagDefinition *definition = change->definition();
        bool held = false;
        if (!written) {
            held = false;
        } else if (definition->type() == TagTypeCode::Image) {
            held = ImageTagDefinition::digest(embeddedPictureData(path)) ==
                   ImageTagDefinition::digest(fix->coverArtData());
        } else {
            const QVariant expected = change->writtenValue();
            const QVariant actual = written->property(definition->propertyName());
            switch (definition->type()) {
            case TagTypeCode::Int:
                held = expected.toInt() == actual.toInt();
                break;
            case TagTypeCode::Bool:
                held = expected.toBool() == actual.toBool();
                break;
            default:
                held = expected.toString() == actual.toString();
                break;
            }
        }
        if (!held) {
            missing.append(definition->label());
        }
    }
    return missing;
}

bool isWithin(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

Fixer::Fixer(QObject *parent) : QObject(parent)
{}

void Fixer::recoverInterruptedMoves()
{
    QStringList warnings;
    Core::instance()->addMoveNotes(MoveJournal::recoverInterruptedMoves(removedFolderPath(), &warnings));
    Core::instance()->addMoveWarnings(warnings);
}

void Fixer::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_stopped = false;
    Core *core = Core::instance();
    m_work = core->tracksWithStatus(kReadyToFix) + core->tracksWithStatus(kDuplicate);
    m_next = 0;
    m_failedFolders.clear();
    // One track per turn of the event loop, so that a posted stop() is
    // delivered between tracks.
    QMetaObject::invokeMethod(this, &Fixer::applyNext, Qt::QueuedConnection);
}

void Fixer::stop()
{
    m_stopped = true;
}

void Fixer::applyNext()
{
    if (m_stopped) {
        // A stopped apply completes no step and reports no end.
        m_work.clear();
        if (thread() != QCoreApplication::instance()->thread()) {
            thread()->quit();
        }
        return;
    }
    const int count = m_work.size();
    if (m_next < count) {
        applyTrack(m_work.at(m_next));
        ++m_next;
        emit progress(m_next * 100 / count);
    }
    if (m_next < count) {
        QMetaObject::invokeMethod(this, &Fixer::applyNext, Qt::QueuedConnection);
        return;
    }
    m_work.clear();
    finishStep();
    emit finished();
    m_stopped = true;
}

void Fixer::applyTrack(Track *track)
{
    switch (track->status()) {
    case kReadyToFix: {
        Fix *fix = track->fix();
        if (!fix) {
            return;
        }
        const QString path = track->tags() ? track->tags()->path() : QString();
        // Known before the write changes the file: the entry describes this very file.
        const QString fingerprint = track->fingerprint();
        int measuredDuration = 0;
        const bool entryCurrent = !path.isEmpty() && !fingerprint.isEmpty() &&
                                  ChromaprintEntry::lookup(path, &measuredDuration) == fingerprint;
        QString problem;
        WriteResult result = WriteResult::Failed;
        if (!path.isEmpty()) {
            // What the format says of the user's file goes into the track's log, which the review shows.
            const WriteNotes::Scope notes([track](QtMsgType type, const QString &text) {
                Core::instance()->addLog(
                    new Log(text, type == QtWarningMsg ? LogLevel::warning() : LogLevel::info(), track));
            });
            result = formatForFile(path)->write(path, fix, &problem);
        }
        if (result != WriteResult::Written && result != WriteResult::WrittenWithOtherBytes) {
            const QString reason = result == WriteResult::Changed
                                       ? tr("the file changed while it was written")
                                   : problem.isEmpty() ? writeFailureReason(path)
                                                       : problem;
            fail(track, tr("%1 could not be written: %2").arg(shownPath(path), reason));
            return;
        }
        const QStringList missing = notStored(path, fix);
        if (!missing.isEmpty()) {
            fail(track, tr("%1 could not be written: the file does not hold the new %2")
                            .arg(shownPath(path), missing.join(QStringLiteral(", "))));
            return;
        }
        track->setStatus(TrackStatus::Fixed);
        if (result == WriteResult::WrittenWithOtherBytes) {
            // The log holds what became of that program's bytes.
            const QString message =
                tr("%1 was written, but another program wrote to it meanwhile").arg(shownPath(path));
            track->setStatusMessage(message);
            RunOutcomes::noteWrittenBesideOther(track);
            Core::instance()->addLog(new Log(message, LogLevel::warning(), track));
            return;
        }
        // Only the tags changed, not the audio: the fingerprint still holds for the file.
        if (entryCurrent) {
            ChromaprintEntry::store(path, FileIdentity::of(path), fingerprint, measuredDuration);
        }
        return;
    }
    case kDuplicate:
        removeDuplicates({track});
        return;
    default:
        return;
    }
}

void Fixer::removeDuplicates(QList<Track *> pending)
{
    if (pending.isEmpty()) {
        return;
    }
    Core *core = Core::instance();
    moveDuplicateFolders(pending, core->rootFolder());
    const QString removed = removedFolderPath();
    for (Track *track : qAsConst(pending)) {
        if (track->status() != kDuplicate) {
            continue;
        }
        // Cleaned first, so that ".." in a listed path cannot climb out of the removed folder.
        const QString source = track->tags() ? QDir::cleanPath(track->tags()->path()) : QString();
        const QString destination =
            source.isEmpty() ? QString() : SafeMove::pathBelow(removed, core->pathBelowMusicFolder(source));
        int failure = 0;
        bool moved = false;
        QStringList made;
        if (destination.isEmpty()) {
            failure = EINVAL;
        } else if (!SafeMove::makeFoldersBelow(removed, QFileInfo(destination).absolutePath(), &made)) {
            failure = errno ? errno : ENOTDIR;
        } else {
            moved = SafeMove::moveFile(source, destination, nullptr, &failure);
        }
        if (!moved) {
            SafeMove::removeMadeFolders(made);
        }
        if (moved) {
            track->setStatus(TrackStatus::Removed);
        } else {
            fail(track, tr("%1 could not be moved to %2: %3")
                            .arg(shownPath(source), removed, QString::fromLocal8Bit(std::strerror(failure))));
        }
    }
}

void Fixer::moveDuplicateFolders(QList<Track *> &pending, FolderNode *node)
{
    // Below a folder whose move failed everything goes file by file.
    if (!node || m_failedFolders.contains(node)) {
        return;
    }
    QList<Track *> tracks;
    if (node->isAllDuplicates()) {
        collectTracks(node, tracks);
        if (holdsOnlyTracks(node->absolutePath(), tracks)) {
            if (moveFolder(node)) {
                for (Track *track : qAsConst(tracks)) {
                    pending.removeOne(track);
                    track->setStatus(TrackStatus::Removed);
                }
            } else {
                // Its tracks stay Duplicate and go file by file, as the Fixer reaches them.
                m_failedFolders.insert(node);
            }
            return;
        }
    }
    for (FolderNode *child : node->children()) {
        moveDuplicateFolders(pending, child);
    }
}

void Fixer::fail(Track *track, const QString &message)
{
    track->setStatus(TrackStatus::ErrorFixing);
    track->setStatusMessage(message);
    Core::instance()->addLog(new Log(message, LogLevel::error(), track));
    emit error(message);
}

bool Fixer::moveFolder(FolderNode *node)
{
    const QString removed = QDir::cleanPath(removedFolderPath());
    const QString source = node->absolutePath();
    const QString destination = SafeMove::pathBelow(removed, node->treePath());
    // A link is not the folder it names, and a folder holding the removed folder
    // (or lying in it) cannot go into it: no rename is tried for those.
    if (destination.isEmpty() || !isRealFolder(source) || isWithin(removed, source) ||
        isWithin(source, removed)) {
        return false;
    }
    QStringList made;
    const bool moved = SafeMove::makeFoldersBelow(removed, QFileInfo(destination).absolutePath(), &made) &&
                       MoveSteps::renameNoReplace(source, destination);
    if (!moved) {
        // Not a failure yet: the folder's tracks go file by file next.
        Core::instance()->addLog(
            new Log(tr("Cannot rename %1 to %2").arg(source, destination), LogLevel::warning()));
        SafeMove::removeMadeFolders(made);
    }
    return moved;
}
