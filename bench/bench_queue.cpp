// Pushes 100,000 trivial items through a work queue (on the caller's thread,
// and on a thread of its own fed from the caller's, as the fingerprint queue
// is), and scans the audio fixtures through the tag scanner next to a bare
// loop of Format::read over the same files.
//
// Usage: bench_queue

#include "model/formats/genericformat.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "pipeline/tagscanner.h"

#include "audiofixtures.h"
#include "queuetiming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The same 100,000 objects are pushed through the queue in every run.
constexpr int kItems = 100000;
// Printed beside the measured rates only; no run fails for falling below it.
constexpr double kItemsFloor = 300000;
// The fixture list is repeated 40 times, so N fixtures give 40N paths, duplicates included.
constexpr int kScanPasses = 40;
// Printed beside the bare/scanner ratio only, without changing the exit code.
constexpr double kScanRatioFloor = 0.9;
constexpr int kRuns = 5;
// Each figure is the best of its runs, 5 for the queue and 15 for each scan loop.
constexpr int kScanRuns = 15;

// Set when a run did not do the work it timed: its figure would mean nothing.
bool s_failed = false;

// Records the failure and returns, so the current batch of runs completes; main checks s_failed
// only after each batch.
void fail(const char *what)
{
    std::printf("FAILED: %s\n", what);
    s_failed = true;
}

// processObject does no work beyond emitting processed for the object it was given, so the time is
// the queue's own overhead.
class TrivialQueue : public Queue
{
    Q_OBJECT

public:
    using Queue::Queue;

protected:
    void processObject(QObject *object) override { emit processed(object); }
};

// Returns the smallest result; the 1e300 start is replaced by the first run.
double bestOf(int runs, const std::function<double()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        best = std::min(best, work());
    }
    return best;
}

// Milliseconds from the first enqueue to finished().
double runQueue(const std::vector<std::unique_ptr<QObject>> &items, bool ownThread)
{
    QThread thread;
    // With ownThread, the queue lives on its own thread and deleteLater on finished destroys it
    // there; otherwise it is deleted on this thread below.
    auto *queue = new TrivialQueue;
    if (ownThread) {
        queue->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, queue, &QObject::deleteLater);
        thread.start();
    }
    int processed = 0;
    // processed receives the item count that timeQueue reports.
    const double ms = timeQueue(queue, items, &processed);

    if (processed != kItems) {
        std::fprintf(stderr, "queue processed %d of %d items\n", processed, kItems);
        fail("the queue did not process every item");
    }
    // quit and wait must finish before the stack QThread is destroyed, since Qt aborts on
    // destroying a running thread; they also let deleteLater run.
    if (ownThread) {
        thread.quit();
        thread.wait();
    } else {
        delete queue;
    }
    return ms;
}

double runScanner(int expectedTracks)
{
    TagScanner scanner;
    int tracks = 0;
    QEventLoop loop;
    // Direct, so the lambda runs on whichever thread emits trackAdded; it deletes each track, so
    // the tracks do not pile up over 15 runs.
    QObject::connect(
        &scanner, &TagScanner::trackAdded, &scanner,
        [&tracks](Track *track) {
            ++tracks;
            delete track;
        },
        Qt::DirectConnection);
    // Queued, so the quit is posted to the loop and ends exec() even if finished is emitted before
    // exec() has started.
    QObject::connect(&scanner, &TagScanner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    QElapsedTimer timer;
    timer.start();
    scanner.start();
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (tracks != expectedTracks) {
        std::fprintf(stderr, "scanner gave %d of %d tracks\n", tracks, expectedTracks);
        fail("the scanner did not give every track");
    }
    return ms;
}

double runBareReads(const QStringList &paths)
{
    GenericFormat format;
    int read = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &path : paths) {
        // A null result is not counted, so a file that fails to read makes read fall short of
        // paths.size().
        if (Tags *tags = format.read(path)) {
            ++read;
            delete tags;
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (read != paths.size()) {
        std::fprintf(stderr, "bare loop read %d of %lld files\n", read, static_cast<long long>(paths.size()));
        fail("the bare loop did not read every file");
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    std::vector<std::unique_ptr<QObject>> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        items.push_back(std::make_unique<QObject>());
    }
    // Rates are kItems / (ms / 1000): 200 ms for 100,000 items prints 500,000 items/s.
    const double sameThreadMs = bestOf(kRuns, [&items] { return runQueue(items, false); });
    const double ownThreadMs = bestOf(kRuns, [&items] { return runQueue(items, true); });
    if (s_failed) {
        return 1;
    }
    std::printf("queue, same thread:  %9.0f items/s (%.1f ms for %d)   floor %.0f items/s\n",
                kItems / (sameThreadMs / 1000), sameThreadMs, kItems, kItemsFloor);
    std::printf("queue, own thread:   %9.0f items/s (%.1f ms for %d)   floor %.0f items/s\n",
                kItems / (ownThreadMs / 1000), ownThreadMs, kItems, kItemsFloor);

    if (!AudioFixtures::ensureMade()) {
        std::fprintf(stderr, "no audio fixtures: %s\n", qPrintable(AudioFixtures::errorString()));
        return 1;
    }
    QStringList once;
    for (const AudioFixture &fixture : AudioFixtures::all()) {
        const QString path = AudioFixtures::path(fixture.kind);
        // A fixture kind without a path is left out of the list.
        if (!path.isEmpty()) {
            once.append(path);
        }
    }
    QStringList paths;
    for (int pass = 0; pass < kScanPasses; ++pass) {
        paths += once;
    }

    QTemporaryDir dir;
    const QString listPath = dir.filePath(QStringLiteral("files.txt"));
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(listPath));
        return 1;
    }
    for (const QString &path : qAsConst(paths)) {
        // One UTF-8 path per line, in the order of paths.
        list.write(path.toUtf8() + '\n');
    }
    list.close();
    // runScanner expects paths.size() tracks, so the scanner is counted on giving one track for
    // each line of this list.
    Core::instance()->setFileList(listPath);
    Core::instance()->loadFiles();

    // Alternated, so that a busy moment of the machine weighs on both alike.
    double bareMs = 1e300;
    double scanMs = 1e300;
    // Each run times the bare loop, then the scanner, and each keeps its own minimum.
    for (int run = 0; run < kScanRuns; ++run) {
        bareMs = std::min(bareMs, runBareReads(paths));
        scanMs = std::min(scanMs, runScanner(paths.size()));
    }
    if (s_failed) {
        return 1;
    }
    std::printf("Format::read loop:   %9.1f ms for %lld files (%lld fixtures x %d)\n", bareMs,
                static_cast<long long>(paths.size()), static_cast<long long>(once.size()), kScanPasses);
    std::printf("TagScanner:          %9.1f ms for the same files\n", scanMs);
    // Above 1 means the scanner is faster; 100 ms bare against 110 ms scanned gives 0.909, just
    // above the 0.9 floor.
    std::printf("scanner speed ratio: %9.3f (bare time / scanner time)   floor %.2f\n", bareMs / scanMs,
                kScanRatioFloor);
    return 0;
}

#include "bench_queue.moc"
