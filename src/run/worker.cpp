#include "run/worker.h"

#include "model/appconstants.h"
#include "model/fix.h"
#include "model/log.h"
#include "model/ondisk/leftovers.h"
#include "model/settingsreader.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "pipeline/scoring.h"
#include "pipeline/tagscanner.h"
#include "platform/extra.h"
#include "run/clusterer.h"
#include "run/queuerelay.h"
#include "run/runhandback.h"
#include "services/acoustidqueue.h"
#include "services/albumartqueue.h"
#include "services/artistlookupqueue.h"
#include "services/chromaprintqueue.h"
#include "services/discogsalbumqueue.h"
#include "services/lastfmalbumqueue.h"
#include "services/lyricsqueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

namespace {

std::atomic<int> s_counter{0};

} // namespace

Worker::Worker(QObject *parent)
    : QObject(parent), m_clock([] { return uint(QDateTime::currentSecsSinceEpoch()); })
{
    setNumberedObjectName(this, s_counter);
    // Direct: runs on the Worker thread after its event loop has ended, when
    // nothing of the run is left on its stack. Made first, so that it runs
    // before any listener to the thread's end hears of it.
    connect(&m_thread, &QThread::finished, this, &Worker::endRun, Qt::DirectConnection);
}

Worker::~Worker()
{
    // Normally the run has ended; a Worker deleted in the middle of a run must
    // not leave its threads behind, nor one at the moment its run completes
    // go while the hand-back still runs on its thread.
    if (m_thread.isRunning()) {
        m_stopped = true;
        if (m_chromaprintQueue) {
            m_chromaprintQueue->abandonWork();
        }
        m_thread.quit();
    }
    waitForEnd();
    if (m_chromaprintThread) {
        m_chromaprintThread->quit();
        m_chromaprintThread->wait();
    }
    allowSleep();
}

void Worker::waitForEnd()
{
    Q_ASSERT(QThread::currentThread() != &m_thread);
    {
        std::unique_lock<std::mutex> lock(m_endMutex);
        m_endCondition.wait(lock, [this] { return !m_threadStarted || m_runEnded; });
    }
    // Only Qt's own bookkeeping of the thread's end is left to wait for.
    m_thread.wait();
}

QList<Queue *> Worker::queues() const
{
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    // A list of its own, not a shared copy whose block the Worker thread may change.
    QList<Queue *> copy;
    copy.reserve(m_queues.size());
    for (Queue *queue : m_queues) {
        copy.append(queue);
    }
    return copy;
}

int Worker::weightedProgress(const std::vector<std::pair<int, int>> &peaksAndPercents)
{
    return RunProgress::weightedProgress(peaksAndPercents);
}

bool Worker::estimate(uint elapsed, int progress, uint *seconds)
{
    return RunProgress::estimate(elapsed, progress, seconds);
}

void Worker::start()
{
    if (m_started || m_stopped) {
        return;
    }
    m_started = true;
    m_homeThread = QThread::currentThread();
    m_progress.start(now());
    // Asked before the thread starts: a run that ends at once must find the
    // request already made, so that its withdrawal pairs with it.
    keepAwake();
    if (!m_thread.isRunning()) {
        m_thread.setObjectName(QStringLiteral("Worker thread"));
        connect(&m_thread, &QThread::started, this, &Worker::startScanner, Qt::QueuedConnection);
        // Paired with the end in endRun(), which runs whenever the thread ends.
        Core::instance()->beginRun();
        moveToThread(&m_thread);
        {
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_threadStarted = true;
        }
        m_thread.start(QThread::InheritPriority);
        if (!m_thread.isRunning() && !m_thread.isFinished()) {
            // The thread could not be made: no end of a run will ever come.
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_threadStarted = false;
        }
    }
}

