#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

class QTimer;

// Names an object after its class and the next number of that class's counter
// (AcoustIDQueue1, AcoustIDQueue2, ...); the counters are never reset.
void setNumberedObjectName(QObject *object, std::atomic<int> &counter);

// The base of every work queue: hands its objects to processObject() one at a
// time on its own thread and reports a percentage measured against the
// largest number ever waiting. It does not own the objects: one deleted
// while it waits is skipped when its turn comes.
//
// enqueue(), stop(), pause(), resume() and the state getters may be called
// from any thread; everything else runs on the queue's thread.
class Queue : public QObject
{
    Q_OBJECT

public:
    explicit Queue(QObject *parent = nullptr);
    ~Queue() override;

    virtual bool runsInOwnThread() const;

    // Closes the input; emits finished() at once when the queue has nothing
    // left to do, otherwise when it has drained.
    void disableEnqueueing();

    bool isInputEnabled() const;
    bool isBusy() const;
    bool isPaused() const { return m_paused; }
    bool isStopping() const { return m_stopping; }
    // Counts waiting objects deleted since, until their turn drops them.
    int pendingCount() const;
    int peak() const;
    int percent() const;
    // True while processObject() has been given an object that has not yet
    // been answered with processed() or error().
    bool hasObjectInWork() const;
    // Nothing waiting, nothing in work, not busy, and the percentage at 0 or
    // at least 100.
    bool isIdle() const;

signals:
    void progress(int percent);
    void finished();
    void error(QObject *object, const QString &message);
    // Something passed over for the object that the run's log should name; no answer to it.
    void warning(QObject *object, const QString &message);
    void processed(QObject *object);

public slots:
    void enqueue(QObject *object);
    void stop();
    void pause();
    void resume();
    void dequeue();
    void reallyStop();

protected:
    // Must answer every object with exactly one processed(object) or
    // error(object, message), now or later; nothing else is taken until then.
    // Runs without any lock of the queue held.
    virtual void processObject(QObject *object) = 0;

    // For an object of a class the queue cannot handle: the "Cannot cast"
    // warning under the name of the refusing function, then a silent error so
    // that the queue goes on to the next object.
    void refuseObject(const char *function, QObject *object);

private:
    struct PendingEntry
    {
        QObject *object;
        QPointer<QObject> guard;
    };

    // One take of dequeue(): true when its object was answered at once and the next may follow.
    bool takeOne();
    bool isPendingLocked(QObject *object) const;
    // Takes the first waiting object that still exists; null when none is left.
    QObject *takeLiveLocked();
    void objectDone(QObject *object);
    void scheduleDequeue();
    void emitFinished();

    bool m_inputEnabled = true;
    bool m_busy = false;
    std::deque<PendingEntry> m_pending;
    // How often each address stands in m_pending, so that refusing duplicates
    // stays cheap on long queues. An address can stand twice when a waiting
    // object was deleted and a new one was made at the same place. A standard
    // map: QHash shrinks (rehashes) as a long queue drains.
    std::unordered_map<QObject *, int> m_pendingCounts;
    int m_peak = 0;
    int m_percent = 0;
    QObject *m_inWork = nullptr;
    bool m_hasInWork = false;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_finishedEmitted{false};
    // Guards the members above that are not atomic. Held only for the
    // bookkeeping, never across processObject() or an emitted signal, so that
    // an object that blocks this queue's thread never blocks a caller of
    // enqueue() or of a getter on another thread. A standard mutex, so that
    // ThreadSanitizer sees it.
    mutable std::mutex m_mutex;
    QTimer *m_takeTimer;
};
