/*
 * Groups the scanned tracks into albums in passes on the calling thread: an optional duplicate
 * search, then each track's best fix and album, then merging stray tracks into other albums, then
 * queued release lookups, and last a completion step that hands the albums to Core. Long loops
 * call keepGoing(), which yields to the event loop at most once per turn interval, so stop() or
 * deleting the clusterer can end a pass; after such a yield the code checks a QPointer to itself
 * before touching members. Fixes and albums live in vectors whose removed entries are set to null,
 * with hashes mapping each pointer to its position. fixes() and albums() return copies without the
 * nulls.
 */
#include "run/clusterer.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "pipeline/scoring.h"
#include "run/findduplicates.h"
#include "services/releaselookupqueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

namespace {

// Track::status() is an int, so it is compared against this int form.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);

bool optionIsOn(const char *key)
{
    // An option that can't be found counts as off.
    const Option *option = Option::forKey(QString::fromLatin1(key));
    return option && option->value();
}

template <typename T> QList<T *> withoutRemoved(const std::vector<T *> &entries)
{
    QList<T *> list;
    list.reserve(int(entries.size()));
    for (T *entry : entries) {
        if (entry) {
            list.append(entry);
        }
    }
    return list;
}

// Local albums of one album artist and title share a key; identified albums
// are keyed by release-group ids, which never begin with this prefix. A
// title without letters or digits keys by its own text.
QString localAlbumKey(const QString &albumArtist, const QString &title)
{
    const QString artistKey = comparisonKey(albumArtist);
    const QString titleKey = comparisonKey(title);
    return QStringLiteral("local\n") + (artistKey.isEmpty() ? albumArtist : artistKey) + QLatin1Char('\n') +
           (titleKey.isEmpty() ? title : titleKey);
}

} // namespace

// The default factory makes a ReleaseLookupQueue owned by the clusterer. If a factory set with
// setQueueFactory is empty or returns null, start() completes without any lookups.
Clusterer::Clusterer(QObject *parent)
    : QObject(parent), m_queueFactory([](QObject *owner) -> Queue * { return new ReleaseLookupQueue(owner); })
{}

Clusterer::~Clusterer() = default;

void Clusterer::setQueueFactory(QueueFactory factory)
{
    m_queueFactory = std::move(factory);
}

QList<Fix *> Clusterer::fixes() const
{
    return withoutRemoved(m_fixes);
}

QList<Album *> Clusterer::albums() const
{
    return withoutRemoved(m_albums);
}

void Clusterer::stop()
{
    m_stopped = true;
    // Leaving LookingUp here also makes a later complete() return early, even though a stopped
    // queue still emits finished().
    m_pass = Pass::Done;
    if (m_queue) {
        m_queue->stop();
    }
}

bool Clusterer::keepGoing()
{
    if (m_stopped) {
        return false;
    }
    // Within one turn interval the check is just a timer read, so calling this inside tight loops
    // costs little.
    if (m_sinceTurn.isValid() && m_sinceTurn.elapsed() < m_turnInterval) {
        return true;
    }
    QPointer<Clusterer> self(this);
    // Slots run during processEvents may delete this clusterer; the guard notices, and no member
    // is touched after that.
    QCoreApplication::processEvents();
    if (!self) {
        return false;
    }
    // Restarting the timer makes the next yield wait a full interval.
    m_sinceTurn.start();
    // A stop() delivered during the yield ends the pass at once.
    return !m_stopped;
}

void Clusterer::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // start() runs at most once, and a clusterer that was stopped first never starts.
    if (m_started || m_stopped) {
        return;
    }
    m_started = true;
    m_sinceTurn.start();
    QPointer<Clusterer> self(this);

    if (optionIsOn("duplicates")) {
        m_pass = Pass::Duplicates;
        // A false result means a stop was seen during the duplicate search.
        if (!findDuplicates(Core::instance()->tracks(), [this]() { return keepGoing(); }) || !self) {
            return;
        }
    }
    m_pass = Pass::Grouping;
    if (!clusterTracks() || !self) {
        return;
    }
    m_pass = Pass::Merging;
    if (!mergeAlbums() || !self) {
        return;
    }

    // From here on complete() may run, once.
    m_pass = Pass::LookingUp;
    if (m_queueFactory) {
        m_queue = m_queueFactory(this);
    }
    if (!m_queue) {
        complete();
        return;
    }
    // The connections are made before anything is enqueued, so a finished() emitted synchronously
    // by disableEnqueueing() still reaches complete().
    connect(m_queue.data(), &Queue::progress, this, &Clusterer::progress);
    connect(m_queue.data(), &Queue::finished, this, &Clusterer::complete);
    connect(m_queue.data(), &Queue::error, this, &Clusterer::releaseLookupFailed);
    const QList<Album *> albums = this->albums();
    for (Album *album : albums) {
        // An album with no chosen release is never looked up.
        album->chooseRelease();
        if (Release *release = album->release()) {
            m_queue->enqueue(release);
        }
    }
    // With nothing enqueued this emits finished(), and complete() runs inside it.
    m_queue->disableEnqueueing();
}