void Worker::startScanner()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped) {
        return;
    }
    if (!m_settingsScope) {
        // Options and service settings are read per track; without it each read looks at the
        // settings files on disk.
        m_settingsScope = std::make_unique<SettingsReader::ThreadScope>();
    }
    setup();
    if (m_scanner) {
        return;
    }
    emit message(tr("Scanning files"));
    Core::instance()->clear();
    log(tr("Started"), LogLevel::info());
    for (const QString &note : Core::instance()->takeMoveNotes()) {
        log(note, LogLevel::info());
    }
    for (const QString &warning : Core::instance()->takeMoveWarnings()) {
        log(warning, LogLevel::warning());
    }
    // Before any file is read: an interrupted write puts its old bytes back.
    for (const Leftovers::Note &note : Leftovers::recoverAtRunStart(Core::instance()->leftovers())) {
        log(note.message, note.level);
    }
    const QList<SkippedFile> skipped = Core::instance()->skippedFiles();
    for (const SkippedFile &file : skipped) {
        log(tr("Skipped %1: %2").arg(file.path, file.reason), LogLevel::warning());
    }
    const int unnamed = Core::instance()->skippedFileCount() - skipped.size();
    if (unnamed > 0) {
        log(tr("Skipped %n more file(s)", nullptr, unnamed), LogLevel::warning());
    }
    m_scanner = new TagScanner(this);
    connect(m_scanner.data(), &TagScanner::finished, this, &Worker::scanFinished, Qt::QueuedConnection);
    connect(m_scanner.data(), &TagScanner::trackAdded, this, &Worker::addTrack, Qt::QueuedConnection);
    m_scanner->start();
    m_progressTimer->start();
}

void Worker::setup()
{
    if (m_setUp) {
        return;
    }
    m_setUp = true;
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(500);
    connect(m_progressTimer, &QTimer::timeout, this, &Worker::updateProgress);

    m_dispatch.watchOptions(this);

    m_chromaprintQueue = new ChromaprintQueue;
    addQueue(m_chromaprintQueue);
    m_trackQueues.append(m_chromaprintQueue);

    m_acoustIdQueue = new AcoustIDQueue;
    addQueue(m_acoustIdQueue);
    relay(m_chromaprintQueue, [this](QObject *object) { m_acoustIdQueue->enqueue(object); });
    relay(m_acoustIdQueue, [this](QObject *object) { acoustIdProcessed(object); });

    m_lastFmAlbumQueue = new LastFmAlbumQueue;
    addQueue(m_lastFmAlbumQueue);

    m_albumArtQueue = new AlbumArtQueue;
    addQueue(m_albumArtQueue);
    relay(m_lastFmAlbumQueue, [this](QObject *object) { m_albumArtQueue->enqueue(object); });

    m_discogsAlbumQueue = new DiscogsAlbumQueue;
    addQueue(m_discogsAlbumQueue);

    auto *artistLookupQueue = new ArtistLookupQueue;
    addQueue(artistLookupQueue);

    auto *lyricsQueue = new LyricsQueue;
    addQueue(lyricsQueue);
    m_dispatch.setQueues(m_lastFmAlbumQueue, m_discogsAlbumQueue, artistLookupQueue, lyricsQueue);

    emit started();
}

