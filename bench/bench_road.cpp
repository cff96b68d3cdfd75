// The whole road (scan, fingerprints, identification, lookups, clustering, apply) at 1,000 and
// 10,000 generated tracks with every answer cached, in a temporary home of its own. The caches are
// filled beforehand under the keys the chains use ("cp", "ai", "mb"), so that no request is sent:
// the stand-in behind the addresses counts what still reaches it. Ceiling: the larger run may take
// at most 1.3 times as long per track as the smaller. A run that sent a request or left a track
// unfixed measured another road: it prints a failure instead of a ratio.
//
// Usage: bench_road [small] [large]

#include "http/cachedhttp.h"
#include "http/httprequest.h"
#include "http/localcache.h"
#include "model/fileidentity.h"
#include "model/option.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "run/fixer.h"
#include "run/worker.h"
#include "services/chromaprintentry.h"
#include "services/serviceconfig.h"
#include "services/serviceurl.h"

#include "servicestandin.h"
#include "sineclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Largest allowed quotient of the large run's milliseconds per track over the small run's; main
// only prints "ok" or "OVER" against it and still returns 0 either way.
constexpr double kCeiling = 1.3;
constexpr int kAlbumTracks = 10;
const QString kArtistId = QStringLiteral("cd000000-0000-4000-8000-000000000001");

// Builds a release id from the run and album, each zero-padded to a fixed width, so both runs
// never share a release; for example run 1, album 7 gives "e2010000-0000-4000-8000-000000000007".
QString releaseId(int run, int album)
{
    return QStringLiteral("e2%1%2-0000-4000-8000-%3")
        .arg(run, 2, 10, QLatin1Char('0'))
        .arg(0, 4, 10, QLatin1Char('0'))
        .arg(album, 12, 10, QLatin1Char('0'));
}

// The cached lookup answer for file index of a run: one recording with one release group and one
// release, whose track is at the file's position within its album.
QByteArray lookupAnswer(int run, int index)
{
    // Ten files per album: index 23 falls in album 2 at position 4.
    const int album = index / kAlbumTracks;
    const int position = index % kAlbumTracks + 1;
    // Recording and release-group ids add run * 100000 to the index or album, so the two runs get
    // different ids as long as an index stays below 100000.
    return QStringLiteral(
               "{\"status\":\"ok\",\"results\":[{\"score\":0.95,\"recordings\":[{\"id\":\"e3000000-0000-4000-8000-%1\","
               "\"title\":\"Song %2\",\"artists\":[{\"id\":\"%3\",\"name\":\"Bench Band\"}],\"releasegroups\":[{\"id\":"
               "\"e4000000-0000-4000-8000-%4\",\"title\":\"Album %5\",\"type\":\"Album\",\"artists\":[{\"id\":\"%3\","
               "\"name\":\"Bench Band\"}],\"releases\":[{\"id\":\"%6\",\"track_count\":%7,\"medium_count\":1,"
               "\"country\":\"GB\",\"date\":{\"year\":2004},\"mediums\":[{\"position\":1,\"format\":\"CD\","
               "\"track_count\":%7,\"tracks\":[{\"position\":%8,\"title\":\"Song %2\"}]}]}]}]}]}]}")
        .arg(index + run * 100000, 12, 10, QLatin1Char('0'))
        .arg(index)
        .arg(kArtistId)
        .arg(album + run * 100000, 12, 10, QLatin1Char('0'))
        .arg(album)
        .arg(releaseId(run, album))
        .arg(kAlbumTracks)
        .arg(position)
        .toUtf8();
}

// The cached release for an album, listing all ten of its tracks.
QByteArray releaseXml(int run, int album)
{
    QByteArray tracks;
    for (int position = 1; position <= kAlbumTracks; ++position) {
        // The same index arithmetic as lookupAnswer, so each track here carries the recording id
        // its file's lookup answer names.
        const int index = album * kAlbumTracks + position - 1;
        tracks += QStringLiteral("<track><position>%1</position><recording id=\"e3000000-0000-4000-8000-%2\"><title>"
                                 "Song %3</title></recording></track>")
                      .arg(position)
                      .arg(index + run * 100000, 12, 10, QLatin1Char('0'))
                      .arg(index)
                      .toUtf8();
    }
    return QStringLiteral("<?xml version=\"1.0\"?><metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><release "
                          "id=\"%1\"><title>Album %2</title><date>2004</date><medium-list count=\"1\"><medium>"
                          "<position>1</position><format>CD</format><track-list count=\"%3\">")
               .arg(releaseId(run, album))
               .arg(album)
               .arg(kAlbumTracks)
               .toUtf8() +
           tracks + "</track-list></medium></medium-list></release></metadata>";
}

