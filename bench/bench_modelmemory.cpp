// Memory of the run model per file: 50,000 tracks with three candidate fixes
// each, their albums, artists, releases and release tracks, the fixes' change
// records, and the clustering-time work that fills them (release choice,
// release tracks, the states of the selected fix). Printed beside the floor.
//
// Usage: bench_modelmemory [tracks]

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUuid>

#include <array>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDefaultTracks = 50000;
constexpr int kCandidates = 3;
// Track i belongs to home album i / kTracksPerAlbum, so 50,000 tracks make 5,000 home albums, each
// with kReleasesPerAlbum releases.
constexpr int kTracksPerAlbum = 10;
constexpr int kReleasesPerAlbum = 3;
constexpr int kArtists = 2500;
// Each track's two other candidates come from these pools: one compilation among the first
// kCompilations others, one single among the next kSingles.
constexpr int kCompilations = 3000;
constexpr int kSingles = 5000;
// A single per-track floor of 16 KiB serves both the allocator and the resident figure.
constexpr double kFloorBytes = 16 * 1024;
constexpr int kFingerprintLength = 2500;

// Trims first so that freed memory handed back by glibc does not count; in-use arena bytes
// (uordblks) plus bytes in mmapped blocks (hblkhd) give what the program holds.
size_t allocatedBytes()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The second field of statm is the resident page count, scaled by the page size; an unreadable
// file or a short line gives 0.
size_t residentBytes()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? size_t(fields.at(1).toULongLong()) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Allocator growth per track of each phase.
class Phases
{
public:
    explicit Phases(size_t start) : m_last(start) {}
    // Records growth since the previous mark, clamped to 0 if the heap shrank, so the phases add
    // up to the total growth unless one was clamped.
    void mark(const char *name)
    {
        const size_t now = allocatedBytes();
        m_lines.push_back({name, now > m_last ? now - m_last : 0});
        m_last = now;
    }
    // Divides each phase by the track count: for example, 800,000,000 bytes over 50,000 tracks
    // prints 16000 bytes per track.
    void print(int tracks) const
    {
        for (const auto &[name, bytes] : m_lines) {
            std::printf("  %-28s %8.0f bytes per track\n", name, double(bytes) / tracks);
        }
    }

private:
    size_t m_last;
    std::vector<std::pair<const char *, size_t>> m_lines;
};

// Holds the releases as returned by Release::intern, which are the objects the album and the
// release-track loops use.
struct AlbumData
{
    Album *album;
    QList<Release *> releases;
};