void Worker::addQueue(Queue *queue)
{
    {
        std::lock_guard<std::mutex> lock(m_queuesMutex);
        m_queues.append(queue);
    }
    if (queue->runsInOwnThread()) {
        m_chromaprintThread = new QThread(this);
        m_chromaprintThread->setObjectName(queue->objectName() + QStringLiteral(" thread"));
        queue->moveToThread(m_chromaprintThread);
        // Deleted on its own thread as that thread finishes; the flag is that
        // thread's last word, read after the join.
        connect(
            m_chromaprintThread, &QThread::finished, queue,
            [this, queue] {
                m_chromaprintJoin.load(std::memory_order_acquire);
                delete queue;
                m_chromaprintDone.store(true, std::memory_order_release);
            },
            Qt::DirectConnection);
        m_chromaprintThread->start(QThread::InheritPriority);
        // Its errors cross threads: counted as work in flight until handled here.
        connect(
            queue, &Queue::error, this,
            [this](QObject *object, const QString &text) {
                ++m_inFlight;
                QPointer<QObject> guard(object);
                QMetaObject::invokeMethod(
                    this,
                    [this, guard, text] {
                        --m_inFlight;
                        handleQueueError(guard.data(), text);
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    } else {
        queue->setParent(this);
        connect(queue, &Queue::error, this, &Worker::handleQueueError);
        connect(queue, &Queue::warning, this, &Worker::handleQueueWarning);
    }
    // A queue at 100 has drained: perhaps the last of the run's work, though not before the scan
    // has ended (which checks then itself). Taken on the queue's thread, so that the drains during
    // the scan, one a track for a queue that keeps pace, post nothing.
    connect(
        queue, &Queue::progress, this,
        [this](int percent) {
            if (percent < 100 || !m_scanFinished.load(std::memory_order_acquire)) {
                return;
            }
            if (QThread::currentThread() == thread()) {
                scheduleCompletionCheck();
            } else {
                QMetaObject::invokeMethod(this, &Worker::scheduleCompletionCheck, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
}

void Worker::relay(Queue *from, std::function<void(QObject *)> deliver)
{
    // A child: it goes with the Worker, after every thread of the run has been joined.
    new QueueRelay(from, this, std::move(deliver), m_inFlight, m_stopped);
}

void Worker::addTrack(Track *track)
{
    if (!track) {
        return;
    }
    if (m_stopped) {
        // Still registered, so that Core owns it and the next run deletes it.
        Core::instance()->addTrack(track);
        return;
    }
    if (track->status() == int(TrackStatus::Unknown)) {
        track->setStatus(track->needsFixing() ? TrackStatus::NeedsFixing : TrackStatus::Unsure);
    }
    Core::instance()->addTrack(track);
    for (Queue *queue : qAsConst(m_trackQueues)) {
        if (track->status() != int(TrackStatus::Missing)) {
            queue->enqueue(track);
        }
    }
}

void Worker::scanFinished()
{
    m_scanner = nullptr;
    m_scanFinished.store(true, std::memory_order_release);
    if (m_stopped) {
        return;
    }
    emit message(tr("Working"));
    const int count = Core::instance()->tracks().size();
    log(tr("Found %n track(s)", nullptr, count), LogLevel::info());
    scheduleCompletionCheck();
}

void Worker::acoustIdProcessed(QObject *object)
{
    auto *track = qobject_cast<Track *>(object);
    if (!track || m_stopped) {
        return;
    }
    // Scoring is cheap: done in one go, without turning the event loop, so
    // that the next track's call never nests inside this one.
    if (track->candidates().size() > 1) {
        const QList<Fix *> candidates = track->candidates();
        for (Fix *candidate : candidates) {
            scoreFix(candidate);
        }
        sortFixesByScore(track->candidates());
    }
    if (!track->candidates().isEmpty()) {
        m_dispatch.dispatch(track->candidates().first());
    }
}

void Worker::lateFixesEnriched()
{
    m_enriching = false;
    m_lateFixes.settle();
    complete();
}

void Worker::handleQueueError(QObject *object, const QString &text)
{
    if (text.isEmpty() || m_stopped) {
        return;
    }
    // A cause shared by many tracks (a service down, a folder gone) is logged once and counted.
    if (m_outcomes.countError(text)) {
        log(text, LogLevel::error(), object);
    }
    emit error(text);
}

void Worker::handleQueueWarning(QObject *object, const QString &text)
{
    if (!text.isEmpty() && !m_stopped) {
        log(text, LogLevel::warning(), object);
    }
}

void Worker::summariseErrors()
{
    for (const QString &line : m_outcomes.repeatedErrors()) {
        log(line, LogLevel::error());
    }
    // Lookups not sent for want of a credential, said once per service where the user looks;
    // otherwise only the log and each track's details would tell.
    QList<RunOutcomes::KeyedService> unkeyed;
    if (m_acoustIdQueue && m_acoustIdQueue->lackedCredential()) {
        unkeyed << RunOutcomes::KeyedService::AcoustId;
    }
    if (m_lastFmAlbumQueue && m_lastFmAlbumQueue->lackedCredential()) {
        unkeyed << RunOutcomes::KeyedService::LastFm;
    }
    if (m_discogsAlbumQueue && m_discogsAlbumQueue->lackedCredential()) {
        unkeyed << RunOutcomes::KeyedService::Discogs;
    }
    // The tracks themselves, not the status lists, which follow on the GUI thread.
    const QStringList summary = RunOutcomes::summary(Core::instance()->tracks(), unkeyed);
    for (const QString &line : summary) {
        log(line, LogLevel::warning());
    }
    Core::instance()->setRunSummary(summary);
}

bool Worker::allIdle() const
{
    if (m_inFlight.load() != 0) {
        return false;
    }
    return std::all_of(m_queues.cbegin(), m_queues.cend(),
                       [](const Queue *queue) { return queue->isIdle(); });
}

int Worker::currentProgress() const
{
    return RunProgress::of(m_queues);
}

void Worker::scheduleCompletionCheck()
{
    if (m_completionCheckScheduled) {
        return;
    }
    m_completionCheckScheduled = true;
    QTimer::singleShot(0, this, &Worker::checkCompletion);
}

void Worker::checkCompletion()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_completionCheckScheduled = false;
    if (m_stopped || m_completed || (m_clusterer && !m_enriching) || !m_scanFinished) {
        return;
    }
    int m = currentProgress();
    if (m < 0) {
        m = 100;
    }
    // The same test as the tick's, without its wait for a whole second of run
    // time, which only holds back a run that is already over.
    if (m < 100 || !allIdle()) {
        return;
    }
    publish(m);
    if (m_enriching) {
        lateFixesEnriched();
    } else {
        runClusterer();
    }
}

void Worker::publish(int percent)
{
    emit progress(std::clamp(percent, 0, 100));
}

void Worker::updateProgress()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped || m_completed) {
        return;
    }
    int m = currentProgress();
    if (m < 0) {
        // No queue has received anything. Once the scan is over nothing ever
        // will (an empty folder, only Missing or unreadable files): the run
        // is complete as it stands.
        if (!m_scanFinished) {
            return;
        }
        m = 100;
    } else if (!m_progress.tick(m, [this](int mean) { publish(mean); })) {
        return;
    }

    const uint s = m_progress.elapsed(now());
    if (m_scanFinished && m >= 100 && s != 0) {
        if (allIdle()) {
            publish(m);
            if (!m_clusterer) {
                runClusterer();
            } else if (m_enriching) {
                lateFixesEnriched();
            }
            return;
        }
        m_progress.holdBack();
        return;
    }

    uint eta = 0;
    if (m_progress.nextEstimate(s, m, &eta)) {
        emit etaChanged(eta);
    }
}

void Worker::runClusterer()
{
    emit message(tr("Finishing"));
    m_clusterer = new Clusterer(this);
    connect(m_clusterer.data(), &Clusterer::progress, this, &Worker::publish);
    connect(m_clusterer.data(), &Clusterer::finished, this, &Worker::clustererFinished);
    connect(m_clusterer.data(), &Clusterer::error, this, &Worker::handleQueueError);
    m_clusterer->start();
}

void Worker::clustererFinished()
{
    if (m_stopped) {
        return;
    }
    emit message(tr("Finishing"));
    // The clusterer scores again with the whole run in view and may propose another candidate than
    // the one ranked first when AcoustID answered: its album and lyrics are fetched now.
    m_lateFixes.dispatch(Core::instance()->tracks(), [this](Fix *fix) { return m_dispatch.dispatch(fix); });
    if (m_lateFixes.isEmpty()) {
        complete();
        return;
    }
    // Completes once the queues have drained again.
    m_enriching = true;
    scheduleCompletionCheck();
}

void Worker::complete()
{
    if (m_completed || m_stopped) {
        return;
    }
    m_completed = true;
    if (m_progressTimer) {
        m_progressTimer->stop();
    }
    summariseErrors();
    log(tr("Finished"), LogLevel::info());
    allowSleep();
    joinFingerprintThread();
    // finished() follows from endRun(), once the run's objects are handed over.
    m_thread.quit();
}

void Worker::stop()
{
    if (m_stopped.exchange(true)) {
        return;
    }
    if (!m_started || m_ended || QThread::currentThread() != &m_thread) {
        // Never started, or the run has already ended: nothing runs any more.
        allowSleep();
        return;
    }
    for (Queue *queue : qAsConst(m_queues)) {
        queue->stop();
    }
    if (m_chromaprintQueue) {
        m_chromaprintQueue->abandonWork();
    }
    if (m_progressTimer) {
        m_progressTimer->stop();
    }
    if (m_scanner) {
        m_scanner->stop();
    }
    // Sets the flag that every pass checks after its turns, and stops the release lookups.
    if (m_clusterer) {
        m_clusterer->stop();
    }
    joinFingerprintThread();
    allowSleep();
    m_thread.quit();
}

void Worker::pause()
{
    if (m_paused || m_stopped || m_completed) {
        return;
    }
    m_paused = true;
    m_progress.pause(now());
    if (m_scanner) {
        QTimer::singleShot(0, m_scanner.data(), &TagScanner::pause);
    }
    for (Queue *queue : qAsConst(m_queues)) {
        queue->pause();
    }
    if (m_progressTimer) {
        m_progressTimer->stop();
    }
    emit message(tr("Paused"));
}

void Worker::resume()
{
    if (!m_paused || m_stopped || m_completed) {
        return;
    }
    m_progress.resume(now());
    m_paused = false;
    if (m_scanner) {
        QTimer::singleShot(0, m_scanner.data(), &TagScanner::resume);
    }
    for (Queue *queue : qAsConst(m_queues)) {
        queue->resume();
    }
    if (m_progressTimer) {
        m_progressTimer->start();
    }
    emit message(tr("Working"));
}

void Worker::log(const QString &text, const QString &level, QObject *object)
{
    Core::instance()->addLog(new Log(text, level, object));
}

void Worker::keepAwake()
{
    if (!m_awake.exchange(true)) {
        Extra::keepSystemAwake(tr("%1 is working").arg(AppConstants::name()));
    }
}

void Worker::allowSleep()
{
    if (m_awake.exchange(false)) {
        Extra::allowSystemSleep();
    }
}

void Worker::joinFingerprintThread()
{
    if (!m_chromaprintThread) {
        return;
    }
    m_chromaprintJoin.store(true, std::memory_order_release);
    m_chromaprintThread->quit();
    m_chromaprintThread->wait();
    m_chromaprintDone.load(std::memory_order_acquire);
    // The queue went with its thread.
    {
        std::lock_guard<std::mutex> lock(m_queuesMutex);
        m_queues.removeAll(m_chromaprintQueue);
    }
    m_trackQueues.removeAll(m_chromaprintQueue);
    m_chromaprintQueue = nullptr;
    delete m_chromaprintThread;
    m_chromaprintThread = nullptr;
}

void Worker::endRun()
{
    Q_ASSERT(QThread::currentThread() == &m_thread);
    joinFingerprintThread();
    m_settingsScope.reset();
    // Hand-overs and scanned tracks still posted to this Worker are taken in
    // now, so that none is left on a thread that no longer runs.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // A scan that did not end (a stop, or the Worker deleted mid-run) still has files being read
    // ahead for this thread: the reading ends here, and what it read goes, while the thread is
    // still there to own it.
    const QList<TagScanner *> scanners = findChildren<TagScanner *>();
    qDeleteAll(scanners);
    const QList<QTimer *> timers = findChildren<QTimer *>();
    for (QTimer *timer : timers) {
        timer->stop();
    }

    QThread *home = m_homeThread ? m_homeThread : QCoreApplication::instance()->thread();
    RunHandBack::toThread(home);

    m_ended = true;
    moveToThread(home);
    Core::instance()->endRun();
    if (m_completed && !m_stopped) {
        emit finished();
    }
    // The last this thread does with the Worker: from here it may be deleted.
    // Notified under the lock, so that the waiter cannot delete the condition
    // before the notification is through.
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_runEnded = true;
    m_endCondition.notify_all();
}
