#pragma once

#include "run/fixdispatch.h"
#include "run/lateenrichment.h"
#include "run/runoutcomes.h"
#include "run/runprogress.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class AcoustIDQueue;
class AlbumArtQueue;
class ChromaprintQueue;
class Clusterer;
class DiscogsAlbumQueue;
class Fix;
class LastFmAlbumQueue;
class Queue;
namespace SettingsReader {
class ThreadScope;
}
class QTimer;
class TagScanner;
class Track;

// Runs one run on a thread of its own: scans the files, passes every track
// through the chain of queues, dispatches each identified track's best fix to
// the enrichment queues, publishes the weighted progress and an estimate of
// the time left, clusters once nothing is left in flight, and completes.
//
// Created without parent on the GUI thread; start() moves it to its thread.
// When the run completes or is stopped, the run's model objects and the Worker
// itself are handed back to the thread that started it, and the Worker's
// thread ends. Deleting it waits for that hand-back (waitForEnd()), so that
// it may be deleted at any moment from the thread that started it.
class Worker : public QObject
{
    Q_OBJECT

public:
    // Seconds since the epoch.
    using Clock = std::function<uint()>;

    explicit Worker(QObject *parent = nullptr);
    ~Worker() override;

    // For tests; set before start().
    void setClock(Clock clock) { m_clock = std::move(clock); }

    QThread *workerThread() { return &m_thread; }
    // Blocks until the run's end has been handed back to the starting thread
    // and the Worker thread is gone; at once for a Worker never started. Not
    // on the Worker thread. QThread::isFinished() is no such sign: it is true
    // while the thread's finished() slots, the hand-back among them, still run.
    Q_INVOKABLE void waitForEnd();
    // A copy, safe from any thread; the fingerprint queue leaves the list when
    // its thread ends.
    QList<Queue *> queues() const;
    bool isStopped() const { return m_stopped; }

    // The run's progress and the estimate of the time left, as RunProgress gives them.
    static int weightedProgress(const std::vector<std::pair<int, int>> &peaksAndPercents);
    static bool estimate(uint elapsed, int progress, uint *seconds);

signals:
    void started();
    void progress(int percent);
    void etaChanged(uint seconds);
    void message(const QString &message);
    void error(const QString &message);
    void finished();

public slots:
    void start();
    void stop();
    void pause();
    void resume();
    bool isPaused() const { return m_paused.load(); }
    void setup();
    void handleQueueError(QObject *object, const QString &message);
    void handleQueueWarning(QObject *object, const QString &text);
    // Before "Finished": the count of each repeated error, and what failed for the run as a whole.
    void summariseErrors();
    void updateProgress();
    void complete();
    void startScanner();
    void addTrack(Track *track);
    void scanFinished();
    void clustererFinished();
    void acoustIdProcessed(QObject *object);

private:
    void addQueue(Queue *queue);
    // Passes what `from` has processed on to `deliver` on this thread, counted
    // while the hand-over waits in the event queue. What arrives before the
    // next turn of this thread goes over in one posted call, in order.
    void relay(Queue *from, std::function<void(QObject *)> deliver);
    // The late fixes' answers are in: records compare again, then the run completes.
    void lateFixesEnriched();
    void runClusterer();
    bool allIdle() const;
    int currentProgress() const;
    // Runs the completion test as soon as the event loop turns, rather than at
    // the next tick: a warm run is over long before the tick comes.
    void scheduleCompletionCheck();
    void checkCompletion();
    void publish(int percent);
    void log(const QString &text, const QString &level, QObject *object = nullptr);
    void keepAwake();
    void allowSleep();
    // Ends the fingerprint thread and waits for it.
    void joinFingerprintThread();
    // Gives the run's model objects and this Worker back to the starting
    // thread, then lets the Worker thread end.
    void endRun();
    uint now() const { return m_clock(); }

    QThread m_thread;
    // The run's reads of the settings on its thread share one settings object.
    std::unique_ptr<SettingsReader::ThreadScope> m_settingsScope;
    QPointer<TagScanner> m_scanner;
    QPointer<Clusterer> m_clusterer;
    QList<Queue *> m_queues;
    // Guards m_queues for readers on other threads.
    mutable std::mutex m_queuesMutex;
    QList<Queue *> m_trackQueues;
    ChromaprintQueue *m_chromaprintQueue = nullptr;
    AcoustIDQueue *m_acoustIdQueue = nullptr;
    LastFmAlbumQueue *m_lastFmAlbumQueue = nullptr;
    AlbumArtQueue *m_albumArtQueue = nullptr;
    DiscogsAlbumQueue *m_discogsAlbumQueue = nullptr;
    QThread *m_chromaprintThread = nullptr;
    QTimer *m_progressTimer = nullptr;

    RunProgress m_progress;

    Clock m_clock;
    QThread *m_homeThread = nullptr;
    bool m_started = false;
    // Also read on the queues' threads.
    std::atomic<bool> m_scanFinished{false};
    bool m_setUp = false;
    bool m_completed = false;
    bool m_ended = false;
    bool m_completionCheckScheduled = false;
    // The clusterer has finished; the fixes it proposed are being enriched.
    bool m_enriching = false;
    LateEnrichment m_lateFixes;
    FixDispatch m_dispatch;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_awake{false};
    // The end of the run as the deleting side waits for it: set last by the
    // hand-back on the Worker thread (Qt's own wait is not seen by the thread
    // checker, and ends too early).
    std::mutex m_endMutex;
    std::condition_variable m_endCondition;
    bool m_threadStarted = false;
    bool m_runEnded = false;
    // The same for the fingerprint thread, both ways across its join.
    std::atomic<bool> m_chromaprintJoin{false};
    std::atomic<bool> m_chromaprintDone{false};
    // Hand-overs between queues posted but not yet delivered.
    std::atomic<int> m_inFlight{0};
    // Each error text of the run, logged once in first-seen order, and how often it came.
    RunOutcomes m_outcomes;
};