void Clusterer::releaseLookupFailed(QObject *object, const QString &message)
{
    // Its tracks stay Ready to Fix with the positions AcoustID gave: the message says why.
    if (auto *release = qobject_cast<Release *>(object)) {
        for (const Album *album : m_albums) {
            if (!album || album->release() != release) {
                continue;
            }
            for (Track *track : album->tracks()) {
                track->setStatusMessage(QStringLiteral("Release data not read: ") + message);
            }
        }
    }
    // The error is forwarded for any object, whether or not it is a release.
    emit error(object, message);
}

bool Clusterer::clusterTracks()
{
    const QList<Track *> tracks = Core::instance()->tracks();
    const int n = tracks.size();
    for (int i = 0; i < n; ++i) {
        Track *track = tracks.at(i);
        // Candidates are scored and sorted only when there is a choice; a single candidate is
        // taken as it is.
        if (track->candidates().size() > 1) {
            const QList<Fix *> candidates = track->candidates();
            const FileScoringKeys keys = fileScoringKeys(track);
            for (Fix *candidate : candidates) {
                if (Album *album = candidate->album()) {
                    album->chooseRelease();
                }
                scoreFix(candidate, keys);
            }
            sortFixesByScore(track->candidates());
        }
        if (track->candidates().isEmpty()) {
            giveLocalFix(track);
        } else {
            Fix *fix = track->candidates().first();
            Album *album = fix->album();
            // Albums join the list in the order their first track is met, and each album joins
            // only once.
            if (album && !containsAlbum(album)) {
                appendAlbum(album);
                album->chooseRelease();
            }
            track->setFix(fix);
            appendFix(fix);
            fix->selectReleaseTrack();
        }
        // The 64-bit product avoids overflow; for example i = 3 and n = 8 gives 37. With n at 0
        // the loop never runs, so there is no division by zero.
        emit progress(int(qint64(i) * 100 / n));
        if (!keepGoing()) {
            return false;
        }
    }
    return true;
}

void Clusterer::giveLocalFix(Track *track)
{
    const Tags *tags = track->tags();
    // The folder names an album without a tag in the lists only; the fix
    // proposes the file's own (empty) album.
    QString text = tags ? tags->albumString() : QString();
    // Without an album tag the folder below the music folder becomes the title, so files in one
    // folder share a local album.
    if (text.isEmpty() && tags) {
        text = Core::instance()->pathBelowMusicFolder(QFileInfo(tags->path()).absolutePath());
    }
    const QString albumArtist = tags ? tags->albumArtist() : QString();
    const QString key = localAlbumKey(albumArtist, text);
    Album *album = Album::find(key);
    // Only a newly created album takes its title and artist from this track; later tracks with the
    // same key keep the first track's values. The artist falls back to the track artist when the
    // album artist is empty.
    if (!album) {
        album = Album::create(key);
        album->setTitle(text);
        const QString artist = albumArtist.isEmpty() && tags ? tags->artistString() : albumArtist;
        album->setArtist(Artist::forName(artist));
    }
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    fix->makeLocal();
    track->addFix(fix);
    track->setFix(fix);
}

bool Clusterer::mergeAlbums()
{
    // Nothing appends albums during this pass, so the list as it stands is the snapshot.
    const std::vector<Album *> albums = m_albums;
    // Albums removed during an earlier call are null here and skipped. An album emptied later in
    // this loop still appears in the snapshot but has no tracks to visit.
    for (Album *album : albums) {
        if (!keepGoing()) {
            return false;
        }
        // A removed album has no tracks left and none can join it.
        if (!album) {
            continue;
        }
        const QList<Track *> tracks = album->tracks();
        for (Track *track : tracks) {
            if (!keepGoing()) {
                return false;
            }
            if (track->status() != kReadyToFix) {
                continue;
            }
            const QList<Fix *> candidates = track->candidates();
            for (Fix *candidate : candidates) {
                if (!keepGoing()) {
                    return false;
                }
                Album *target = candidate->album();
                if (!target || !containsAlbum(target)) {
                    continue;
                }
                // A multi-track album whose tracks already fit its release gives no tracks away
                // and takes none in.
                if (target->assignedTracksConformToSelectedRelease() && target->tracks().size() > 1) {
                    continue;
                }
                Fix *current = track->fix();
                Album *home = current ? current->album() : nullptr;
                if (!home || home == target) {
                    continue;
                }
                if (home->assignedTracksConformToSelectedRelease() && home->tracks().size() > 1) {
                    continue;
                }
                // Duplicate positions in the home album always justify trying. Otherwise
                // completeness decides: home 60 and target 80 tries, home 60 and target 40 does
                // not, home 100 always tries, and home 120 tries only against a target at or below
                // 120.
                bool worthTrying = home->hasDuplicatePositions(current->trackNumber(), current->diskNumber());
                if (!worthTrying) {
                    const int homePercent = home->completenessPercent();
                    const int targetPercent = target->completenessPercent();
                    if (homePercent < 100) {
                        worthTrying = targetPercent >= homePercent;
                    } else if (homePercent == 100) {
                        worthTrying = true;
                    } else {
                        worthTrying = homePercent >= targetPercent;
                    }
                }
                // The target's release must have the candidate's position, and no track may
                // already hold it.
                if (!worthTrying || !target->hasPosition(candidate->trackNumber(), candidate->diskNumber()) ||
                    target->hasTrackAt(candidate->trackNumber(), candidate->diskNumber())) {
                    continue;
                }
                bool titleTaken = false;
                for (const Track *other : target->tracks()) {
                    if (other != track && other->fix() && other->fix()->title() == candidate->title()) {
                        titleTaken = true;
                        break;
                    }
                }
                if (titleTaken) {
                    continue;
                }
                // Tracks move only between albums that share a main folder.
                FolderNode *folder = target->mainFolder();
                if (!folder || folder != home->mainFolder()) {
                    continue;
                }
                track->setFix(candidate);
                // Swapping the fixes keeps m_fixes holding only the selected fix of each track.
                removeFix(current);
                appendFix(candidate);
                candidate->selectReleaseTrack();
                if (home->tracks().isEmpty()) {
                    removeAlbum(home);
                }
                // The first candidate that qualifies wins, so a track moves at most once per pass.
                break;
            }
        }
    }
    return true;
}

