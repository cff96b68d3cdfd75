#include "pipeline/queue.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

void setNumberedObjectName(QObject *object, std::atomic<int> &counter)
{
    const int number = ++counter;
    object->setObjectName(QLatin1String(object->metaObject()->className()) + QString::number(number));
}

Queue::Queue(QObject *parent) : QObject(parent), m_takeTimer(new QTimer(this))
{
    // A zero-delay timer: the next take comes on a later turn of the event
    // loop, never nested inside processObject(). It keeps running while takes
    // follow one another and stops when one finds nothing to take, so that a
    // long run registers it once instead of once per object.
    m_takeTimer->setInterval(0);
    connect(m_takeTimer, &QTimer::timeout, this, &Queue::dequeue);
    connect(this, &Queue::processed, this, &Queue::objectDone, Qt::DirectConnection);
    connect(
        this, &Queue::error, this, [this](QObject *object, const QString &) { objectDone(object); },
        Qt::DirectConnection);
}

Queue::~Queue() = default;

bool Queue::runsInOwnThread() const
{
    return false;
}

void Queue::disableEnqueueing()
{
    bool drained;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inputEnabled = false;
        // Nothing waiting and nothing in work: done now, paused or not (a take
        // still to come finds the end reported). Otherwise the take that finds
        // the queue drained reports it.
        drained = m_pending.empty() && !m_hasInWork;
    }
    if (drained) {
        emitFinished();
    }
}

bool Queue::isInputEnabled() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_inputEnabled;
}

bool Queue::isBusy() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_busy;
}

int Queue::pendingCount() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pending.size());
}

int Queue::peak() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_peak;
}

int Queue::percent() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_percent;
}

bool Queue::hasObjectInWork() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_hasInWork;
}

bool Queue::isIdle() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return (m_percent == 0 || m_percent >= 100) && m_pending.empty() && !m_busy && !m_hasInWork;
}

bool Queue::isPendingLocked(QObject *object) const
{
    if (m_pendingCounts.find(object) == m_pendingCounts.end()) {
        return false;
    }
    // Rare: only a live entry makes it a duplicate, not a deleted object whose
    // address has been given to this one.
    for (const PendingEntry &entry : m_pending) {
        if (entry.object == object && entry.guard) {
            return true;
        }
    }
    return false;
}

void Queue::enqueue(QObject *object)
{
    bool closed = false;
    bool duplicate = false;
    bool schedule = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_inputEnabled) {
            closed = true;
        } else {
            if (object) {
                if (isPendingLocked(object)) {
                    duplicate = true;
                } else {
                    m_pending.push_back({object, QPointer<QObject>(object)});
                    ++m_pendingCounts[object];
                    m_peak = std::max(m_peak, static_cast<int>(m_pending.size()));
                }
            }
            if (!m_busy) {
                m_busy = true;
                schedule = true;
            }
        }
    }
    if (closed) {
        qWarning().noquote() << objectName() << "Enqueueing is disabled!";
        return;
    }
    if (!object) {
        qWarning().noquote() << objectName() << "Enqueued object is null";
    } else if (duplicate) {
        qWarning().noquote() << objectName() << "Object already queued" << object;
    }
    if (schedule) {
        scheduleDequeue();
    }
}

void Queue::stop()
{
    m_stopping = true;
    bool inWork;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        inWork = m_hasInWork;
    }
    // With an object in work, its answer leads to the take that reports the end.
    if (!inWork) {
        QMetaObject::invokeMethod(this, &Queue::reallyStop, Qt::QueuedConnection);
    }
}

void Queue::reallyStop()
{
    emitFinished();
}

void Queue::pause()
{
    m_paused = true;
}

void Queue::resume()
{
    m_paused = false;
    scheduleDequeue();
}

void Queue::dequeue()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Objects answered at once (a cache hit, a step with nothing to do) are
    // taken one after another in this turn of the event loop, for a short
    // while: a turn for each costs more than most such objects. Each take is
    // still a call of its own, after the last one returned.
    constexpr int kTakesPerTurn = 32;
    constexpr qint64 kTurnNs = 1000000;
    QElapsedTimer turn;
    turn.start();
    for (int taken = 1; takeOne() && taken < kTakesPerTurn && turn.nsecsElapsed() < kTurnNs; ++taken) {
    }
}

bool Queue::takeOne()
{
    QObject *object = nullptr;
    int progressValue = -1;
    bool stopped = false;
    bool drainedAndClosed = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One object at a time: a take scheduled by resume() or enqueue() while
        // an object is out waits for that object's answer.
        if (m_hasInWork) {
            // Its answer starts the timer again.
            m_takeTimer->stop();
            return false;
        }
        if (m_stopping) {
            stopped = true;
        } else if (m_paused) {
            m_takeTimer->stop();
            return false;
        } else {
            object = takeLiveLocked();
            if (object) {
                const int waiting = static_cast<int>(m_pending.size()) + 1;
                const int percent = (m_peak - waiting) * 100 / m_peak;
                if (percent != m_percent) {
                    m_percent = percent;
                    if (percent <= 99) {
                        progressValue = percent;
                    }
                }
                m_busy = true;
                m_inWork = object;
                m_hasInWork = true;
            } else if (m_busy) {
                m_busy = false;
                m_percent = 100;
                progressValue = 100;
                drainedAndClosed = !m_inputEnabled;
            } else {
                m_takeTimer->stop();
                return false;
            }
        }
    }

    if (!object) {
        m_takeTimer->stop();
    }
    if (stopped) {
        emitFinished();
        return false;
    }
    if (progressValue >= 0) {
        emit progress(progressValue);
    }
    if (!object) {
        if (drainedAndClosed) {
            emitFinished();
        }
        return false;
    }
    processObject(object);
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_hasInWork && !m_stopping && !m_paused;
}

void Queue::refuseObject(const char *function, QObject *object)
{
    qWarning().noquote() << function << "Cannot cast" << object->objectName() << "to"
                         << object->metaObject()->className();
    emit error(object, QString());
}

QObject *Queue::takeLiveLocked()
{
    while (!m_pending.empty()) {
        const PendingEntry entry = std::move(m_pending.front());
        m_pending.pop_front();
        auto count = m_pendingCounts.find(entry.object);
        if (--count->second == 0) {
            m_pendingCounts.erase(count);
        }
        // Read once: the guard may go null at any moment on another thread.
        if (QObject *object = entry.guard.data()) {
            return object;
        }
        // Deleted while it waited: dropped, never handed on.
    }
    return nullptr;
}

void Queue::objectDone(QObject *object)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, object] { objectDone(object); }, Qt::QueuedConnection);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Reply handlers answer with null once the item was deleted while its
        // request was out, or with the address it had: either ends the item in
        // work, or the queue would wait for good.
        if (!m_hasInWork || (object && m_inWork != object)) {
            lock.unlock();
            qWarning().noquote() << objectName() << "Answer for an object that is not in work" << object;
            return;
        }
        m_inWork = nullptr;
        m_hasInWork = false;
    }
    scheduleDequeue();
}

void Queue::scheduleDequeue()
{
    if (QThread::currentThread() == thread()) {
        if (!m_takeTimer->isActive()) {
            m_takeTimer->start();
        }
    } else {
        QMetaObject::invokeMethod(this, &Queue::dequeue, Qt::QueuedConnection);
    }
}

void Queue::emitFinished()
{
    if (!m_finishedEmitted.exchange(true)) {
        emit finished();
    }
}
