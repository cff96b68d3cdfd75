/*
 * Drives a batch of queues from one place. Entry queues receive new objects, and control calls
 * reach every queue. A 100 ms timer, started in the constructor, polls each queue's peak and
 * percent to publish one combined progress figure and an estimate of the time left. The timer
 * stops, with finished(), once the weighted mean reaches 100 and every queue stands at 0 or 100
 * percent with nothing waiting.
 */
#include "pipeline/queuebatch.h"

#include "pipeline/queue.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

qint64 steadyMilliseconds()
{
    // Started on first use, so without an injected clock, times count from the first call, which
    // the constructor's start time makes.
    static const QElapsedTimer s_clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return s_clock.elapsed();
}

} // namespace

QueueBatch::QueueBatch(QObject *parent, Clock clock)
    : QObject(parent), m_clock(std::move(clock)), m_startTime(now()), m_timer(new QTimer(this))
{
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &QueueBatch::updateProgress);
    m_timer->start();
}

qint64 QueueBatch::now() const
{
    return m_clock ? m_clock() : steadyMilliseconds();
}

void QueueBatch::addQueue(Queue *queue)
{
    if (queue && !m_queues.contains(queue)) {
        m_queues.append(queue);
    }
}

void QueueBatch::addEntryQueue(Queue *queue)
{
    addQueue(queue);
    if (queue && !m_entryQueues.contains(queue)) {
        m_entryQueues.append(queue);
    }
}

bool QueueBatch::isTimerActive() const
{
    return m_timer->isActive();
}

void QueueBatch::enqueue(QObject *object)
{
    for (Queue *queue : qAsConst(m_entryQueues)) {
        queue->enqueue(object);
    }
}

void QueueBatch::stop()
{
    for (Queue *queue : qAsConst(m_queues)) {
        queue->stop();
    }
}

void QueueBatch::pause()
{
    for (Queue *queue : qAsConst(m_queues)) {
        queue->pause();
    }
}

void QueueBatch::resume()
{
    for (Queue *queue : qAsConst(m_queues)) {
        queue->resume();
    }
}

void QueueBatch::updateProgress()
{
    const qint64 elapsedMs = now() - m_startTime;
    // The first figures of a batch say little about the rest.
    if (elapsedMs <= 2000) {
        return;
    }
    const uint seconds = uint(elapsedMs / 1000);

    uint n = 0;
    uint sum = 0;
    uint total = 0;
    for (const Queue *queue : qAsConst(m_queues)) {
        const int peak = queue->peak();
        if (peak > 0) {
            ++n;
            sum += uint(peak);
            total += uint(peak) * uint(queue->percent());
        }
    }
    if (n == 0) {
        return;
    }
    // sum / n is the mean peak; dividing total by it and then by n gives the peak-weighted mean.
    // Peaks 10 and 30 at 50 and 100 percent give a total of 3500 and a mean peak of 20, so 3500 /
    // 20 / 2 = 87.
    const uint mean = total / (sum / n) / n;

    if (mean >= 100) {
        bool allIdle = true;
        for (const Queue *queue : qAsConst(m_queues)) {
            const int percent = queue->percent();
            allIdle = allIdle && (percent == 0 || percent >= 100) && queue->pendingCount() == 0;
        }
        if (allIdle) {
            emit progress(int(mean));
            m_timer->stop();
            emit finished();
        } else {
            // Some queue has taken more since: the next figure below 100 is news again.
            m_lastProgress = 99;
        }
        return;
    }
    if (int(mean) != m_lastProgress) {
        m_lastProgress = int(mean);
        emit progress(int(mean));
    }
    if (mean >= 1 && seconds > 30) {
        // Scales the elapsed time by the share done: 60 s at 25 percent gives 60 * 100 / 25 - 60 =
        // 180 seconds left.
        emit etaChanged(seconds * 100 / mean - seconds);
    }
}
