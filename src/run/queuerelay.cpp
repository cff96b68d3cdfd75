// The hand-over of what one queue has processed to the next, on the run's own thread.

#include "run/queuerelay.h"

#include "pipeline/queue.h"

#include <QMetaObject>

#include <utility>

QueueRelay::QueueRelay(Queue *from, QObject *context, std::function<void(QObject *)> deliver,
                       std::atomic<int> &inFlight, const std::atomic<bool> &stopped)
    : QObject(context), m_context(context), m_deliver(std::move(deliver)), m_inFlight(inFlight),
      m_stopped(stopped)
{
    // Counted from the moment the object leaves `from` until it is delivered,
    // so that the completion test never sees an object between two queues as
    // finished work. Tied to the relay, whose members it uses.
    connect(
        from, &Queue::processed, this,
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
                // Posted to the context, whose end of the run takes in what is still posted to it.
                QMetaObject::invokeMethod(
                    m_context,
                    [relay = QPointer<QueueRelay>(this)] {
                        if (relay) {
                            relay->deliverWaiting();
                        }
                    },
                    Qt::QueuedConnection);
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
