#include "pipeline/core.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/log.h"
#include "model/ondisk/leftoversearch.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/directoryfilesource.h"
#include "pipeline/filelistfilesource.h"
#include "pipeline/foldernode.h"
#include "pipeline/itunesfilesource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QtDebug>

#include <mutex>
#include <vector>

namespace {

// The path without a leading folder (and its separator); unchanged when it does not lie below it.
QString withoutLeadingFolder(const QString &path, const QString &folder)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

} // namespace

Core *Core::instance()
{
    static Core *const core = new Core;
    return core;
}

Core::Core()
{
    // Cover proposals follow the "albumart" option: records computed under the
    // old value must not decide what is shown or written.
    if (Option *albumArt = Option::forKey(QStringLiteral("albumart"))) {
        connect(albumArt, &Option::valueChanged, this, &Core::invalidateTagChanges);
    }
}

void Core::beginRun()
{
    {
        const std::lock_guard<std::mutex> locker(m_runMutex);
        ++m_runsWorking;
    }
    emit runWorkingChanged(true);
}

void Core::endRun()
{
    bool invalidate = false;
    bool working = false;
    {
        const std::lock_guard<std::mutex> locker(m_runMutex);
        if (m_runsWorking > 0) {
            --m_runsWorking;
        }
        working = m_runsWorking > 0;
        if (!working) {
            invalidate = m_invalidationWaits;
            m_invalidationWaits = false;
        }
    }
    if (invalidate) {
        // On Core's thread, which the run's objects have been handed back to.
        QMetaObject::invokeMethod(this, &Core::invalidateTagChanges, Qt::QueuedConnection);
    }
    emit runWorkingChanged(working);
}

bool Core::isRunWorking() const
{
    const std::lock_guard<std::mutex> locker(m_runMutex);
    return m_runsWorking > 0;
}

void Core::invalidateTagChanges()
{
    {
        // The Worker appends candidates meanwhile: their lists are not to be read now.
        const std::lock_guard<std::mutex> locker(m_runMutex);
        if (m_runsWorking > 0) {
            m_invalidationWaits = true;
            return;
        }
    }
    for (Track *track : tracks()) {
        for (Fix *fix : track->candidates()) {
            fix->invalidateTagChanges();
        }
    }
}

Core::~Core()
{
    qDeleteAll(m_tracks);
    qDeleteAll(m_logs);
}

void Core::setMusicFolder(const QString &folder)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_fileListPath.clear();
    m_iTunes = false;
    discardTree();
    // Kept absolute and clean, so that it is a plain prefix of every path found below it.
    m_musicFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Also for an empty folder: a tree exists whenever the music folder is the source.
    m_rootFolder.reset(new FolderNode(QFileInfo(m_musicFolder).fileName()));
}

void Core::setFileList(const QString &path)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_fileListPath = path;
    if (!path.isEmpty()) {
        m_musicFolder.clear();
        m_iTunes = false;
        discardTree();
    }
}

void Core::setITunes(bool on)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_iTunes = on;
    if (on) {
        m_musicFolder.clear();
        m_fileListPath.clear();
        discardTree();
    }
}

QString Core::musicFolder() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_musicFolder;
}

QString Core::fileListPath() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_fileListPath;
}

bool Core::isITunes() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_iTunes;
}

void Core::loadFiles()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    const bool iTunes = m_iTunes;
    const QString fileList = m_fileListPath;
    const QString folder = m_musicFolder;
    locker.unlock();

    QList<QFileInfo> found;
    QStringList leftovers;
    QList<SkippedFile> skipped;
    int skippedCount = 0;
    bool walked = false;
    if (iTunes) {
        ITunesFileSource source;
        if (source.load()) {
            found = source.files();
        } else {
            qWarning().noquote() << source.errorMessage();
        }
    } else if (!fileList.isEmpty() && QFile::exists(fileList)) {
        FileListFileSource source;
        source.setPath(fileList);
        if (source.load()) {
            found = source.files();
        }
    } else if (!folder.isEmpty()) {
        DirectoryFileSource source;
        source.setFolder(folder);
        source.load();
        found = source.files();
        leftovers = source.leftovers();
        skipped = source.skipped();
        skippedCount = source.skippedCount();
        walked = true;
    }
    if (!walked) {
        leftovers = leftoversBeside(found);
    }

    StepsState state;
    const QList<QFileInfo> files = splitIntoSteps(found, state);

    locker.lock();
    m_files = files;
    m_leftovers = leftovers;
    m_skippedFiles = skipped;
    m_skippedFileCount = skippedCount;
    m_stepsState = state;
}

