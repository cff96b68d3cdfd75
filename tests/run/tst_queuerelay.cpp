// The hand-over between two queues: counted while it waits, delivered in order in one posted call,
// dropped once stopped, and gone with the relay.

#include "run/queuerelay.h"

#include "pipeline/queue.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Only its processed() signal is used.
class SourceQueue : public Queue
{
    Q_OBJECT

protected:
    void processObject(QObject *object) override { emit processed(object); }
};

struct Relayed
{
    SourceQueue from;
    QObject context;
    std::atomic<int> inFlight{0};
    std::atomic<bool> stopped{false};
    QList<QObject *> delivered;

    std::unique_ptr<QueueRelay> make()
    {
        return std::make_unique<QueueRelay>(
            &from, &context, [this](QObject *object) { delivered.append(object); }, inFlight, stopped);
    }
};

} // namespace

class TestQueueRelay : public QObject
{
    Q_OBJECT

private slots:
    void deliversInOrderOnceTheLoopTurns();
    void nothingDeliveredOnceStopped();
    void deletedObjectIsSkipped();
    void relayDeletedTakesNoMoreSignals();
};

void TestQueueRelay::deliversInOrderOnceTheLoopTurns()
{
    Relayed r;
    const auto relay = r.make();
    QObject a;
    QObject b;
    QObject c;
    emit r.from.processed(&a);
    emit r.from.processed(&b);
    emit r.from.processed(&c);
    // Still in flight until this thread's loop delivers them.
    QCOMPARE(r.inFlight.load(), 3);
    QVERIFY(r.delivered.isEmpty());
    QTRY_COMPARE(r.delivered.size(), 3);
    QCOMPARE(r.delivered, (QList<QObject *>{&a, &b, &c}));
    QCOMPARE(r.inFlight.load(), 0);
}

void TestQueueRelay::nothingDeliveredOnceStopped()
{
    Relayed r;
    const auto relay = r.make();
    QObject a;
    emit r.from.processed(&a);
    r.stopped = true;
    QTRY_COMPARE(r.inFlight.load(), 0);
    QVERIFY(r.delivered.isEmpty());
}

void TestQueueRelay::deletedObjectIsSkipped()
{
    Relayed r;
    const auto relay = r.make();
    QObject kept;
    auto *gone = new QObject;
    emit r.from.processed(gone);
    emit r.from.processed(&kept);
    delete gone;
    QTRY_COMPARE(r.inFlight.load(), 0);
    QCOMPARE(r.delivered, QList<QObject *>{&kept});
}

void TestQueueRelay::relayDeletedTakesNoMoreSignals()
{
    // The queue and the context outlive the relay: its connection must go with it.
    Relayed r;
    auto relay = r.make();
    relay.reset();
    QObject a;
    emit r.from.processed(&a);
    QCOMPARE(r.inFlight.load(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(r.delivered.isEmpty());
}

QTEST_GUILESS_MAIN(TestQueueRelay)
#include "tst_queuerelay.moc"
