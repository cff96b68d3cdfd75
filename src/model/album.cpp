/*
 * Keeps albums in a process-wide registry keyed by a string. Creating an album under a key that is
 * taken moves the old album to a replaced list, which keeps it alive until deleteAll. Each album
 * gathers tracks, releases and artists. chooseRelease sets the release, year and track and disk
 * counts that the completeness checks compare the tracks' fixes against. Track statuses roll up
 * into one album status and a fix switch. Cover art lives in one cache file per album; a file is
 * checked once, and its identity is remembered under a mutex, so later reads and digests skip the
 * check.
 */
#include "model/album.h"

#include "model/artist.h"
#include "model/coverfile.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct AlbumRegistry
{
    QHash<QString, Album *> byKey;
    // Albums whose key was taken by a newer album; they may still be pointed
    // to by fixes, so they live until the registry is cleared.
    QList<Album *> replaced;
};

AlbumRegistry &albumRegistry()
{
    static AlbumRegistry registry;
    return registry;
}

constexpr int kAlreadyFixed = static_cast<int>(TrackStatus::AlreadyFixed);
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// Assigned means the track's fix is applied or about to be: AlreadyFixed or ReadyToFix. DontFix
// does not count.
bool isAssigned(const Track *track)
{
    const int status = track->status();
    return status == kAlreadyFixed || status == kReadyToFix;
}

bool albumArtEnabled()
{
    const Option *option = Option::forKey(QStringLiteral("albumart"));
    // A missing option counts as off.
    return option && option->value();
}

int changeValue(const Fix *fix, const QString &name)
{
    const TagChange *change = fix->tagChange(name);
    // A missing change reads as 0, and so does a value that does not convert to an int.
    return change ? change->value().toInt() : 0;
}

} // namespace

Album *Album::find(const QString &key)
{
    return albumRegistry().byKey.value(key);
}

Album *Album::create(const QString &key)
{
    AlbumRegistry &registry = albumRegistry();
    auto *album = new Album;
    album->m_key = key;
    // From here find() returns the new album; the earlier one is reachable only through all().
    if (Album *previous = registry.byKey.value(key)) {
        registry.replaced.append(previous);
    }
    registry.byKey.insert(key, album);
    return album;
}

int Album::count()
{
    // Counts keys only, so replaced albums, which all() does include, are left out.
    return albumRegistry().byKey.size();
}

QList<Album *> Album::all()
{
    const AlbumRegistry &registry = albumRegistry();
    return registry.byKey.values() + registry.replaced;
}

void Album::deleteAll()
{
    AlbumRegistry &registry = albumRegistry();
    // The registry is emptied before any album is deleted, so find() never returns a deleted
    // album.
    const QList<Album *> albums = registry.byKey.values() + registry.replaced;
    registry.byKey.clear();
    registry.replaced.clear();
    qDeleteAll(albums);
}

void Album::setArtists(const QList<Artist *> &artists, const QString &artistString)
{
    m_artists = artists;
    // Null artists are dropped. The artist string is stored exactly as given.
    m_artists.removeAll(nullptr);
    m_artistString = artistString;
}

void Album::setArtist(Artist *artist)
{
    m_artists.clear();
    m_artistString.clear();
    if (artist) {
        m_artists.append(artist);
        m_artistString = artist->name();
    }
}

void Album::setSecondaryTypes(const QStringList &types)
{
    m_secondaryTypes = types;
    // Only the exact secondary type "Compilation" makes the album a compilation.
    m_compilation = types.contains(QStringLiteral("Compilation"));
}

void Album::addCandidateTrack(Track *track)
{
    // A track added twice is kept once.
    if (!m_candidateTracks.contains(track)) {
        m_candidateTracks.append(track);
    }
}

QHash<QString, Release *> Album::releases() const
{
    QHash<QString, Release *> releases;
    for (auto it = m_releases.cbegin(); it != m_releases.cend(); ++it) {
        // Entries whose pointer has become null are left out, so callers get only live releases.
        if (it.value()) {
            releases.insert(it.key(), it.value().data());
        }
    }
    return releases;
}

void Album::addRelease(Release *release)
{
    if (release) {
        // Releases are keyed by id, so a later release with the same id replaces the earlier one.
        m_releases.insert(release->id(), release);
    }
}