namespace {

// Lines kept for the next run's log: each is taken once.
void addLines(std::mutex &mutex, QStringList &kept, const QStringList &lines)
{
    const std::lock_guard<std::mutex> locker(mutex);
    kept += lines;
}

QStringList takeLines(std::mutex &mutex, QStringList &kept)
{
    const std::lock_guard<std::mutex> locker(mutex);
    QStringList lines;
    lines.swap(kept);
    return lines;
}

} // namespace

void Core::addMoveNotes(const QStringList &notes)
{
    addLines(m_mutex, m_moveNotes, notes);
}

QStringList Core::takeMoveNotes()
{
    return takeLines(m_mutex, m_moveNotes);
}

void Core::addMoveWarnings(const QStringList &warnings)
{
    addLines(m_mutex, m_moveWarnings, warnings);
}

QStringList Core::takeMoveWarnings()
{
    return takeLines(m_mutex, m_moveWarnings);
}

void Core::setRunSummary(const QStringList &lines)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_runSummary = lines;
}

QStringList Core::runSummary() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_runSummary;
}

QStringList Core::leftovers() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_leftovers;
}

QList<SkippedFile> Core::skippedFiles() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_skippedFiles;
}

int Core::skippedFileCount() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_skippedFileCount;
}

QList<QFileInfo> Core::files() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_files;
}

StepsState Core::stepsState() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_stepsState;
}

void Core::clear()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    const QList<Track *> tracks = m_tracks;
    const QList<Log *> logs = m_logs;
    m_tracks.clear();
    m_logs.clear();
    m_runSummary.clear();
    m_places.clear();
    m_tracksByStatus.clear();
    // Their tracks go now; a pass still on its way finds nothing.
    m_reported.clear();
    m_albums.clear();
    // A continued step keeps the tree; it must not keep nodes that point at the
    // tracks deleted here, nor empty nodes that would pass for all-duplicate folders.
    if (m_rootFolder) {
        m_rootFolder->clear();
    }
    locker.unlock();

    // Deleted outside the lock: destruction emits destroyed() and touches the albums.
    qDeleteAll(tracks);
    Release::deleteAll();
    Album::deleteAll();
    Artist::deleteAll();
    qDeleteAll(logs);
}

void Core::addTrack(Track *track)
{
    if (!track) {
        return;
    }
    std::unique_lock<std::mutex> locker(m_mutex);
    if (m_places.contains(track)) {
        return;
    }
    fileTrackInTree(track);
    // Connected before the status is read, so that no change is missed in between;
    // a change queued before the track is entered finds it already in its list.
    // Direct, on the thread that changes the status (which reached the track
    // through this lock or a queue's), and queued from there by the relay.
    connect(
        track, &Track::statusChanged, this,
        [this](Track *changed, int) {
            // Noted under the lock, so that the track's deletion, which takes
            // the lock first (clear()), is ordered after this use of it; the
            // pass on Core's thread reads the status then, so any number of
            // changes in between end in one right list.
            bool post = false;
            {
                const std::lock_guard<std::mutex> locker(m_mutex);
                m_reported.push_back(changed);
                if (!m_reportPosted) {
                    m_reportPosted = true;
                    post = true;
                }
            }
            if (post) {
                QMetaObject::invokeMethod(this, &Core::takeReportedChanges, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    m_tracks.append(track);
    enterStatusList(track, track->status());
    locker.unlock();

    emit trackAdded(track);
}

void Core::addLog(Log *log)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_logs.append(log);
}

void Core::setAlbums(const QList<Album *> &albums)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_albums = albums;
}

void Core::takeReportedChanges()
{
    bool moved = false;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_reportPosted = false;
        const std::vector<Track *> reported = std::move(m_reported);
        m_reported.clear();
        for (Track *track : reported) {
            moved = moveToCurrentListLocked(track) || moved;
        }
    }
    if (moved) {
        emit statusChanged();
    }
}

bool Core::moveToCurrentListLocked(Track *track)
{
    // The move is made from the list the track is actually in to the list of its
    // status now, so changes queued in any number and order end in one right list.
    // A track deleted by clear() meanwhile is no longer in m_places and is not touched.
    const auto place = m_places.find(track);
    if (place == m_places.end()) {
        return false;
    }
    const int status = track->status();
    if (place->status == status) {
        return false;
    }
    StatusList &list = m_tracksByStatus[place->status];
    list.order.remove(place->sequence);
    list.dirty = true;
    enterStatusList(track, status);
    return true;
}

QList<Track *> Core::tracks() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_tracks;
}

