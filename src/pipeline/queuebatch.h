#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class Queue;
class QTimer;

// Groups work queues behind one set of controls and one progress figure: objects go to the entry
// queues, stop(), pause() and resume() reach every queue, and a 100 ms timer publishes the mean of
// the queues' percentages weighted by their sizes, with an estimate of the seconds left.
class QueueBatch : public QObject
{
    Q_OBJECT

public:
    // Milliseconds on a steady clock; tests pass their own.
    using Clock = std::function<qint64()>;

    // The start time is taken here and the timer started.
    explicit QueueBatch(QObject *parent = nullptr, Clock clock = Clock());

    // The batch does not own its queues.
    void addQueue(Queue *queue);
    // A queue that receives the objects given to enqueue(); it is one of the batch's queues too.
    void addEntryQueue(Queue *queue);
    const QList<Queue *> &queues() const { return m_queues; }
    const QList<Queue *> &entryQueues() const { return m_entryQueues; }
    bool isTimerActive() const;

signals:
    void progress(int percent);
    void etaChanged(uint seconds);
    void message(const QString &text);
    void error(const QString &message);
    void finished();

public slots:
    void enqueue(QObject *object);
    void stop();
    void pause();
    void resume();
    void updateProgress();

private:
    qint64 now() const;

    QList<Queue *> m_queues;
    QList<Queue *> m_entryQueues;
    Clock m_clock;
    qint64 m_startTime;
    int m_lastProgress = -1;
    QTimer *m_timer;
};
