#pragma once

// The hand-over of what one queue has processed to the next, on the run's own thread.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class Queue;

// Passes what a queue has processed on to a delivery on the thread of a context object, counted
// as work in flight while the hand-over waits in the event queue. What arrives before the next
// turn of that thread goes over in one posted call, in order; nothing is delivered once stopped,
// nor once the relay is gone. A child of the context.
class QueueRelay : public QObject
{
    Q_OBJECT

public:
    // `inFlight` and `stopped` belong to the context, which outlives the relay.
    QueueRelay(Queue *from, QObject *context, std::function<void(QObject *)> deliver,
               std::atomic<int> &inFlight, const std::atomic<bool> &stopped);

private:
    void deliverWaiting();

    QObject *m_context;
    std::function<void(QObject *)> m_deliver;
    std::atomic<int> &m_inFlight;
    const std::atomic<bool> &m_stopped;
    std::mutex m_mutex;
    std::vector<QPointer<QObject>> m_waiting;
    bool m_posted = false;
};
