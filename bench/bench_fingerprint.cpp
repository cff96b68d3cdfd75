// Fingerprints 50 generated three-minute files through the fingerprint queue, on its own thread,
// next to a bare loop of the same fpcalc runs, and then runs a pass that the "cp" cache answers.
// Runs in a temporary home, so that the cache it fills is its own.
//
// Usage: bench_fingerprint [files]

#include "http/localcache.h"
#include "model/tags.h"
#include "model/track.h"
#include "services/acoustid.h"
#include "services/chromaprintqueue.h"

#include "queuetiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Set when a run did not do the work it timed: its figure would mean nothing.
bool s_failed = false;

void fail(const char *what)
{
    std::printf("FAILED: %s\n", what);
    s_failed = true;
}

constexpr int kSeconds = 180;
constexpr double kRatioCeiling = 1.05;
constexpr double kCachedFloor = 5000;
constexpr int kCachedTracks = 50000;
constexpr int kRounds = 2;

bool makeFile(const QString &path, int index)
{
    // A different melody per file, so that fpcalc never meets the same audio twice.
    static const char *const notes[] = {"C3", "D3", "E3", "F3", "G3", "A3", "B3", "C4", "D4", "E4"};
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                              QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QString::number(kSeconds), QStringLiteral("pluck"),
                              QLatin1String(notes[index % 10]), QStringLiteral("tremolo"),
                              QString::number(2 + index / 10)}) == 0;
}

// The same program runs as the queue makes, without the queue.
double bareLoop(const QStringList &paths)
{
    const QString program = AcoustID::fingerprinterProgram();
    int good = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &path : paths) {
        QProcess process;
        process.setProgram(program);
        process.setArguments({QStringLiteral("--"), QFileInfo(path).absoluteFilePath()});
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QIODevice::ReadOnly);
        if (process.waitForFinished(AcoustID::kFingerprintTimeoutMs) &&
            AcoustID::parseOutput(process.readAllStandardOutput()).duration > 0) {
            ++good;
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (good != paths.size()) {
        std::fprintf(stderr, "bare loop fingerprinted %d of %lld files\n", good,
                     static_cast<long long>(paths.size()));
        fail("the bare loop did not fingerprint every file");
    }
    return ms;
}

// Milliseconds from the first enqueue to finished(), the queue on a thread of its own.
double runQueue(const std::vector<std::unique_ptr<Track>> &tracks)
{
    QThread thread;
    auto *queue = new ChromaprintQueue;
    queue->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, queue, &QObject::deleteLater);
    thread.start();
    int processed = 0;
    const double ms = timeQueue(queue, tracks, &processed);
    thread.quit();
    thread.wait();
    const auto fingerprinted =
        std::count_if(tracks.begin(), tracks.end(),
                      [](const std::unique_ptr<Track> &track) { return !track->fingerprint().isEmpty(); });
    if (processed != int(tracks.size()) || fingerprinted != int(tracks.size())) {
        std::fprintf(stderr, "queue processed %d of %d tracks, %d with a fingerprint\n", processed,
                     int(tracks.size()), int(fingerprinted));
        fail("the queue did not fingerprint every track");
    }
    return ms;
}

std::vector<std::unique_ptr<Track>> tracksFor(const QStringList &paths, int count)
{
    std::vector<std::unique_ptr<Track>> tracks;
    for (int i = 0; i < count; ++i) {
        auto track = std::make_unique<Track>();
        auto *tags = new Tags;
        tags->setPath(paths.at(i % paths.size()));
        tags->setLength(kSeconds);
        track->setTags(tags);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    if (AcoustID::fingerprinterProgram().isEmpty()) {
        std::fprintf(stderr, "fpcalc not found\n");
        return 1;
    }
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << dir.filePath(QStringLiteral("track %1.flac").arg(i, 2, 10, QLatin1Char('0')));
        if (!makeFile(paths.last(), i)) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }
    }
    const QString cacheDir = LocalCache::instance(QStringLiteral("cp"))->directory();

    // Alternating rounds, best of each, so that neither side profits from a warmer machine.
    double bare = 1e300;
    double queued = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        bare = std::min(bare, bareLoop(paths));
        QDir(cacheDir).removeRecursively();
        queued = std::min(queued, runQueue(tracksFor(paths, files)));
    }
    if (s_failed) {
        return 1;
    }
    const double ratio = queued / bare;
    std::printf("fingerprint queue, %d files of %d s: %.0f ms; bare fpcalc loop: %.0f ms; ratio %.3f "
                "(ceiling %.2f) %s\n",
                files, kSeconds, queued, bare, ratio, kRatioCeiling,
                ratio <= kRatioCeiling ? "ok" : "ABOVE CEILING");

    // Every file is in "cp" now.
    double cachedMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        cachedMs = std::min(cachedMs, runQueue(tracksFor(paths, kCachedTracks)));
    }
    if (s_failed) {
        return 1;
    }
    const double perSecond = kCachedTracks / (cachedMs / 1000.0);
    std::printf("cached pass, %d tracks: %.0f ms, %.0f tracks/s (floor %.0f) %s\n", kCachedTracks, cachedMs,
                perSecond, kCachedFloor, perSecond >= kCachedFloor ? "ok" : "BELOW FLOOR");
    return 0;
}
