#include "model/release.h"

#include "model/album.h"
#include "model/fix.h"
#include "model/track.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace {

QHash<QString, Release *> &registry()
{
    static QHash<QString, Release *> releases;
    return releases;
}

// Position in the preferred format list. A format not in it stands with the
// first one: against a CD it does not decide (the disks do), and the rule
// stays a strict weak ordering. Putting it after all of them would also rank
// every CD variant the list does not name ("Enhanced CD", "CD-R") below vinyl.
int formatRank(const QString &format)
{
    const int index = Release::preferredFormats().indexOf(format);
    return index < 0 ? 0 : index;
}

// A track count of 0 is as far from the assigned tracks as no track at all.
// 64 bits, because counts come from web answers and may be anything.
qint64 trackDistance(const Release *release, int assignedTracks)
{
    if (release->trackCount() == 0) {
        return assignedTracks;
    }
    return std::abs(qint64(assignedTracks) - qint64(release->trackCount()));
}

// A known date part (positive) comes before an unknown one, an earlier before
// a later. Returns -1, 0 or 1 like a three-way comparison.
int compareDatePart(int a, int b)
{
    const bool knownA = a > 0;
    const bool knownB = b > 0;
    if (knownA != knownB) {
        return knownA ? -1 : 1;
    }
    if (!knownA || a == b) {
        return 0;
    }
    return a < b ? -1 : 1;
}

} // namespace

Release::Release() = default;

Release::~Release()
{
    if (!m_registeredKey.isEmpty()) {
        auto &releases = registry();
        const auto it = releases.find(m_registeredKey);
        if (it != releases.end() && it.value() == this) {
            releases.erase(it);
        }
    }
}

void Release::addTrack(ReleaseTrack *track)
{
    if (!track) {
        return;
    }
    const bool owned =
        std::any_of(m_tracks.begin(), m_tracks.end(),
                    [track](const std::unique_ptr<ReleaseTrack> &t) { return t.get() == track; });
    if (!owned) {
        m_tracks.emplace_back(track);
    }
    // An empty key would make a fix without title find an arbitrary track.
    if (!track->recordingId().isEmpty()) {
        m_table.insert(track->recordingId(), track);
    }
    if (!track->title().isEmpty()) {
        m_table.insert(track->title(), track);
    }
}

ReleaseTrack *Release::track(const QString &key) const
{
    return m_table.value(key);
}

ReleaseTrack *Release::track(const QString &key, int mediumPosition) const
{
    ReleaseTrack *filed = m_table.value(key);
    if (!filed || filed->mediumPosition() == mediumPosition || mediumPosition <= 0) {
        return filed;
    }
    const bool byRecording = filed->recordingId() == key;
    for (const std::unique_ptr<ReleaseTrack> &t : m_tracks) {
        if (t->mediumPosition() == mediumPosition && (byRecording ? t->recordingId() : t->title()) == key) {
            return t.get();
        }
    }
    return filed;
}

bool Release::hasPregap(int mediumPosition) const
{
    return std::any_of(m_tracks.begin(), m_tracks.end(),
                       [mediumPosition](const std::unique_ptr<ReleaseTrack> &t) {
                           return t->trackPosition() == 0 && t->mediumPosition() == mediumPosition &&
                                  !t->recordingId().isEmpty();
                       });
}

int Release::distinctTrackCount() const
{
    QSet<const ReleaseTrack *> distinct;
    for (const ReleaseTrack *track : m_table) {
        distinct.insert(track);
    }
    return distinct.size();
}

bool Release::matchesTracks(const QList<Track *> &tracks) const
{
    if (distinctTrackCount() != tracks.size()) {
        return false;
    }
    for (const Track *track : tracks) {
        const Fix *fix = track ? track->fix() : nullptr;
        if (!fix || fix->recordingId().isEmpty() || !m_table.contains(fix->recordingId())) {
            return false;
        }
    }
    return true;
}

bool Release::isPreferredTo(const Release *other) const
{
    const Album *album = m_album.data();
    return isPreferredTo(other, album ? album->assignedTrackCount() : 0);
}

bool Release::isPreferredTo(const Release *other, int assignedTracks) const
{
    if (assignedTracks != 0) {
        const qint64 mine = trackDistance(this, assignedTracks);
        const qint64 theirs = trackDistance(other, assignedTracks);
        if (mine != theirs) {
            return mine < theirs;
        }
    }
    for (const auto &[mine, theirs] : {std::pair{m_year, other->m_year}, std::pair{m_month, other->m_month},
                                       std::pair{m_day, other->m_day}}) {
        if (const int order = compareDatePart(mine, theirs)) {
            return order < 0;
        }
    }
    const int myFormat = formatRank(m_format);
    const int theirFormat = formatRank(other->m_format);
    if (myFormat != theirFormat) {
        return myFormat < theirFormat;
    }
    if (m_diskCount != other->m_diskCount) {
        return m_diskCount < other->m_diskCount;
    }
    if (m_trackCount != other->m_trackCount) {
        return m_trackCount > other->m_trackCount;
    }
    const QString us = QStringLiteral("US");
    return m_country == us && other->m_country != us;
}

bool releaseLessThan(const Release *a, const Release *b)
{
    return a->isPreferredTo(b);
}

Release *Release::intern(Release *release)
{
    if (!release) {
        return nullptr;
    }
    auto &releases = registry();
    const auto it = releases.find(release->m_id);
    if (it == releases.end()) {
        // Filed once only: an id changed after filing moves the entry.
        if (!release->m_registeredKey.isEmpty() && releases.value(release->m_registeredKey) == release) {
            releases.remove(release->m_registeredKey);
        }
        release->m_registeredKey = release->m_id;
        releases.insert(release->m_id, release);
        return release;
    }
    Release *registered = it.value();
    if (registered != release) {
        // An album that was handed the duplicate already gets the registered
        // release in its place rather than an entry that is about to die.
        Album *album = release->album();
        if (album && album->releases().value(release->m_id) == release) {
            album->addRelease(registered);
        }
        delete release;
    }
    ++registered->m_occurrences;
    return registered;
}

int Release::count()
{
    return registry().size();
}

QList<Release *> Release::all()
{
    return registry().values();
}

void Release::deleteAll()
{
    QHash<QString, Release *> releases;
    releases.swap(registry());
    for (Release *release : qAsConst(releases)) {
        release->m_registeredKey.clear();
        delete release;
    }
}

const QStringList &Release::preferredFormats()
{
    static const QStringList formats = {QStringLiteral("CD"), QStringLiteral("Digital"),
                                        QStringLiteral("Vinyl"), QStringLiteral("12\" Vinyl")};
    return formats;
}

QString Release::toString() const
{
    // One pass over all nine, so that a placeholder inside a value stays text.
    return QStringLiteral("[@Release on %1-%2-%3 in %4 as a %5 containing %6 tracks in %7 disks, %8, %9]")
        .arg(QString::number(m_year), QString::number(m_month), QString::number(m_day), m_country, m_format,
             QString::number(m_trackCount), QString::number(m_diskCount), QString::number(m_occurrences),
             m_id);
}

Album *Release::album() const
{
    return m_album.data();
}

void Release::setAlbum(Album *album)
{
    m_album = album;
}
