#pragma once

#include "pipeline/queue.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

// Enqueues every item, closes the queue and waits for finished(); gives the
// milliseconds from the first enqueue on and counts the items processed. The
// queue may live on a thread of its own.
template <class Items> double timeQueue(Queue *queue, const Items &items, int *processed)
{
    *processed = 0;
    QEventLoop loop;
    QObject::connect(
        queue, &Queue::processed, queue, [processed] { ++*processed; }, Qt::DirectConnection);
    QObject::connect(queue, &Queue::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    QElapsedTimer timer;
    timer.start();
    for (const auto &item : items) {
        queue->enqueue(item.get());
    }
    QMetaObject::invokeMethod(
        queue, [queue] { queue->disableEnqueueing(); }, Qt::QueuedConnection);
    loop.exec();
    return timer.nsecsElapsed() / 1e6;
}
