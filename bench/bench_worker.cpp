// Whole runs of the Worker over generated files against loopback stand-ins, in a temporary home.
//
// Warm: 2,000 files in one folder (10 albums of 200) whose fingerprints are in the "cp" cache; a first run
// fills the "ai" and "mb" caches, the second is measured beside a bare tag-read loop over the same files
// (ceiling: 2 times), and a third is stopped in the middle of its scan (ceiling: 50 ms from the stop
// to the end of the Worker thread). Cold: files with fingerprints of their own against the AcoustID stand-in
// with the real 333 ms spacing (floor: tracks x 333 ms, ceiling 15 percent above).
//
// Usage: bench_worker [warm files] [cold files]

#include "model/fileidentity.h"
#include "model/formats/genericformat.h"
#include "model/log.h"
#include "model/option.h"
#include "model/tags.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "run/worker.h"
#include "services/chromaprintentry.h"

#include "acoustidstandin.h"
#include "filebytes.h"
#include "loopbackserver.h"
#include "sineclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr double kWarmCeiling = 2.0;
constexpr double kStopCeilingMs = 50;
constexpr double kColdCeiling = 1.15;
constexpr int kSpacingMs = 333;
constexpr int kAlbums = 10;

QByteArray answer(const QString &title, int album)
{
    const QString release = QStringLiteral("f1000000-0000-4000-8000-%1").arg(album, 12, 10, QLatin1Char('0'));
    return QStringLiteral(
               "{\"status\":\"ok\",\"results\":[{\"score\":0.9,\"recordings\":[{\"id\":\"b0000000-0000-4000-"
               "8000-"
               "000000000001\",\"title\":\"%1\",\"artists\":[{\"name\":\"Bench "
               "Band\"}],\"releasegroups\":[{\"id\":"
               "\"b9000000-0000-4000-8000-%2\",\"title\":\"Album "
               "%3\",\"type\":\"Album\",\"releases\":[{\"id\":\"%4\","
               "\"track_count\":12,\"medium_count\":1,\"country\":\"GB\",\"date\":{\"year\":2004},"
               "\"mediums\":[{"
               "\"position\":1,\"format\":\"CD\",\"tracks\":[{\"position\":1,\"title\":\"%1\"}]}]}]}]}]}]}")
        .arg(title)
        .arg(album, 12, 10, QLatin1Char('0'))
        .arg(album)
        .arg(release)
        .toUtf8();
}

struct RunTimes
{
    double scanMs = 0;
    double queuesMs = 0;
    double clusterMs = 0;
    double totalMs = 0;
    bool finished = false;
    int tracks = 0;
    int unknown = 0;
};

// A run that left files unread or unlooked-up timed less than it claims: a failure, not a figure.
bool didTheWork(const char *run, const RunTimes &times, int files, int lookups, bool lookupsExpected)
{
    if (times.finished && times.tracks == files && times.unknown == 0 && (lookups > 0) == lookupsExpected) {
        return true;
    }
    std::printf("FAILED: %s run: %s, %d of %d tracks, %d left unknown, %d lookups\n", run,
                times.finished ? "finished" : "did not finish", times.tracks, files, times.unknown, lookups);
    return false;
}