void Album::chooseRelease()
{
    // With no releases, the previous release, year and counts stay as they were.
    QList<Release *> candidates = releases().values();
    if (candidates.isEmpty()) {
        qWarning().noquote() << "No releases for" << toString();
        return;
    }
    Release *chosen = candidates.first();
    if (candidates.size() > 1) {
        // Hash order differs between runs; starting from id order keeps the
        // choice among equally ranked releases the same every time.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Release *a, const Release *b) { return a->id() < b->id(); });
        // One count for the whole sort: statuses may change on another thread
        // meanwhile, and a comparator must not change its mind mid-sort.
        const int assigned = assignedTrackCount();
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [assigned](const Release *a, const Release *b) { return a->isPreferredTo(b, assigned); });
        // After ranking, the first release whose tracks match the album's tracks is taken; if none
        // match, the top-ranked release is kept. A single candidate is taken without ranking or
        // matching.
        chosen = candidates.first();
        for (Release *release : qAsConst(candidates)) {
            if (release->matchesTracks(m_tracks)) {
                chosen = release;
                break;
            }
        }
    }
    m_release = chosen;

    int year = 0;
    // The year is the earliest positive year among all candidates, not just the chosen one, or 0
    // when none has one. Example: 2005, 0 and 1998 give 1998.
    for (const Release *release : qAsConst(candidates)) {
        if (release->year() > 0 && (year == 0 || release->year() < year)) {
            year = release->year();
        }
    }
    m_year = year;
    m_trackCount = chosen->trackCount();
    m_diskCount = chosen->diskCount();
}

int Album::assignedTrackCount() const
{
    return int(std::count_if(m_tracks.cbegin(), m_tracks.cend(), isAssigned));
}

int Album::identifiedTrackCount() const
{
    return int(std::count_if(m_tracks.cbegin(), m_tracks.cend(), [](const Track *track) {
        return isAssigned(track) || track->status() == kDontFix;
    }));
}

int Album::completenessPercent() const
{
    // Guards against division by zero. Example: 7 assigned of 10 gives 70; more assigned tracks
    // than the release has gives over 100.
    if (m_trackCount == 0) {
        return 0;
    }
    return assignedTrackCount() * 100 / m_trackCount;
}

bool Album::assignedTracksConformToSelectedRelease()
{
    // The release is chosen lazily. If there is still none, the album cannot conform.
    if (!m_release) {
        chooseRelease();
    }
    const Release *release = m_release.data();
    if (!release) {
        return false;
    }
    const int assigned = assignedTrackCount();
    // A release's count may leave its pregaps out.
    if (assigned != release->trackCount() && assigned - assignedPregapCount() != release->trackCount()) {
        return false;
    }
    QSet<QPair<int, int>> seen;
    for (const Track *track : qAsConst(m_tracks)) {
        if (!isAssigned(track)) {
            continue;
        }
        const Fix *fix = track->fix();
        if (!fix) {
            qWarning().noquote() << "bool Album::assignedTracksConformToSelectedRelease()"
                                 << "No selected fix for" << track->toString();
            return false;
        }
        const int trackNumber = fix->trackNumber();
        const int diskNumber = fix->diskNumber();
        // Track 0 is valid only as the pregap of a disk that has one. Otherwise the number must
        // lie in 1 to trackCount, and the disk may not exceed diskCount.
        const bool pregap = trackNumber == 0 && release->hasPregap(diskNumber);
        if ((trackNumber < 1 && !pregap) || trackNumber > release->trackCount() ||
            diskNumber > release->diskCount()) {
            return false;
        }
        // Tracks on disk 0 are not checked for duplicates. On any other disk, two tracks at the
        // same position fail.
        if (diskNumber > 0) {
            const QPair<int, int> position(diskNumber, trackNumber);
            if (seen.contains(position)) {
                return false;
            }
            seen.insert(position);
        }
    }
    return true;
}

AlbumCompleteness Album::completenessState()
{
    if (!assignedTracksConformToSelectedRelease()) {
        return AlbumCompleteness::Incomplete;
    }
    int assigned = assignedTrackCount();
    // Pregaps are taken off only when the raw count misses. Example: with 10 tracks expected and
    // 11 assigned, one of them a pregap, 11 misses, 10 remains, and the album is Complete.
    if (assigned != m_trackCount) {
        assigned -= assignedPregapCount();
    }
    if (assigned == m_trackCount) {
        return AlbumCompleteness::Complete;
    }
    return assigned > m_trackCount ? AlbumCompleteness::Excess : AlbumCompleteness::Incomplete;
}