void Clusterer::complete()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Also called by the queue's finished(), which a stopped queue emits too.
    if (m_stopped || m_completed || m_pass != Pass::LookingUp) {
        return;
    }
    // Set before the first yield, so a second finished() arriving during processEvents returns
    // early.
    m_completed = true;
    m_pass = Pass::Completing;
    QPointer<Clusterer> self(this);

    const QList<Fix *> fixes = this->fixes();
    for (Fix *fix : fixes) {
        if (!keepGoing()) {
            return;
        }
        // After the lookups each fix picks its release track again, and tracks whose fix changes
        // nothing are marked.
        fix->selectReleaseTrack();
        markAlreadyFixed(fix->track());
    }
    // This second merge works with the release data the lookups brought in.
    if (!mergeAlbums() || !self) {
        return;
    }
    const QList<Album *> albums = this->albums();
    for (Album *album : albums) {
        if (!keepGoing()) {
            return;
        }
        album->sortTracks();
    }
    if (!applyIncompleteAlbumsOption() || !self) {
        return;
    }
    // Core receives the albums, then all bookkeeping is cleared, so fixes() and albums() are empty
    // afterwards.
    Core::instance()->setAlbums(this->albums());
    m_fixes.clear();
    m_fixIndex.clear();
    m_albums.clear();
    m_albumIndex.clear();
    m_pass = Pass::Done;
    emit finished();
}

bool Clusterer::applyIncompleteAlbumsOption()
{
    // With the option off, the albums are left as they are and the pass succeeds.
    if (!optionIsOn("incompleteAlbums")) {
        return true;
    }
    const QList<Album *> albums = this->albums();
    for (Album *album : albums) {
        if (!keepGoing()) {
            return false;
        }
        album->untickIfIncomplete();
    }
    return true;
}

void Clusterer::appendAlbum(Album *album)
{
    // The stored index is the position the album takes in the vector.
    m_albumIndex.insert(album, int(m_albums.size()));
    m_albums.push_back(album);
}

void Clusterer::removeAlbum(Album *album)
{
    const auto found = m_albumIndex.constFind(album);
    if (found == m_albumIndex.constEnd()) {
        return;
    }
    // The entry is set to null rather than erased, so the positions stored for later entries stay
    // valid.
    m_albums[found.value()] = nullptr;
    m_albumIndex.erase(found);
}

void Clusterer::appendFix(Fix *fix)
{
    // Each fix is the selected one of its own track, so it stands here once.
    if (m_fixIndex.contains(fix)) {
        return;
    }
    m_fixIndex.insert(fix, int(m_fixes.size()));
    m_fixes.push_back(fix);
}

void Clusterer::removeFix(Fix *fix)
{
    const auto found = m_fixIndex.constFind(fix);
    if (found == m_fixIndex.constEnd()) {
        return;
    }
    m_fixes[found.value()] = nullptr;
    m_fixIndex.erase(found);
}

// A Ready to Fix track whose fix changes no tag, including a fix with no tag changes at all,
// becomes Already Fixed; any other track is left alone.
void markAlreadyFixed(Track *track)
{
    const Fix *fix = track ? track->fix() : nullptr;
    if (!fix || track->status() != kReadyToFix) {
        return;
    }
    for (const TagChange *change : fix->tagChanges()) {
        if (change->isChanged()) {
            return;
        }
    }
    track->setStatus(TrackStatus::AlreadyFixed);
}