RunTimes runOnce(const QString &folder)
{
    Core::instance()->setMusicFolder(folder);
    Core::instance()->loadFiles();
    RunTimes times;
    QElapsedTimer clock;
    auto *worker = new Worker;
    QEventLoop loop;
    QObject::connect(worker, &Worker::message, &loop, [&](const QString &text) {
        if (text == QLatin1String("Working") && times.scanMs == 0) {
            times.scanMs = double(clock.nsecsElapsed()) / 1e6;
        } else if (text == QLatin1String("Finishing") && times.queuesMs == 0) {
            times.queuesMs = double(clock.nsecsElapsed()) / 1e6 - times.scanMs;
        }
    });
    QObject::connect(worker, &Worker::finished, &loop, [&] {
        times.totalMs = double(clock.nsecsElapsed()) / 1e6;
        times.clusterMs = times.totalMs - times.scanMs - times.queuesMs;
        times.finished = true;
    });
    QObject::connect(worker->workerThread(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    clock.start();
    worker->start();
    loop.exec();
    worker->workerThread()->wait();
    times.tracks = Core::instance()->countWithStatus(0);
    times.unknown = Core::instance()->countWithStatus(static_cast<int>(TrackStatus::Unknown));
    if (qEnvironmentVariableIsSet("BENCH_LOG")) {
        for (const Log *log : Core::instance()->logs()) {
            std::printf("log: %s\n", qPrintable(log->message()));
        }
    }
    delete worker;
    return times;
}

// Milliseconds from a stop sent while the files are being scanned to the end of the Worker thread.
double stopDuringScan(const QString &folder)
{
    Core::instance()->setMusicFolder(folder);
    Core::instance()->loadFiles();
    auto *worker = new Worker;
    QEventLoop loop;
    QElapsedTimer sinceStop;
    std::atomic<qint64> stopNs{-1};
    QObject::connect(worker, &Worker::message, &loop, [&](const QString &text) {
        if (text == QLatin1String("Scanning files")) {
            QTimer::singleShot(20, &loop, [&] {
                sinceStop.start();
                QMetaObject::invokeMethod(worker, &Worker::stop, Qt::QueuedConnection);
            });
        }
    });
    QObject::connect(
        worker->workerThread(), &QThread::finished, &loop, [&] { stopNs = sinceStop.nsecsElapsed(); },
        Qt::DirectConnection);
    QObject::connect(worker->workerThread(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    worker->start();
    loop.exec();
    delete worker;
    return double(stopNs.load()) / 1e6;
}

double tagReadLoop(const QStringList &paths)
{
    GenericFormat format;
    QElapsedTimer timer;
    timer.start();
    int read = 0;
    for (const QString &path : paths) {
        std::unique_ptr<Tags> tags(format.read(path));
        read += tags ? 1 : 0;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (read != paths.size()) {
        std::printf("warning: %d of %d files read\n", read, int(paths.size()));
    }
    return ms;
}

// Copies of one short clip, each with its own tags and its fingerprint filed in the "cp" cache.
QStringList makeFiles(const QString &root, const QString &clip, int count, int albums, const QString &prefix,
                      const QString &answers)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const int album = i % albums;
        // One folder: a collection whose first step would hold every file is not split into steps.
        const QString dir = root;
        QDir().mkpath(dir);
        const QString path = QStringLiteral("%1/%2.ogg").arg(dir).arg(i, 5, 10, QLatin1Char('0'));
        QFile::copy(clip, path);
        paths.append(path);
        const QString fingerprint = albums == count ? QStringLiteral("%1%2").arg(prefix).arg(i)
                                                    : QStringLiteral("%1%2").arg(prefix).arg(album);
        ChromaprintEntry::store(path, FileIdentity::of(path), fingerprint);
        const QString answerPath = QStringLiteral("%1/%2.json").arg(answers, fingerprint);
        if (!QFile::exists(answerPath)) {
            // Cold files share the first album, whose release lookup the warm runs have cached.
            writeFile(answerPath, answer(QStringLiteral("Song %1").arg(i), albums == count ? 0 : album));
        }
    }
    return paths;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int warmFiles = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int coldFiles = argc > 2 ? std::max(1, atoi(argv[2])) : 60;

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.ogg"));
    if (!makeSineClip(clip)) {
        std::printf("sox failed\n");
        return 1;
    }
    const QString answers = dir.filePath(QStringLiteral("answers"));
    QDir().mkpath(answers);

    const QString warmRoot = dir.filePath(QStringLiteral("warm"));
    const QString coldRoot = dir.filePath(QStringLiteral("cold"));
    const QStringList warm = makeFiles(warmRoot, clip, warmFiles, kAlbums, QStringLiteral("w"), answers);
    const QStringList cold = makeFiles(coldRoot, clip, coldFiles, coldFiles, QStringLiteral("c"), answers);

    AcoustIdStandIn acoustId(answers);
    acoustId.configure();
    // MusicBrainz release lookups get a small release; the other services are switched off.
    LoopbackServer services;
    for (int album = 0; album < kAlbums; ++album) {
        const QString id = QStringLiteral("f1000000-0000-4000-8000-%1").arg(album, 12, 10, QLatin1Char('0'));
        services.setRoute(
            QStringLiteral("/ws/2/release/") + id,
            LoopbackServer::Answer::text(
                200,
                QStringLiteral("<?xml version=\"1.0\"?><metadata><release id=\"%1\"><title>Album "
                               "%2</title></release></metadata>")
                    .arg(id)
                    .arg(album)
                    .toUtf8(),
                "application/xml"));
    }
    QSettings settings;
    for (const char *key : {"musicBrainzUrl", "lastFmUrl", "discogsUrl", "lyricsUrl"}) {
        settings.setValue(QLatin1String(key), services.url(QString()).toString());
    }
    settings.setValue(QStringLiteral("remoteCacheUrl"), QString());
    for (const char *key : {"albumart", "genre", "lyrics"}) {
        Option::forKey(QLatin1String(key))->setValue(false);
    }

    const RunTimes filling = runOnce(warmRoot);
    const int fillLookups = acoustId.lookupCount();
    const double readMs = tagReadLoop(warm);
    const RunTimes warmRun = runOnce(warmRoot);
    const int warmLookups = acoustId.lookupCount() - fillLookups;
    if (!didTheWork("filling", filling, warmFiles, fillLookups, true) ||
        !didTheWork("warm", warmRun, warmFiles, warmLookups, false)) {
        return 1;
    }
    const double ratio = warmRun.totalMs / readMs;
    std::printf("warm run, %d files: %.0f ms (scan %.0f, queues %.0f, clustering %.0f), %d lookups sent\n",
                warmFiles, warmRun.totalMs, warmRun.scanMs, warmRun.queuesMs, warmRun.clusterMs, warmLookups);
    std::printf("bare tag-read loop: %.0f ms; ratio %.2f (ceiling %.1f) %s\n", readMs, ratio, kWarmCeiling,
                ratio <= kWarmCeiling && warmRun.finished ? "ok" : "OVER");
    std::printf("(filling run: %.0f ms, %d lookups)\n", filling.totalMs, fillLookups);
    const double stopMs = stopDuringScan(warmRoot);
    std::printf("stop during the scan: thread ended %.1f ms after the stop (ceiling %.0f) %s\n", stopMs,
                kStopCeilingMs, stopMs >= 0 && stopMs <= kStopCeilingMs ? "ok" : "OVER");

    acoustId.server().clearLog();
    const RunTimes coldRun = runOnce(coldRoot);
    const int coldLookups = acoustId.lookupCount();
    if (!didTheWork("cold", coldRun, coldFiles, coldLookups, true)) {
        return 1;
    }
    const double floorMs = double(coldFiles) * kSpacingMs;
    const double coldRatio = coldRun.totalMs / floorMs;
    std::printf("cold run, %d files: %.0f ms (scan %.0f, queues %.0f, clustering %.0f), %d lookups\n",
                coldFiles, coldRun.totalMs, coldRun.scanMs, coldRun.queuesMs, coldRun.clusterMs, coldLookups);
    std::printf("floor %d x %d ms = %.0f ms; ratio %.3f (ceiling %.2f) %s\n", coldFiles, kSpacingMs, floorMs,
                coldRatio, kColdCeiling, coldRatio <= kColdCeiling && coldRun.finished ? "ok" : "OVER");
    return 0;
}