// Release i gets kTracksPerAlbum + i tracks, so 10, 11 and 12; year falls in 1990–2019 and month
// in 0–12 from bounded(13).
AlbumData makeAlbum(const QString &key, const QString &title, Artist *artist, QRandomGenerator &random)
{
    Album *album = Album::create(key);
    album->setArtist(artist);
    album->setTitle(title);
    album->setType(QStringLiteral("Album"));
    album->setGenres({QStringLiteral("Rock"), QStringLiteral("Alternative")});
    album->setCoverArtUrl(QStringLiteral("https://covers.example/%1/extralarge.jpg").arg(key));
    AlbumData data{album, {}};
    for (int i = 0; i < kReleasesPerAlbum; ++i) {
        auto *release = new Release;
        release->setId(uuid());
        release->setTrackCount(kTracksPerAlbum + i);
        release->setDiskCount(1);
        release->setYear(1990 + random.bounded(30));
        release->setMonth(random.bounded(13));
        release->setFormat(i == 1 ? QStringLiteral("Vinyl") : QStringLiteral("CD"));
        release->setCountry(i == 2 ? QStringLiteral("US") : QStringLiteral("GB"));
        // Everything after this uses the pointer intern returns, not the one made above.
        release = Release::intern(release);
        release->setAlbum(album);
        album->addRelease(release);
        data.releases.append(release);
    }
    return data;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brennick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
    // Never near the user's own settings or cover cache.
    QStandardPaths::setTestModeEnabled(true);
    // A non-numeric argument makes atoi return 0, which the max raises to 1 track.
    const int trackCount = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultTracks;
    // A fixed seed makes every run draw the same years, months and candidate picks.
    QRandomGenerator random(2024);

    // Warm up the process-wide tables so that they do not count per track.
    {
        // Builds and drops one track, fix and comparison key before the baseline, so one-time
        // tables set up on first use land outside the per-track figures.
        Track warm;
        warm.setTags(new Tags);
        Fix fix(&warm);
        fix.tagChanges();
        comparisonKey(QStringLiteral("warm"));
    }

    // Both baselines are taken after the warm-up, and the timer covers only the build.
    const size_t heapBefore = allocatedBytes();
    const size_t rssBefore = residentBytes();
    QElapsedTimer timer;
    timer.start();

    QList<Artist *> artists;
    for (int i = 0; i < kArtists; ++i) {
        Artist *artist = Artist::forName(QStringLiteral("Artist Name %1").arg(i));
        artist->setId(uuid());
        artist->setSortName(QStringLiteral("Name %1, Artist").arg(i));
        artists.append(artist);
    }
    std::vector<AlbumData> homes;
    // Ceiling division: 50,000 tracks give 5,000 home albums, 50,001 give 5,001, so the last track
    // always has a home.
    for (int i = 0; i < (trackCount + kTracksPerAlbum - 1) / kTracksPerAlbum; ++i) {
        homes.push_back(makeAlbum(uuid(), QStringLiteral("Album Title Number %1").arg(i),
                                  artists.at(i % kArtists), random));
    }
    std::vector<AlbumData> others;
    // These 8,000 albums exist whatever the track count, so their cost per track grows as the
    // count shrinks.
    for (int i = 0; i < kCompilations + kSingles; ++i) {
        const bool compilation = i < kCompilations;
        AlbumData data = makeAlbum(uuid(), QStringLiteral("Other Album %1").arg(i),
                                   compilation ? Artist::forName(QStringLiteral("Various Artists"))
                                               : artists.at(random.bounded(kArtists)),
                                   random);
        if (compilation) {
            data.album->setSecondaryTypes({QStringLiteral("Compilation")});
        }
        others.push_back(data);
    }

    // Starting from heapBefore makes the first mark include the artists as well as the albums and
    // releases.
    Phases phases(heapBefore);
    phases.mark("albums, artists, releases");

    std::vector<std::unique_ptr<Track>> tracks;
    tracks.reserve(size_t(trackCount));
    for (int i = 0; i < trackCount; ++i) {
        const AlbumData &home = homes[size_t(i / kTracksPerAlbum)];
        // The path, artist and album tags are all built from this home album's artist and title.
        const Artist *artist = home.album->artists().first();
        const int number = i % kTracksPerAlbum + 1;
        const QString title = QStringLiteral("Song Title %1").arg(i);

        auto track = std::make_unique<Track>();
        auto *tags = new Tags;
        tags->setPath(QStringLiteral("/home/someone/Music/%1/%2/%3 %4.mp3")
                          .arg(artist->name(), home.album->title())
                          .arg(number, 2, 10, QLatin1Char('0'))
                          .arg(title));
        tags->setLength(180 + random.bounded(120));
        tags->setTitle(title);
        tags->setArtistString(artist->name());
        tags->setAlbumString(home.album->title());
        tags->setAlbumArtist(artist->name());
        tags->setGenre(QStringLiteral("Rock"));
        tags->setTrackNumber(number);
        tags->setYear(2001);
        // One track in ten carries a comment.
        if (i % 10 == 0) {
            tags->setComment(QStringLiteral("Ripped with some encoder"));
        }
        track->setTags(tags);
        track->setDuration(tags->length());
        tracks.push_back(std::move(track));
    }
    phases.mark("tracks and their tags");

    // A fingerprint as the external program prints it for two minutes of
    // audio, read from its output line into a string of exactly that size.
    for (int i = 0; i < trackCount; ++i) {
        // The index overwrites the start of 2,500 'A's, so every fingerprint differs while keeping
        // the same length.
        QByteArray line(kFingerprintLength, 'A');
        const QByteArray number = QByteArray::number(i);
        line.replace(0, number.size(), number);
        tracks[size_t(i)]->setFingerprint(QString::fromLatin1(line));
    }
    phases.mark("fingerprints");

    std::vector<QString> recordingIds;
    std::vector<std::array<const AlbumData *, kCandidates>> candidatesOf;
    for (int i = 0; i < trackCount; ++i) {
        Track *track = tracks[size_t(i)].get();
        const AlbumData &home = homes[size_t(i / kTracksPerAlbum)];
        recordingIds.push_back(uuid());
        // Three candidates per track: its home album, a random compilation and a random single.
        candidatesOf.push_back({&home, &others[size_t(random.bounded(kCompilations))],
                                &others[size_t(kCompilations + random.bounded(kSingles))]});
        for (const AlbumData *candidate : candidatesOf.back()) {
            auto *fix = new Fix(track);
            fix->setAlbum(candidate->album);
            fix->setArtists({home.album->artists().first()});
            fix->setRecordingId(recordingIds.back());
            fix->setTitle(track->tags()->title());
            fix->setWeight(0.9);
            track->addFix(fix);
            candidate->album->addCandidateTrack(track);
        }
        track->setStatus(TrackStatus::ReadyToFix);
        // Selects the first entry of candidates() as the track's fix, after marking it ready.
        track->setFix(track->candidates().first());
    }
    phases.mark("candidate fixes");

    // One release track per recording and release seen, as identification
    // makes them, then the full track list that the release lookup adds for
    // each chosen release.
    for (int i = 0; i < trackCount; ++i) {
        // Three candidates with three releases each make nine release tracks per track, all
        // sharing its recording id.
        for (const AlbumData *candidate : candidatesOf[size_t(i)]) {
            for (Release *release : candidate->releases) {
                auto *releaseTrack = new ReleaseTrack;
                releaseTrack->setRecordingId(recordingIds[size_t(i)]);
                releaseTrack->setReleaseId(release->id());
                releaseTrack->setMediumPosition(1);
                releaseTrack->setTrackPosition(i % kTracksPerAlbum + 1);
                release->addTrack(releaseTrack);
            }
        }
    }
    // Only home albums get their chosen release's full list, trackCount entries (10 to 12), with
    // fresh recording ids and titles.
    for (const AlbumData &home : homes) {
        home.album->chooseRelease();
        Release *release = home.album->release();
        for (int n = 1; n <= release->trackCount(); ++n) {
            auto *releaseTrack = new ReleaseTrack;
            releaseTrack->setRecordingId(uuid());
            releaseTrack->setReleaseId(release->id());
            releaseTrack->setTitle(QStringLiteral("Listed Title %1").arg(n));
            releaseTrack->setMediumPosition(1);
            releaseTrack->setTrackPosition(n);
            release->addTrack(releaseTrack);
        }
    }
    for (const AlbumData &other : others) {
        other.album->chooseRelease();
    }
    // Assigning empty vectors gives back their storage, unlike clear(), so the scratch ids and
    // candidate arrays do not count in the release-tracks phase.
    recordingIds = {};
    candidatesOf = {};
    phases.mark("release tracks");

    // Every fix gets its change records; the selected ones are evaluated as
    // clustering does when it marks tracks that would not change.
    int changed = 0;
    for (const auto &track : tracks) {
        // The selected fix picks its release track before its change records are built.
        track->fix()->selectReleaseTrack();
        // The records of every candidate are built, not only the selected fix's; the returned list
        // is not kept.
        for (const Fix *fix : track->candidates()) {
            fix->tagChanges();
        }
        // Only the selected fix's records are checked for a change, as clustering does.
        for (const TagChange *change : track->fix()->tagChanges()) {
            changed += change->isChanged() ? 1 : 0;
        }
    }
    phases.mark("change records");
    const double seconds = timer.nsecsElapsed() / 1e9;

    // A run without its fixes or change records weighs less than a real one.
    if (changed == 0 || Album::count() == 0 || Release::count() == 0) {
        std::printf("FAILED: %d changed records, %d albums, %d releases\n", changed, int(Album::count()),
                    int(Release::count()));
        return 1;
    }
    const size_t heapAfter = allocatedBytes();
    const size_t rssAfter = residentBytes();
    // For example, 600,000,000 bytes of growth over 50,000 tracks is 12,000 bytes per track, under
    // the 16,384-byte floor.
    const double heapPerTrack = double(heapAfter - heapBefore) / trackCount;
    const double rssPerTrack = double(rssAfter - rssBefore) / trackCount;

    std::printf(
        "tracks %d, fixes %d, albums %d, artists %d, releases %d, changed records %d, built in %.2f s\n",
        trackCount, trackCount * kCandidates, Album::count(), Artist::count(), Release::count(), changed,
        seconds);
    phases.print(trackCount);
    std::printf("memory per track (allocator): %8.0f bytes   floor %6.0f bytes   %s\n", heapPerTrack,
                kFloorBytes, heapPerTrack < kFloorBytes ? "ok" : "OVER");
    std::printf("memory per track (resident):  %8.0f bytes   floor %6.0f bytes   %s\n", rssPerTrack,
                kFloorBytes, rssPerTrack < kFloorBytes ? "ok" : "OVER");

    // The tracks go first, then releases, albums and artists; what stays above the first baseline
    // is printed per track.
    tracks.clear();
    Release::deleteAll();
    Album::deleteAll();
    Artist::deleteAll();
    const size_t heapCleared = allocatedBytes();
    std::printf("left after clearing the run: %.0f bytes per track\n",
                double(heapCleared > heapBefore ? heapCleared - heapBefore : 0) / trackCount);
    // The exit code follows the allocator figure only; the resident figure is printed but does not
    // fail the run.
    return heapPerTrack < kFloorBytes ? 0 : 1;
}