int Album::assignedPregapCount() const
{
    const Release *release = m_release.data();
    if (!release) {
        return 0;
    }
    // Pregaps are assigned tracks numbered 0 on a disk that the release marks as having one.
    // Without a release there are none.
    return int(std::count_if(m_tracks.cbegin(), m_tracks.cend(), [release](const Track *track) {
        const Fix *fix = isAssigned(track) ? track->fix() : nullptr;
        return fix && fix->trackNumber() == 0 && release->hasPregap(fix->diskNumber());
    }));
}

bool Album::hasPosition(int trackNumber, int diskNumber) const
{
    // Only upper bounds are checked, so zero and negative numbers pass.
    return trackNumber <= m_trackCount && diskNumber <= m_diskCount;
}

bool Album::hasTrackAt(int trackNumber, int diskNumber) const
{
    // A zero in either number means no position. Past that, any track with a fix at that position
    // counts, whatever its status.
    if (trackNumber == 0 || diskNumber == 0) {
        return false;
    }
    return std::any_of(m_tracks.cbegin(), m_tracks.cend(), [=](const Track *track) {
        const Fix *fix = track->fix();
        return fix && fix->trackNumber() == trackNumber && fix->diskNumber() == diskNumber;
    });
}

bool Album::hasDuplicatePositions(int trackNumber, int diskNumber) const
{
    // The numbers only decide whether to look. With both non-zero, the result is whether any two
    // assigned tracks share a disk and track number.
    if (trackNumber == 0 || diskNumber == 0) {
        return false;
    }
    QSet<QPair<int, int>> seen;
    for (const Track *track : qAsConst(m_tracks)) {
        const Fix *fix = track->fix();
        if (!fix || !isAssigned(track)) {
            continue;
        }
        const QPair<int, int> position(fix->diskNumber(), fix->trackNumber());
        if (seen.contains(position)) {
            return true;
        }
        seen.insert(position);
    }
    return false;
}

FolderNode *Album::mainFolder() const
{
    QHash<FolderNode *, int> counts;
    for (const Track *track : qAsConst(m_tracks)) {
        if (FolderNode *folder = track->folder()) {
            ++counts[folder];
        }
    }
    FolderNode *best = nullptr;
    int bestCount = 0;
    // Tracks without a folder are ignored. A tie for the most tracks gives null, and so does an
    // album with none. Example: 3 tracks in A, 3 in B and 1 in C give null, while 4 in A and 3 in
    // B give A.
    bool shared = false;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
            shared = false;
        } else if (it.value() == bestCount) {
            shared = true;
        }
    }
    return shared ? nullptr : best;
}

int Album::rollUpStatus() const
{
    if (m_tracks.isEmpty()) {
        return static_cast<int>(TrackStatus::Unknown);
    }
    // Scanning in order, a ReadyToFix track returns ReadyToFix, and a status that differs from the
    // track before returns Mixed. If all the statuses are equal, that status is the result. An
    // empty album is Unknown.
    int previous = m_tracks.first()->status();
    if (previous == kReadyToFix) {
        return kReadyToFix;
    }
    for (int i = 1; i < m_tracks.size(); ++i) {
        const int status = m_tracks.at(i)->status();
        if (status == kReadyToFix) {
            return kReadyToFix;
        }
        if (status != previous) {
            return static_cast<int>(TrackStatus::Mixed);
        }
        previous = status;
    }
    return previous;
}

bool Album::isFixEnabled() const
{
    // An album with no tracks counts as enabled.
    return std::none_of(m_tracks.cbegin(), m_tracks.cend(),
                        [](const Track *track) { return track->status() == kDontFix; });
}

void Album::setFixEnabled(bool enabled)
{
    // Enabling toggles the DontFix tracks and disabling toggles the ReadyToFix ones; tracks in any
    // other state are left alone.
    const int from = enabled ? kDontFix : kReadyToFix;
    const QList<Track *> tracks = m_tracks;
    for (Track *track : tracks) {
        if (track->status() == from) {
            track->toggleFix();
        }
    }
}

void Album::toggleFix()
{
    setFixEnabled(!isFixEnabled());
}

