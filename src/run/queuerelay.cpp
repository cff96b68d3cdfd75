// The hand-over of what one queue has processed to the next, on the run's own thread.

#include "run/queuerelay.h"

#include "pipeline/queue.h"

#include <QMetaObject>

#include <utility>

QueueRelay::QueueRelay(Queue *from, QObject *context, std::function<void(QObject *)> deliver,
                       std::atomic<int> &inFlight, const std::atomic<bool> &stopped)
    : m_context(context), m_deliver(std::move(deliver)), m_inFlight(inFlight), m_stopped(stopped)
{
    // Counted from the moment the object leaves `from` until it is delivered,
    // so that the completion test never sees an object between two queues as
    // finished work.
    QObject::connect(
        from, &Queue::processed, m_context,
        [this](QObject *object) {
            ++m_inFlight;
            bool post = false;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_waiting.emplace_back(object);
                post = !m_posted;
                m_posted = true;
            }
            if (post) {
                QMetaObject::invokeMethod(
                    m_context, [this] { deliverWaiting(); }, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
}

void QueueRelay::deliverWaiting()
{
    std::vector<QPointer<QObject>> waiting;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        waiting.swap(m_waiting);
        m_posted = false;
    }
    for (const QPointer<QObject> &guard : waiting) {
        --m_inFlight;
        if (guard && !m_stopped) {
            m_deliver(guard.data());
        }
    }
}
