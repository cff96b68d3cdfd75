// Times every pass of the clusterer over synthetic identified runs of 10,000
// and 50,000 tracks (ten per album, three candidate albums per track, one
// file in twenty a copy of another) and compares the time per track.
//
// Usage: bench_cluster

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/settingsreader.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "run/clusterer.h"

#include "privatehome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTracksPerAlbum = 10;
constexpr int kCopyEvery = 20;
constexpr int kRuns = 3;
constexpr double kRatioFloor = 1.3;

// Answers every lookup at once: the release tracks came with identification.
class AnsweringQueue : public Queue
{
public:
    using Queue::Queue;

protected:
    void processObject(QObject *object) override { emit processed(object); }
};

QByteArray fingerprintFor(int index)
{
    // About the size of a real fingerprint of a song.
    QByteArray print = "AQAD" + QByteArray::number(index);
    print.append(QByteArray(700, 'x'));
    return print;
}

// A run of `tracks` files: every twentieth file is a copy of the one before
// it, lying in a folder of copies with the same candidates.
void buildRun(int tracks, const QString &music)
{
    Core *core = Core::instance();
    core->clear();
    core->setMusicFolder(music);
    const int albums = tracks / kTracksPerAlbum;
    QList<Album *> made;
    for (int a = 0; a < albums; ++a) {
        Album *album = Album::create(QStringLiteral("rg-%1").arg(a));
        album->setTitle(QStringLiteral("Album %1").arg(a));
        album->setArtist(Artist::forName(QStringLiteral("Artist %1").arg(a % 97)));
        auto *release = new Release;
        release->setId(QStringLiteral("rel-%1").arg(a));
        release->setTrackCount(kTracksPerAlbum);
        release->setDiskCount(1);
        release = Release::intern(release);
        for (int t = 1; t <= kTracksPerAlbum; ++t) {
            auto *releaseTrack = new ReleaseTrack;
            releaseTrack->setRecordingId(QStringLiteral("rec-%1-%2").arg(a).arg(t));
            releaseTrack->setTitle(QStringLiteral("Song %1 %2").arg(a).arg(t));
            releaseTrack->setTrackPosition(t);
            releaseTrack->setMediumPosition(1);
            release->addTrack(releaseTrack);
        }
        album->addRelease(release);
        made.append(album);
    }
    for (int i = 0; i < tracks; ++i) {
        const bool copy = i % kCopyEvery == kCopyEvery - 1;
        const int original = copy ? i - 1 : i;
        const int a = (original / kTracksPerAlbum) % albums;
        const int t = original % kTracksPerAlbum + 1;
        auto *track = new Track;
        auto *tags = new Tags;
        const QString folder = copy ? QStringLiteral("/Copies/Artist %1/Album %2").arg(a % 97).arg(a)
                                    : QStringLiteral("/Artist %1/Album %2").arg(a % 97).arg(a);
        tags->setPath(music + folder + QStringLiteral("/%1 Song.mp3").arg(t, 2, 10, QLatin1Char('0')));
        tags->setLength(150 + original % 211);
        tags->setTitle(QStringLiteral("Song %1 %2").arg(a).arg(t));
        tags->setAlbumString(QStringLiteral("Album %1").arg(a));
        tags->setArtistString(QStringLiteral("Artist %1").arg(a % 97));
        tags->setTrackNumber(t);
        track->setTags(tags);
        track->setStatus(TrackStatus::ReadyToFix);
        const int albumsOfTrack[3] = {a, (a + 1) % albums, (a + 7) % albums};
        const double weights[3] = {0.9, 0.5, 0.3};
        for (int c = 0; c < 3; ++c) {
            auto *fix = new Fix(track);
            Album *album = made.at(albumsOfTrack[c]);
            fix->setAlbum(album);
            fix->setArtists(album->artists());
            fix->setTitle(tags->title());
            fix->setTrackNumber(t);
            fix->setWeight(weights[c]);
            fix->setRecordingId(QStringLiteral("rec-%1-%2").arg(albumsOfTrack[c]).arg(t));
            track->addFix(fix);
            album->addCandidateTrack(track);
        }
        // Duplicates are found from the fingerprints this run took.
        track->setFingerprint(QString::fromLatin1(fingerprintFor(original)));
        core->addTrack(track);
    }
}