bool Album::hasFixSwitch() const
{
    return std::any_of(m_tracks.cbegin(), m_tracks.cend(), [](const Track *track) {
        return track->status() == kReadyToFix || track->status() == kDontFix;
    });
}

void Album::untickIfIncomplete(const Track *spared)
{
    // completenessState may choose a release as a side effect. Only an Incomplete album is
    // touched, and then each ReadyToFix track is unticked except the spared one and any whose fix
    // carries a user edit.
    if (completenessState() != AlbumCompleteness::Incomplete) {
        return;
    }
    const QList<Track *> tracks = m_tracks;
    for (Track *track : tracks) {
        if (track == spared || track->status() != kReadyToFix) {
            continue;
        }
        if (track->fix() && track->fix()->carriesUserEdit()) {
            continue;
        }
        track->toggleFix();
    }
}

void Album::sortTracks()
{
    // The keys are read once, before sorting, so that every comparison sees
    // the same values; tracks without a selected fix go last, in their order.
    struct Entry
    {
        bool hasFix;
        int disk;
        int track;
        Track *item;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(m_tracks.size()));
    for (Track *track : qAsConst(m_tracks)) {
        const Fix *fix = track->fix();
        // The keys come from the fix's diskNumber and trackNumber tag changes, and a missing
        // change sorts as 0.
        entries.push_back({fix != nullptr, fix ? changeValue(fix, QStringLiteral("diskNumber")) : 0,
                           fix ? changeValue(fix, QStringLiteral("trackNumber")) : 0, track});
    }
    // Example: fixes at (1,2), none and (1,1) sort to (1,1), (1,2) and then the track without a
    // fix. The sort is stable, so equal keys keep their present order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.hasFix != b.hasFix) {
            return a.hasFix;
        }
        return std::pair(a.disk, a.track) < std::pair(b.disk, b.track);
    });
    // entries holds exactly one item per track, so the list keeps its size.
    for (int i = 0; i < m_tracks.size(); ++i) {
        m_tracks[i] = entries[size_t(i)].item;
    }
}

QList<QPair<QString, QString>> Album::nameVariants() const
{
    QStringList parts;
    // Every separator present in the title adds the parts of its own split. Example: "Live: Part 1
    // - Encore" gives "Live" and " Part 1 - Encore" from ':', then "Live: Part 1 " and " Encore"
    // from '-'.
    for (const QChar separator : QStringLiteral(":-.,/")) {
        if (m_title.contains(separator)) {
            parts += m_title.split(separator, Qt::SkipEmptyParts);
        }
    }
    const QString title = looseComparisonKey(m_title);
    const QString artist = looseComparisonKey(m_artistString);
    if (title.contains(artist)) {
        parts.append(QString(title).remove(artist));
    }

    QList<QPair<QString, QString>> variants;
    for (const Artist *a : qAsConst(m_artists)) {
        for (const QString &part : qAsConst(parts)) {
            // One pair for each artist and part, with inner whitespace collapsed. No artists or no
            // parts gives an empty list.
            variants.append({a->name(), part.simplified()});
        }
    }
    return variants;
}

