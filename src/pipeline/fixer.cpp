#include "pipeline/fixer.h"

#include "model/formats/format.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/foldernode.h"
#include "pipeline/safemove.h"
#include "pipeline/stepsstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

#include <sys/stat.h>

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
// elsewhere. Empty folders are no loss to take along.
bool holdsOnlyTracks(const QString &folder, const QList<Track *> &tracks)
{
    QSet<QString> paths;
    for (const Track *track : tracks) {
        if (track->tags()) {
            paths.insert(QDir::cleanPath(track->tags()->path()));
        }
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            continue;
        }
        if (!paths.contains(QDir::cleanPath(path))) {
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

bool isWithin(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

Fixer::Fixer(QObject *parent) : QObject(parent)
{}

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
        const bool failed = path.isEmpty() || formatForFile(path)->write(path, fix);
        track->setStatus(failed ? TrackStatus::ErrorFixing : TrackStatus::Fixed);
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
            source.isEmpty() ? QString() : SafeMove::pathBelow(removed, core->relativePath(source));
        const bool moved = !destination.isEmpty() &&
                           SafeMove::makeFoldersBelow(removed, QFileInfo(destination).absolutePath()) &&
                           SafeMove::moveFile(source, destination);
        track->setStatus(moved ? TrackStatus::Removed : TrackStatus::ErrorFixing);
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

bool Fixer::moveFolder(FolderNode *node)
{
    const QString removed = QDir::cleanPath(removedFolderPath());
    const QString source = node->absolutePath();
    const QString destination = SafeMove::pathBelow(removed, node->relativePath());
    // A link is not the folder it names, and a folder holding the removed folder
    // (or lying in it) cannot go into it: no rename is tried for those.
    if (destination.isEmpty() || !isRealFolder(source) || isWithin(removed, source) ||
        isWithin(source, removed)) {
        return false;
    }
    const bool moved = SafeMove::makeFoldersBelow(removed, QFileInfo(destination).absolutePath()) &&
                       SafeMove::renameNoReplace(source, destination);
    if (!moved) {
        qWarning() << "Cannot rename" << source << "to" << destination;
    }
    return moved;
}