struct Figures
{
    double duplicates = 0;
    double grouping = 0;
    double merging = 0;
    double completing = 0;
    double total = 0;
    bool clustered = false;
};

Figures timeRun()
{
    // The Worker thread, where the clusterer runs, reads its options through one settings object.
    const SettingsReader::ThreadScope settingsScope;
    Clusterer clusterer;
    clusterer.setQueueFactory([](QObject *parent) -> Queue * { return new AnsweringQueue(parent); });
    Figures figures;
    QElapsedTimer clock;
    // Pass boundaries are seen at the clusterer's turns of the event loop.
    Clusterer::Pass seen = Clusterer::Pass::Idle;
    qint64 since = 0;
    auto note = [&]() {
        const Clusterer::Pass now = clusterer.pass();
        if (now == seen) {
            return;
        }
        const double ms = (clock.nsecsElapsed() - since) / 1e6;
        switch (seen) {
        case Clusterer::Pass::Duplicates:
            figures.duplicates += ms;
            break;
        case Clusterer::Pass::Grouping:
            figures.grouping += ms;
            break;
        case Clusterer::Pass::Merging:
            figures.merging += ms;
            break;
        default:
            figures.completing += ms;
            break;
        }
        seen = now;
        since = clock.nsecsElapsed();
    };
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, &clusterer, note);
    bool done = false;
    QObject::connect(&clusterer, &Clusterer::finished, &clusterer, [&]() {
        note();
        done = true;
    });
    watch.start();
    clock.start();
    seen = Clusterer::Pass::Duplicates;
    clusterer.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    figures.total = clock.nsecsElapsed() / 1e6;
    figures.completing += figures.total - since / 1e6;
    return figures;
}

Figures bestRun(int tracks, const QString &music)
{
    Figures best;
    best.total = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        buildRun(tracks, music);
        const Figures figures = timeRun();
        if (figures.total < best.total) {
            best = figures;
        }
    }
    const int duplicates = Core::instance()->countWithStatus(static_cast<int>(TrackStatus::Duplicate));
    // Every twentieth file is a copy: a run that found none, or kept no album, did not cluster.
    best.clustered = duplicates > 0 && !Core::instance()->albums().isEmpty();
    if (!best.clustered) {
        std::printf("FAILED: %d tracks clustered into %d duplicates and %d albums\n", tracks, duplicates,
                    int(Core::instance()->albums().size()));
        return best;
    }
    std::printf("%6d tracks, %5d albums: duplicates %7.1f ms, grouping %7.1f ms, merging %7.1f ms, "
                "lookups and completion %7.1f ms, total %8.1f ms, %.2f us per track (%d duplicates, %d "
                "albums kept)\n",
                tracks, tracks / kTracksPerAlbum, best.duplicates, best.grouping, best.merging,
                best.completing, best.total, best.total * 1000 / tracks, duplicates,
                Core::instance()->albums().size());
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // The fingerprint cache and the settings go to a home of the bench's own.
    QTemporaryDir home;
    if (!usePrivateHome(home)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brennick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
    Option::forKey(QStringLiteral("duplicates"))->setValue(true);
    Option::forKey(QStringLiteral("incompleteAlbums"))->setValue(true);
    // Albums without their release warn once per choice; that is not the bench's business.
    qputenv("QT_LOGGING_RULES", "*.warning=false");

    const QString music = home.path() + QStringLiteral("/Music");
    const Figures small = bestRun(10000, music);
    if (!small.clustered) {
        Core::instance()->clear();
        return 1;
    }
    const Figures large = bestRun(50000, music);
    if (!large.clustered) {
        Core::instance()->clear();
        return 1;
    }
    const double ratio = (large.total / 50000) / (small.total / 10000);
    std::printf("time per track, 50,000 against 10,000: ratio %.2f (floor: at most %.1f) %s\n", ratio,
                kRatioFloor, ratio <= kRatioFloor ? "ok" : "OVER");
    Core::instance()->clear();
    return ratio <= kRatioFloor ? 0 : 2;
}