// The cache entries the chains would have written, under the keys they look for.
void fillCaches(int run, const QStringList &paths)
{
    // Only the "ai" and "mb" caches are written here; the fingerprints go through
    // ChromaprintEntry::store below.
    LocalCache *ai = LocalCache::instance(QStringLiteral("ai"));
    LocalCache *mb = LocalCache::instance(QStringLiteral("mb"));
    // The url, POST operation and body are set as the lookup chain sends them, since each entry is
    // filed under the hash of this request's key.
    QUrl lookupUrl(ServiceConfig::acoustIdUrl() + QStringLiteral("/v2/lookup"), QUrl::TolerantMode);
    lookupUrl.setQuery(QStringLiteral("meta=recordings+releasegroups+releases+tracks+compress"), QUrl::TolerantMode);
    for (int i = 0; i < paths.size(); ++i) {
        // A fingerprint of its own for every run and file, so each file gets its own lookup entry.
        const QString fingerprint = QStringLiteral("r%1f%2").arg(run).arg(i);
        // Written as the fingerprint queue writes them, so that they name the file they were made from.
        ChromaprintEntry::store(paths.at(i), FileIdentity::of(paths.at(i)), fingerprint, 1);
        HttpRequest request;
        request.url = lookupUrl;
        request.operation = QNetworkAccessManager::PostOperation;
        request.body = "client=" + QUrl::toPercentEncoding(ServiceConfig::acoustIdClientKey()) + "&duration=1&" +
                       "fingerprint=" + QUrl::toPercentEncoding(fingerprint) + "&format=json&";
        ai->insert(LocalCache::hash(CachedHttp::key(request)), lookupAnswer(run, i));
    }
    // One release entry for each album that has at least one file: 25 paths give albums 0, 1 and
    // 2.
    for (int album = 0; album * kAlbumTracks < paths.size(); ++album) {
        HttpRequest request;
        request.url = serviceUrl(ServiceConfig::musicBrainzUrl(), QStringLiteral("/ws/2/release/") + releaseId(run, album));
        request.url.setQuery(QStringLiteral("inc=recordings+artist-rels+work-rels+work-level-rels+recording-level-rels"),
                             QUrl::StrictMode);
        mb->insert(LocalCache::hash(CachedHttp::key(request)), releaseXml(run, album));
    }
    // A single artist entry is enough, because every lookup answer names kArtistId.
    HttpRequest artist;
    artist.url = serviceUrl(ServiceConfig::musicBrainzUrl(), QStringLiteral("/ws/2/artist/") + kArtistId);
    mb->insert(LocalCache::hash(CachedHttp::key(artist)),
               "<?xml version=\"1.0\"?><metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><artist id=\"" +
                   kArtistId.toUtf8() + "\"><name>Bench Band</name><sort-name>Band, Bench</sort-name></artist></metadata>");
}

// Times of one road, each in milliseconds from the start of the Worker.
struct Phases
{
    // Phase name to the time it was first seen to end.
    std::map<QString, double> at;
    // The apply step, timed on its own clock after the Worker is gone.
    double applyMs = 0;
    // Tracks in the Fixed status once the apply step is over.
    int fixed = 0;
};

Phases runRoad(const QString &folder)
{
    Phases phases;
    Core::instance()->setMusicFolder(folder);
    Core::instance()->loadFiles();
    auto *worker = new Worker;
    QElapsedTimer clock;
    QEventLoop loop;
    // Records a phase only the first time, so later messages or timer ticks cannot move it.
    const auto mark = [&](const QString &name) {
        if (!phases.at.count(name)) {
            phases.at[name] = double(clock.nsecsElapsed()) / 1e6;
        }
    };
    // "Working" ends the scan and "Finishing" ends the lookups.
    QObject::connect(worker, &Worker::message, &loop, [&](const QString &text) {
        if (text == QLatin1String("Working")) {
            mark(QStringLiteral("scan"));
        } else if (text == QLatin1String("Finishing")) {
            mark(QStringLiteral("lookups"));
        }
    });
    QObject::connect(worker, &Worker::finished, &loop, [&] { mark(QStringLiteral("clustering")); });
    // Queued, so the loop quits from the main thread once the Worker thread has ended.
    QObject::connect(worker->workerThread(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The queues' own counters, read from here as the progress tick does.
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        const QList<Queue *> queues = worker->queues();
        // Polls only once the Worker has all seven queues and the scan is marked.
        if (queues.size() == 7 && phases.at.count(QStringLiteral("scan"))) {
            const int tracks = Core::instance()->countWithStatus(0);
            // Fingerprints end when the first queue has had work and gone idle while the second
            // has had work.
            if (queues.at(0)->peak() > 0 && queues.at(0)->isIdle() && queues.at(1)->peak() > 0) {
                mark(QStringLiteral("fingerprints"));
            }
            // Identification ends after that, once the second queue is idle and countWithStatus(0)
            // is nonzero.
            if (phases.at.count(QStringLiteral("fingerprints")) && queues.at(1)->isIdle() && tracks > 0) {
                mark(QStringLiteral("identification"));
            }
        }
    });
    clock.start();
    watch.start();
    worker->start();
    loop.exec();
    watch.stop();
    // Waits for the thread so nothing posted from it is still on the way, then delivers what is
    // queued before and after the Worker is deleted.
    worker->workerThread()->wait();
    QCoreApplication::sendPostedEvents();
    delete worker;
    QCoreApplication::sendPostedEvents();

    Fixer fixer;
    QEventLoop applying;
    // Queued, so finished emitted before exec starts cannot be missed.
    QObject::connect(&fixer, &Fixer::finished, &applying, &QEventLoop::quit, Qt::QueuedConnection);
    QElapsedTimer applyClock;
    applyClock.start();
    fixer.start();
    applying.exec();
    phases.applyMs = double(applyClock.nsecsElapsed()) / 1e6;
    QCoreApplication::sendPostedEvents();
    // Read after the posted events are delivered, so status changes queued by the Fixer are
    // counted.
    phases.fixed = Core::instance()->countWithStatus(int(TrackStatus::Fixed));
    return phases;
}