QList<Track *> Core::tracksWithStatus(int status) const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_tracksByStatus.constFind(status);
    if (it == m_tracksByStatus.constEnd()) {
        return {};
    }
    if (it->dirty) {
        it->snapshot = it->order.values();
        it->dirty = false;
    }
    return it->snapshot;
}

int Core::countWithStatus(int status) const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (status == 0) {
        return m_tracks.size();
    }
    const auto it = m_tracksByStatus.constFind(status);
    return it == m_tracksByStatus.constEnd() ? 0 : it->order.size();
}

QList<Album *> Core::albums() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_albums;
}

QList<Album *> Core::incompleteAlbums() const
{
    QList<Album *> result;
    for (Album *album : albums()) {
        if (album->completenessState() == AlbumCompleteness::Incomplete) {
            result.append(album);
        }
    }
    return result;
}

QList<Album *> Core::albumsWithoutCover() const
{
    QList<Album *> result;
    for (Album *album : albums()) {
        if (!album->hasCoverArt()) {
            result.append(album);
        }
    }
    return result;
}

QList<Log *> Core::logs() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_logs;
}

QString Core::pathBelowMusicFolder(const QString &path) const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (m_musicFolder.isEmpty()) {
        return path;
    }
    // Only a leading music folder is removed; the same name deeper in the path stays.
    return withoutLeadingFolder(path, m_musicFolder);
}

FolderNode *Core::rootFolder() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_rootFolder.get();
}

// Called with m_mutex held.
void Core::fileTrackInTree(Track *track)
{
    if (!m_rootFolder || !track->tags()) {
        return;
    }
    const QString folder = QFileInfo(track->tags()->path()).absolutePath();
    FolderNode *node = m_rootFolder.get();
    QStringList parts;
    if (folder != m_musicFolder) {
        parts = withoutLeadingFolder(folder, m_musicFolder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : qAsConst(parts)) {
            node = node->childOrCreate(part);
        }
    }
    node->addTrack(track);
    track->setFolder(node, parts.join(QLatin1Char('/')));
}

// Called with m_mutex held. The tracks still held point at the old nodes, so
// they lose their folder along with the tree.
void Core::discardTree()
{
    if (!m_rootFolder) {
        return;
    }
    for (Track *track : qAsConst(m_tracks)) {
        track->setFolder(nullptr);
    }
    m_rootFolder.reset();
}

// Called with m_mutex held.
void Core::enterStatusList(Track *track, int status)
{
    const quint64 sequence = ++m_sequence;
    StatusList &list = m_tracksByStatus[status];
    list.order.insert(sequence, track);
    list.dirty = true;
    m_places.insert(track, Place{status, sequence});
}

QString removedFolderPath()
{
    static const QString path = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                                QLatin1Char('/') + QCoreApplication::translate("Core", "Removed by Corvalen");
    return path;
}
