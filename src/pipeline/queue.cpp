#include "pipeline/queue.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

void setNumberedObjectName(QObject *object, std::atomic<int> &counter)
{
    const int number = ++counter;
    object->setObjectName(QLatin1String(object->metaObject()->className()) + QString::number(number));
}

Queue::Queue(QObject *parent) : QObject(parent), m_takeTimer(new QTimer(this))
{
    // A zero-delay single shot: the next take comes on a later turn of the
    // event loop, never nested inside processObject(). A timer costs the event
    // loop less than a posted call, which counts at one take per object.
    m_takeTimer->setSingleShot(true);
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
        // While busy, the take that finds the queue drained reports the end.
        drained = !m_busy;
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
    return m_pending.size();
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
    return (m_percent == 0 || m_percent >= 100) && m_pending.isEmpty() && !m_busy && !m_hasInWork;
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
                if (m_pendingSet.contains(object)) {
                    duplicate = true;
                } else {
                    m_pending.append(object);
                    m_pendingSet.insert(object);
                    if (m_pending.size() > m_peak) {
                        m_peak = m_pending.size();
                    }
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

    QObject *object = nullptr;
    int progressValue = -1;
    bool stopped = false;
    bool drainedAndClosed = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One object at a time: a take scheduled by resume() or enqueue() while
        // an object is out waits for that object's answer.
        if (m_hasInWork) {
            return;
        }
        if (m_stopping) {
            stopped = true;
        } else if (m_paused) {
            return;
        } else if (!m_pending.isEmpty()) {
            const int waiting = m_pending.size();
            const int percent = (m_peak - waiting) * 100 / m_peak;
            if (percent != m_percent) {
                m_percent = percent;
                if (percent <= 99) {
                    progressValue = percent;
                }
            }
            m_busy = true;
            object = m_pending.takeFirst();
            m_pendingSet.remove(object);
            m_inWork = object;
            m_hasInWork = true;
        } else if (m_busy) {
            m_busy = false;
            m_percent = 100;
            progressValue = 100;
            drainedAndClosed = !m_inputEnabled;
        } else {
            return;
        }
    }

    if (stopped) {
        emitFinished();
        return;
    }
    if (progressValue >= 0) {
        emit progress(progressValue);
    }
    if (object) {
        processObject(object);
    } else if (drainedAndClosed) {
        emitFinished();
    }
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
        if (!m_hasInWork || m_inWork != object) {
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
        m_takeTimer->start();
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