QStringList makeFiles(const QString &folder, const QString &clip, int count)
{
    // One folder: a collection whose first step would hold every file is not split into steps.
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Six-digit zero-padded names, as in "000042.ogg", so the names sort in index order.
        const QString path = QStringLiteral("%1/%2.ogg").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
        QFile::copy(clip, path);
        paths.append(path);
    }
    return paths;
}

// Prints each phase as the time since the latest earlier mark and returns the total per track.
double report(int run, int tracks, const Phases &phases, int requests)
{
    const QStringList order{QStringLiteral("scan"), QStringLiteral("fingerprints"), QStringLiteral("identification"),
                            QStringLiteral("lookups"), QStringLiteral("clustering")};
    std::printf("%d tracks (run %d): ", tracks, run);
    double previous = 0;
    for (const QString &name : order) {
        const auto it = phases.at.find(name);
        // A phase never marked takes the previous time and prints as 0 ms.
        const double at = it == phases.at.end() ? previous : it->second;
        // Phases marked by polling can land a little before the one they follow.
        std::printf("%s %.0f ms, ", qPrintable(name), std::max(0.0, at - previous));
        previous = std::max(previous, at);
    }
    // The latest mark plus the separately timed apply step.
    const double total = previous + phases.applyMs;
    std::printf("apply %.0f ms; total %.0f ms, %.3f ms per track; %d fixed, %d requests sent\n", phases.applyMs, total,
                total / tracks, phases.fixed, requests);
    return total / tracks;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A count that is missing, too small or not a number becomes at least 10, since atoi gives 0
    // for text.
    const int small = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    const int large = argc > 2 ? std::max(10, atoi(argv[2])) : 10000;

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.ogg"));
    if (!makeSineClip(clip)) {
        std::printf("sox failed\n");
        return 1;
    }
    QDir().mkpath(dir.filePath(QStringLiteral("fixtures")));
    ServiceStandIn standIn(dir.filePath(QStringLiteral("fixtures")));
    standIn.configure();
    for (const char *key : {"albumart", "genre", "lyrics"}) {
        // Album art, genre and lyrics are switched off, because fillCaches writes no entries for
        // them.
        Option::forKey(QLatin1String(key))->setValue(false);
    }

    double perTrack[2] = {0, 0};
    bool allDone = true;
    const int sizes[2] = {small, large};
    for (int run = 0; run < 2; ++run) {
        // Each run has its own folder, and its ids carry the run number, so the second run finds
        // none of the first run's files or answers.
        const QStringList paths = makeFiles(dir.filePath(QStringLiteral("music%1").arg(run)), clip, sizes[run]);
        fillCaches(run, paths);
        const int before = standIn.server().requestCount();
        const Phases phases = runRoad(dir.filePath(QStringLiteral("music%1").arg(run)));
        const int requests = standIn.server().requestCount() - before;
        perTrack[run] = report(run, sizes[run], phases, requests);
        // A run that sent any request or left a track unfixed is reported as a failure, and then
        // no ratio is printed.
        if (phases.fixed != sizes[run] || requests != 0) {
            std::printf("FAILED: run %d fixed %d of %d tracks and sent %d request(s); every track should be fixed "
                        "from the caches alone\n",
                        run, phases.fixed, sizes[run], requests);
            allDone = false;
        }
    }
    if (!allDone) {
        return 1;
    }
    // Only reached when both runs fixed every track from the caches alone.
    const double ratio = perTrack[1] / perTrack[0];
    std::printf("per-track ratio %d/%d: %.2f (ceiling %.1f) %s\n", large, small, ratio, kCeiling,
                ratio <= kCeiling ? "ok" : "OVER");
    return 0;
}