QString Album::coverArtPath() const
{
    QString path = coverArtCacheDir();
    QStringList keys;
    for (const Artist *artist : qAsConst(m_artists)) {
        if (!artist->key().isEmpty()) {
            keys.append(artist->key());
        }
    }
    // Keys hold letters and digits only, so they cannot climb out of the cache.
    path += keys.isEmpty() ? QStringLiteral("_unknown/") : keys.join(QLatin1Char('-')) + QLatin1Char('/');
    static const QRegularExpression s_id(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // Only keys in the lowercase 8-4-4-4-12 hex form become the folder name as they are. Any other
    // key is replaced by a hash of the title, so such albums with the same title share a folder.
    const QString folder = s_id.match(m_key).hasMatch() ? m_key : QStringLiteral("title-") + sha1Hex(m_title);
    // Example: artists keyed a1 and b2 give the cache directory plus "a1-b2/<folder>/_cover".
    return path + folder + QLatin1String("/_cover");
}

bool Album::hasCoverArt() const
{
    return Cover::fileExists(coverArtPath());
}

QImage Album::coverImage() const
{
    return Cover::decode(coverArtData());
}

QPixmap Album::coverPixmap() const
{
    const QImage image = coverImage();
    // A cover that fails to decode gives a null pixmap.
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

void Album::rememberCheckedCover(const QByteArray &identity) const
{
    // Guarded by the same mutex as the digest cache, since reads and digests of the same album
    // consult it.
    const std::lock_guard<std::mutex> locker(m_coverMutex);
    m_checkedCover = identity;
}

QByteArray Album::coverArtData() const
{
    return checkedCoverArtData(nullptr);
}

QByteArray Album::coverArtDigest() const
{
    // With cover art off, the digest is that of empty data, the same value an album with no cover
    // file gets.
    if (!albumArtEnabled()) {
        return ImageTagDefinition::digest(QByteArray());
    }
    const QByteArray current = Cover::fileIdentity(coverArtPath());
    {
        const std::lock_guard<std::mutex> locker(m_coverMutex);
        // The cache hits only when the file's current identity is not empty and equals the one
        // last digested. Otherwise the cover is read and digested again, and the result is cached
        // only when the bytes came straight from a known file state.
        if (!current.isEmpty() && current == m_digestedCover) {
            return m_coverDigest;
        }
    }
    QByteArray identity;
    const QByteArray digest = ImageTagDefinition::digest(checkedCoverArtData(&identity));
    if (!identity.isEmpty()) {
        const std::lock_guard<std::mutex> locker(m_coverMutex);
        m_digestedCover = identity;
        m_coverDigest = digest;
    }
    return digest;
}

// *identity: the file state whose bytes came back; empty when they are not the file's.
QByteArray Album::checkedCoverArtData(QByteArray *identityOut) const
{
    if (identityOut) {
        identityOut->clear();
    }
    if (!albumArtEnabled()) {
        return QByteArray();
    }
    const QString path = coverArtPath();
    QByteArray identity;
    const QByteArray bytes = Cover::readFile(path, &identity);
    // A missing or empty file reads as no cover.
    if (bytes.isEmpty()) {
        return QByteArray();
    }
    {
        const std::lock_guard<std::mutex> locker(m_coverMutex);
        // A file state that has already passed the checks is returned without checking it again.
        if (m_checkedCover == identity) {
            if (identityOut) {
                *identityOut = identity;
            }
            return bytes;
        }
    }
    // A file from an earlier run, or put there by someone else: it passes the same checks as a
    // download before anything is embedded from it.
    const Cover::Picture picture = Cover::checked(bytes);
    if (picture.isNull()) {
        qWarning().noquote() << "Removing cover file" << path << "of" << toString() << ":" << picture.problem;
        Cover::removeFile(path);
        return QByteArray();
    }
    if (picture.bytes != bytes) {
        // Converted to JPEG: kept so, for the next reader.
        if (Cover::writeFile(path, picture.bytes)) {
            QByteArray newIdentity;
            // The new identity is remembered only if the file now holds exactly the converted
            // bytes. Otherwise the caller still gets those bytes, but with an empty identity, and
            // the next read checks the file again.
            if (Cover::readFile(path, &newIdentity) == picture.bytes) {
                rememberCheckedCover(newIdentity);
                if (identityOut) {
                    *identityOut = newIdentity;
                }
            }
        }
        return picture.bytes;
    }
    // The bytes passed unchanged, so this file state is remembered as checked.
    rememberCheckedCover(identity);
    if (identityOut) {
        *identityOut = identity;
    }
    return bytes;
}

bool Album::setCoverArtData(const QByteArray &data)
{
    const QString path = coverArtPath();
    bool written = false;
    if (data.isEmpty()) {
        // An empty file would count as a cover and stop later runs from
        // fetching a real one.
        qWarning().noquote() << "No cover art data for" << toString();
    } else if (!Cover::writeFile(path, data)) {
        // Written beside the target and renamed over it, so that a failed or interrupted write
        // leaves the old file or none, never half a picture; never through a link.
        qWarning().noquote() << "Error opening file for writing" << path;
    } else {
        written = true;
    }
    // Emitted whether or not anything was written.
    emit imageChanged();
    return written;
}

bool Album::setCoverArtImage(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // A failed open or encode leaves the bytes empty, which setCoverArtData refuses with a
    // warning.
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "JPG")) {
        buffer.close();
    } else {
        bytes.clear();
    }
    return setCoverArtData(bytes);
}

QString Album::toString() const
{
    return QStringLiteral("[@Album %1 by %2]").arg(m_title, joinArtistNames(m_artists));
}

Release *Album::release() const
{
    return m_release.data();
}
