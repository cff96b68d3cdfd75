#include "pipeline/queuebatch.h"

#include "pipeline/queue.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

std::atomic<int> s_holdCounter{0};

// Keeps the object it is given until the test answers it.
class HoldQueue : public Queue
{
    Q_OBJECT

public:
    HoldQueue() { setNumberedObjectName(this, s_holdCounter); }

    void release()
    {
        QObject *object = m_held;
        m_held = nullptr;
        QVERIFY(object);
        emit processed(object);
        // The next take comes on a later turn of the event loop.
        QTRY_VERIFY(m_held || isIdle());
    }

protected:
    void processObject(QObject *object) override { m_held = object; }

private:
    QObject *m_held = nullptr;
};

QList<int> ints(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy) {
        values.append(arguments.at(0).toInt());
    }
    return values;
}

} // namespace

class TestQueueBatch : public QObject
{
    Q_OBJECT

private slots:
    void controlsReachTheQueues();
    void weightedProgressAndEstimate();

private:
    // Fills a queue with `count` objects and lets it take the first.
    void fill(HoldQueue &queue, int count);

    std::vector<std::unique_ptr<QObject>> m_objects;
};

void TestQueueBatch::fill(HoldQueue &queue, int count)
{
    for (int i = 0; i < count; ++i) {
        m_objects.push_back(std::make_unique<QObject>());
        queue.enqueue(m_objects.back().get());
    }
    QTRY_VERIFY(queue.hasObjectInWork());
}

void TestQueueBatch::controlsReachTheQueues()
{
    HoldQueue first;
    HoldQueue second;
    HoldQueue later;
    QueueBatch batch;
    batch.addEntryQueue(&first);
    batch.addEntryQueue(&second);
    batch.addQueue(&later);
    QCOMPARE(batch.queues(), (QList<Queue *>{&first, &second, &later}));
    QCOMPARE(batch.entryQueues(), (QList<Queue *>{&first, &second}));
    QVERIFY(batch.isTimerActive());

    QObject object;
    batch.enqueue(&object);
    QCOMPARE(first.peak(), 1);
    QCOMPARE(second.peak(), 1);
    QCOMPARE(later.peak(), 0);

    batch.pause();
    QVERIFY(first.isPaused() && second.isPaused() && later.isPaused());
    batch.resume();
    QVERIFY(!first.isPaused() && !second.isPaused() && !later.isPaused());
    QSignalSpy laterFinished(&later, &Queue::finished);
    batch.stop();
    QVERIFY(first.isStopping() && second.isStopping() && later.isStopping());
    QTRY_COMPARE(laterFinished.count(), 1);
}

void TestQueueBatch::weightedProgressAndEstimate()
{
    // The batch's own timer ticks too: it sees the start time, which publishes nothing, so that only
    // the test's own calls see the time the test sets.
    qint64 now = 0;
    bool measuring = false;
    const auto clockFrom = [&now, &measuring](qint64 start) {
        return [&now, &measuring, start] { return measuring ? now : start; };
    };
    const auto tick = [&measuring](QueueBatch &target) {
        measuring = true;
        target.updateProgress();
        measuring = false;
    };
    HoldQueue big;
    HoldQueue small;
    QueueBatch batch(nullptr, clockFrom(0));
    batch.addEntryQueue(&big);
    batch.addQueue(&small);
    QSignalSpy progress(&batch, &QueueBatch::progress);
    QSignalSpy eta(&batch, &QueueBatch::etaChanged);
    QSignalSpy finished(&batch, &QueueBatch::finished);

    // No queue has received anything: nothing to publish.
    now = 5000;
    tick(batch);
    QVERIFY(progress.isEmpty());

    fill(big, 4);
    fill(small, 2);
    big.release(); // big at 25%
    QTRY_COMPARE(big.percent(), 25);

    // Within the first two seconds, nothing at all.
    QueueBatch early(nullptr, clockFrom(now));
    early.addQueue(&big);
    QSignalSpy earlyProgress(&early, &QueueBatch::progress);
    now += 2000;
    tick(early);
    QVERIFY(earlyProgress.isEmpty());
    now += 1;
    tick(early);
    QCOMPARE(ints(earlyProgress), QList<int>{25});

    // Peaks 4 and 2 at 25% and 0%: 100 / (6 / 2) / 2 = 16. No estimate before 31 s.
    now = 10000;
    tick(batch);
    QCOMPARE(ints(progress), QList<int>{16});
    QVERIFY(eta.isEmpty());
    // Unchanged: not published again.
    tick(batch);
    QCOMPARE(ints(progress), QList<int>{16});

    now = 40500; // 40 whole seconds: 40 * 100 / 16 - 40
    tick(batch);
    QCOMPARE(eta.count(), 1);
    QCOMPARE(eta.at(0).at(0).toUInt(), 210u);

    // Both drained: 100 with every queue idle ends the batch.
    big.release();
    big.release();
    big.release();
    small.release();
    small.release();
    QTRY_COMPARE(big.percent(), 100);
    QTRY_COMPARE(small.percent(), 100);

    // At 100 with an object still waiting somewhere: held, not finished.
    small.pause();
    m_objects.push_back(std::make_unique<QObject>());
    small.enqueue(m_objects.back().get());
    tick(batch);
    QCOMPARE(ints(progress), QList<int>{16});
    QVERIFY(finished.isEmpty());
    small.resume();
    QTRY_VERIFY(small.hasObjectInWork());
    // Peaks 4 and 2 at 100% and 50%: 500 / 3 / 2.
    tick(batch);
    QCOMPARE(ints(progress), (QList<int>{16, 83}));

    small.release();
    tick(batch);
    QCOMPARE(ints(progress), (QList<int>{16, 83, 100}));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!batch.isTimerActive());
}

QTEST_GUILESS_MAIN(TestQueueBatch)
#include "tst_queuebatch.moc"
