/*
 * Tests Queue, which takes enqueued objects one at a time, hands each to processObject and waits
 * for a processed or error signal before taking the next. ProbeQueue answers each object as its
 * "answer" property says: at once, on a later event, held until the test releases it, or by
 * blocking its thread. It also records what it took and the most objects in work at one time. The
 * tests drive enqueue, pause, resume, stop and disableEnqueueing, then check the order taken, the
 * answers, progress against the peak, a single finished, duplicate, null and deleted objects, and
 * use from another thread. The kind queues check that typed subclasses pass their own type on and
 * answer anything else with an empty error.
 */
#include "pipeline/queue.h"

#include "model/album.h"
#include "model/fix.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "model/track.h"
#include "pipeline/albumqueue.h"
#include "pipeline/fixqueue.h"
#include "pipeline/trackqueue.h"

#include "objectthread.h"

#include <QtTest>

#include <QSemaphore>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// How the probe answers an object, read from its "answer" property.
enum Answer
{
    // Values are stored as ints in each object's "answer" property, so their order counts:
    // exactlyOnce cycles through the first four with i % 4.
    ProcessedNow,
    ErrorNow,
    ProcessedLater,
    ErrorLater,
    Hold,  // answered by the test through ProbeQueue::release()
    Block, // blocks the queue's thread until the test lets it go
};

// Shared by every ProbeQueue for setNumberedObjectName, so queues get numbered names that the
// expected warnings match as "ProbeQueue" followed by digits.
std::atomic<int> s_probeCounter{0};

class ProbeQueue : public Queue
{
    Q_OBJECT

public:
    explicit ProbeQueue(QObject *parent = nullptr) : Queue(parent)
    {
        setNumberedObjectName(this, s_probeCounter);
    }

    // Answers the object kept by Hold; QVERIFY fails the test and returns if nothing is held.
    // m_held is cleared before answering so that, if the answer leads straight to another Hold
    // object being taken, its pointer is not overwritten.
    void release(bool ok)
    {
        QObject *object = m_held;
        m_held = nullptr;
        QVERIFY(object);
        answer(object, ok);
    }

    // Answers the held object with another pointer, as a reply handler does
    // when the object went away while its request was out.
    void releaseAs(QObject *given, bool ok)
    {
        // The held object is dropped but the given pointer, which may be null or a freed address,
        // is what the queue receives as the answer.
        QVERIFY(m_held);
        m_held = nullptr;
        answer(given, ok);
    }

    // Only touched on the queue's thread while it runs.
    QList<QObject *> taken;
    // Highest value of m_inWork; the tests expect 1, which shows the queue never has two objects
    // out at once.
    int maxInWork = 0;
    // blockStarted tells the test that a Block object has started, blockRelease lets it finish,
    // and blockWaitTimedOut records whether the 10-second wait ran out.
    QSemaphore blockStarted;
    QSemaphore blockRelease;
    std::atomic<bool> blockWaitTimedOut{false};

protected:
    // Records every object handed over, in order, and counts it as in work until answer runs.
    void processObject(QObject *object) override
    {
        taken.append(object);
        ++m_inWork;
        maxInWork = qMax(maxInWork, m_inWork);
        switch (object->property("answer").toInt()) {
        case ProcessedNow:
            answer(object, true);
            break;
        case ErrorNow:
            answer(object, false);
            break;
        case ProcessedLater:
            // The answer comes on a later turn of the event loop of the queue's thread; with this
            // as the context object, the call is dropped if the queue is gone by then.
            QTimer::singleShot(0, this, [this, object] { answer(object, true); });
            break;
        case ErrorLater:
            QTimer::singleShot(0, this, [this, object] { answer(object, false); });
            break;
        case Hold:
            m_held = object;
            break;
        case Block:
            blockStarted.release();
            // Waits at most 10000 ms and then answers anyway, so a stuck test still ends; the flag
            // lets the test fail it afterwards.
            if (!blockRelease.tryAcquire(1, 10000)) {
                blockWaitTimedOut = true;
            }
            answer(object, true);
            break;
        }
    }

private:
    // m_inWork drops before the signal, so if the queue reacts to the emit by calling
    // processObject straight away, the new object is not counted as a second one in work.
    void answer(QObject *object, bool ok)
    {
        --m_inWork;
        if (ok) {
            emit processed(object);
        } else {
            // exactlyOnce checks that each error carries this text.
            emit error(object, QStringLiteral("failed"));
        }
    }

    int m_inWork = 0;
    QObject *m_held = nullptr;
};

std::atomic<int> s_namedCounter{0};

class NamedThing : public QObject
{
    Q_OBJECT

public:
    // The counter starts at 0 and is only used here, so numberedNames expects NamedThing1 and then
    // NamedThing2.
    NamedThing() { setNumberedObjectName(this, s_namedCounter); }
};

// The kind queues hand their own kind on and answer anything else with a
// silent error, so that the queue carries on.
class ProbeTrackQueue : public TrackQueue
{
    Q_OBJECT

public:
    // Records each object that reached the typed handler, which kindQueues compares with what was
    // processed.
    QList<QObject *> handled;

protected:
    void processTrack(Track *track) override
    {
        handled.append(track);
        emit processed(track);
    }
};

class ProbeAlbumQueue : public AlbumQueue
{
    Q_OBJECT

public:
    QList<QObject *> handled;

protected:
    void processAlbum(Album *album) override
    {
        handled.append(album);
        emit processed(album);
    }
};

class ProbeFixQueue : public FixQueue
{
    Q_OBJECT

public:
    QList<QObject *> handled;

protected:
    void processFix(Fix *fix) override
    {
        handled.append(fix);
        emit processed(fix);
    }
};

// Lets every queued take and answer run.
void settle()
{
    // A single round is not enough, because an answer posted with a zero timer or a queued take
    // can post more events; ten rounds are a fixed bound for the chains these tests build.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Reads the first argument of each emission as an int, as used for progress percentages.
QList<int> ints(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy) {
        values.append(arguments.at(0).toInt());
    }
    return values;
}

// Reads the first argument of each emission as an object pointer, as used for processed and error.
QList<QObject *> objects(const QSignalSpy &spy)
{
    QList<QObject *> values;
    for (const QList<QVariant> &arguments : spy) {
        values.append(arguments.at(0).value<QObject *>());
    }
    return values;
}

} // namespace

class TestQueue : public QObject
{
    Q_OBJECT

private slots:
    void exactlyOnce();
    void percentagesFromPeak();
    void lowerPercentagesAsTheListGrows();
    void neverUsedQueue();
    void duplicatesRefused();
    void objectInWorkAcceptedAgain();
    void deletedWhileWaiting();
    void addressOfDeletedObjectReused();
    void answerForDeletedObjectInWork_data();
    void answerForDeletedObjectInWork();
    void nullObject();
    void closedInput();
    void disableEnqueueing_data();
    void disableEnqueueing();
    void pauseHoldsTheNextTake();
    void answeredAtOnceLetsEventsIn();
    void pauseInAnAnswerHoldsTheNextTake();
    void resumeWithObjectInWorkTakesNothing();
    void stopWithObjectInWork();
    void stopWhenIdle();
    void stopWhilePausedWithPending();
    void blockingObjectDoesNotStallOtherThreads();
    void enqueueFromAnotherThread();
    void numberedNames();
    void kindQueues_data();
    void kindQueues();

private:
    std::vector<std::unique_ptr<QObject>> makeObjects(const QList<int> &answers);
};

// Names run item0, item1 and so on, taken from the list size before each push, so warnings and
// failures name the object.
std::vector<std::unique_ptr<QObject>> TestQueue::makeObjects(const QList<int> &answers)
{
    std::vector<std::unique_ptr<QObject>> list;
    for (int answer : answers) {
        auto object = std::make_unique<QObject>();
        object->setProperty("answer", answer);
        object->setObjectName(QStringLiteral("item%1").arg(list.size()));
        list.push_back(std::move(object));
    }
    return list;
}

// Forty objects cycle through processed and error, answered now and later, and each must be taken
// in order and answered exactly once.
void TestQueue::exactlyOnce()
{
    QList<int> answers;
    for (int i = 0; i < 40; ++i) {
        answers.append(i % 4); // processed and error, now and later
    }
    auto items = makeObjects(answers);

    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy finished(&queue, &Queue::finished);
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    queue.disableEnqueueing();
    // finished must not come from inside disableEnqueueing while objects are still waiting.
    QVERIFY(finished.isEmpty());
    QTRY_COMPARE(finished.count(), 1);
    // After more event rounds the count is still 1, so finished is emitted only once.
    settle();
    QCOMPARE(finished.count(), 1);

    QCOMPARE(queue.taken.size(), 40);
    QCOMPARE(queue.maxInWork, 1);
    QCOMPARE(processed.count() + errors.count(), 40);
    QList<QObject *> answered = objects(processed) + objects(errors);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(queue.taken.at(i), items[i].get());
        QCOMPARE(answered.count(items[i].get()), 1);
        const bool ok = answers.at(i) == ProcessedNow || answers.at(i) == ProcessedLater;
        QCOMPARE(objects(processed).contains(items[i].get()), ok);
    }
    for (const QList<QVariant> &arguments : errors) {
        QCOMPARE(arguments.at(1).toString(), QStringLiteral("failed"));
    }
    QCOMPARE(queue.percent(), 100);
    QVERIFY(queue.isIdle());
}

// Enqueuing four objects sets the peak to 4, and each answer, error or not, adds a quarter: 25,
// 50, 75, 100.
void TestQueue::percentagesFromPeak()
{
    auto items = makeObjects({ProcessedNow, ErrorNow, ProcessedLater, ErrorLater});
    ProbeQueue queue;
    QSignalSpy progress(&queue, &Queue::progress);
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    QCOMPARE(queue.peak(), 4);
    QTRY_COMPARE(ints(progress), (QList<int>{25, 50, 75, 100}));
    settle();
    QCOMPARE(ints(progress), (QList<int>{25, 50, 75, 100}));
    QCOMPARE(queue.peak(), 4);
    QCOMPARE(queue.percent(), 100);
    QVERIFY(queue.isIdle());
}

// While the second held object is in work, three more arrive and the peak becomes 3. The test then
// expects progress to go back to 0 and climb to 33, 66 and 100 (1/3 and 2/3 rounded down) as they
// are answered.
void TestQueue::lowerPercentagesAsTheListGrows()
{
    auto items = makeObjects({Hold, Hold, ProcessedNow, ProcessedNow, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy progress(&queue, &Queue::progress);
    queue.enqueue(items[0].get());
    queue.enqueue(items[1].get());
    settle();
    QCOMPARE(queue.taken.size(), 1);
    QVERIFY(progress.isEmpty()); // 0 per cent, unchanged
    queue.release(true);
    settle();
    QCOMPARE(queue.taken.size(), 2);
    QCOMPARE(ints(progress), QList<int>{50});

    for (int i = 2; i < 5; ++i) {
        queue.enqueue(items[i].get());
    }
    QCOMPARE(queue.peak(), 3);
    queue.release(true);
    settle();
    QCOMPARE(ints(progress), (QList<int>{50, 0, 33, 66, 100}));
    QCOMPARE(queue.peak(), 3);
}

void TestQueue::neverUsedQueue()
{
    ProbeQueue queue;
    QCOMPARE(queue.peak(), 0);
    QCOMPARE(queue.percent(), 0);
    QVERIFY(!queue.isBusy());
    QVERIFY(queue.isIdle());
    QVERIFY(!queue.runsInOwnThread());
}

// Pausing keeps the object pending, so the second enqueue meets it in the pending list, warns, and
// changes neither the count nor the peak.
void TestQueue::duplicatesRefused()
{
    auto items = makeObjects({ProcessedNow});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    queue.pause();
    queue.enqueue(items[0].get());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^ProbeQueue\\d+ Object already queued QObject")));
    queue.enqueue(items[0].get());
    QCOMPARE(queue.pendingCount(), 1);
    QCOMPARE(queue.peak(), 1);
    queue.resume();
    QTRY_COMPARE(processed.count(), 1);
    settle();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(queue.taken.size(), 1);
}

// The second answer is an error, so only one processed arrives even though the same object was
// handed over twice.
void TestQueue::objectInWorkAcceptedAgain()
{
    auto items = makeObjects({Hold});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    queue.enqueue(items[0].get());
    settle();
    QCOMPARE(queue.taken.size(), 1);
    // Taken is not pending: a retry of the same object is welcome.
    queue.enqueue(items[0].get());
    QCOMPARE(queue.pendingCount(), 1);
    queue.release(true);
    settle();
    QCOMPARE(queue.taken.size(), 2);
    queue.release(false);
    settle();
    QCOMPARE(processed.count(), 1);
    QVERIFY(queue.isIdle());
}

// Items 1 and 3 are deleted while pending. The test expects neither to be taken or answered, and
// progress to count only the two left: 50, then 100.
void TestQueue::deletedWhileWaiting()
{
    auto items = makeObjects({Hold, ProcessedNow, ErrorNow, ProcessedLater});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy progress(&queue, &Queue::progress);
    QSignalSpy finished(&queue, &Queue::finished);
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    settle();
    QCOMPARE(queue.taken.size(), 1);
    // Its owner deletes a waiting object: the queue must skip it, not use it.
    QObject *deleted = items[1].get();
    items[1].reset();
    items[3].reset();
    queue.disableEnqueueing();
    queue.release(true);
    QTRY_COMPARE(finished.count(), 1);
    settle();

    QCOMPARE(queue.taken, (QList<QObject *>{items[0].get(), items[2].get()}));
    QVERIFY(!objects(processed).contains(deleted));
    QCOMPARE(objects(processed), QList<QObject *>{items[0].get()});
    QCOMPARE(objects(errors), QList<QObject *>{items[2].get()});
    QCOMPARE(ints(progress), (QList<int>{50, 100}));
    QCOMPARE(queue.pendingCount(), 0);
    QVERIFY(queue.isIdle());
}

void TestQueue::answerForDeletedObjectInWork_data()
{
    QTest::addColumn<bool>("null");
    QTest::addColumn<bool>("ok");
    QTest::newRow("processed(null)") << true << true;
    QTest::newRow("error(null)") << true << false;
    QTest::newRow("processed(deleted address)") << false << true;
    QTest::newRow("error(deleted address)") << false << false;
}

// Whether the answer names null or the freed address of the held object, the queue must treat its
// object in work as answered and go on to the next one.
void TestQueue::answerForDeletedObjectInWork()
{
    QFETCH(bool, null);
    QFETCH(bool, ok);
    auto items = makeObjects({Hold, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(items[0].get());
    queue.enqueue(items[1].get());
    queue.disableEnqueueing();
    settle();
    QCOMPARE(queue.taken.size(), 1);
    QObject *deleted = items[0].get();
    items[0].reset();
    queue.releaseAs(null ? nullptr : deleted, ok);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(queue.taken.size(), 2);
    QCOMPARE(queue.taken.at(1), items[1].get());
    QVERIFY(queue.isIdle());
}

// This test only runs when the allocator hands the freed address straight back; otherwise it is
// skipped.
void TestQueue::addressOfDeletedObjectReused()
{
    auto items = makeObjects({ProcessedNow, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    queue.pause();
    queue.enqueue(items[0].get());
    queue.enqueue(items[1].get());
    QObject *stale = items[0].get();
    items[0].reset();
    auto fresh = std::make_unique<QObject>();
    if (fresh.get() != stale) {
        QSKIP("the allocator gave the new object another address");
    }
    // A new object at a deleted one's address is no duplicate.
    fresh->setProperty("answer", ProcessedNow);
    queue.enqueue(fresh.get());
    // The count is 3 because the deleted object's entry stays pending beside items[1] and the new
    // object until the queue skips it.
    QCOMPARE(queue.pendingCount(), 3);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^ProbeQueue\\d+ Object already queued QObject")));
    queue.enqueue(fresh.get());
    QCOMPARE(queue.pendingCount(), 3);
    queue.resume();
    QTRY_COMPARE(processed.count(), 2);
    settle();
    QCOMPARE(objects(processed), (QList<QObject *>{items[1].get(), fresh.get()}));
    QCOMPARE(queue.taken, (QList<QObject *>{items[1].get(), fresh.get()}));
}

// A null object is refused with a warning, yet the queue reports busy at once and then 100 per
// cent with a peak of 0. It still waits for disableEnqueueing before finishing.
void TestQueue::nullObject()
{
    ProbeQueue queue;
    QSignalSpy progress(&queue, &Queue::progress);
    QSignalSpy finished(&queue, &Queue::finished);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^ProbeQueue\\d+ Enqueued object is null$")));
    queue.enqueue(nullptr);
    QVERIFY(queue.isBusy());
    settle();
    QCOMPARE(ints(progress), QList<int>{100});
    QVERIFY(finished.isEmpty());
    QCOMPARE(queue.peak(), 0);
    QVERIFY(queue.taken.isEmpty());
    queue.disableEnqueueing();
    QCOMPARE(finished.count(), 1);
}

// Once enqueueing is disabled, a new object is refused with a warning: nothing is taken, no
// progress is reported and no second finished comes.
void TestQueue::closedInput()
{
    auto items = makeObjects({ProcessedNow});
    ProbeQueue queue;
    QSignalSpy progress(&queue, &Queue::progress);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.disableEnqueueing();
    QCOMPARE(finished.count(), 1);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^ProbeQueue\\d+ Enqueueing is disabled!$")));
    queue.enqueue(items[0].get());
    settle();
    QCOMPARE(queue.pendingCount(), 0);
    QVERIFY(!queue.isBusy());
    QVERIFY(queue.taken.isEmpty());
    QVERIFY(progress.isEmpty());
    QCOMPARE(finished.count(), 1);
}

// finished is expected at once only when nothing is pending or in work at the moment enqueueing is
// disabled.
void TestQueue::disableEnqueueing_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("finishedAtOnce");
    QTest::newRow("never used") << QStringLiteral("unused") << true;
    QTest::newRow("drained") << QStringLiteral("drained") << true;
    QTest::newRow("objects pending") << QStringLiteral("pending") << false;
    QTest::newRow("last object in work") << QStringLiteral("inWork") << false;
    QTest::newRow("drained while paused") << QStringLiteral("drainedPaused") << true;
}

void TestQueue::disableEnqueueing()
{
    QFETCH(QString, state);
    QFETCH(bool, finishedAtOnce);

    auto items = makeObjects({Hold, ProcessedNow, ProcessedLater});
    ProbeQueue queue;
    QSignalSpy finished(&queue, &Queue::finished);
    if (state == QLatin1String("drained")) {
        queue.enqueue(items[1].get());
        settle();
        QVERIFY(queue.isIdle());
    } else if (state == QLatin1String("pending")) {
        for (const auto &item : items) {
            queue.enqueue(item.get());
        }
        settle();
    } else if (state == QLatin1String("inWork")) {
        queue.enqueue(items[0].get());
        settle();
        QVERIFY(queue.hasObjectInWork());
    } else if (state == QLatin1String("drainedPaused")) {
        queue.enqueue(items[0].get());
        settle();
        queue.pause();
        queue.release(true);
        settle();
        QVERIFY(!queue.hasObjectInWork());
        QCOMPARE(queue.pendingCount(), 0);
    }

    queue.disableEnqueueing();
    // Checking both before and after settle tells an immediate finished from a late one, and shows
    // none arrives later in the immediate cases.
    QCOMPARE(finished.count(), finishedAtOnce ? 1 : 0);
    settle();
    QCOMPARE(finished.count(), finishedAtOnce ? 1 : 0);
    // In the pending and inWork cases the first object is held, and finished waits until it is
    // released.
    if (!finishedAtOnce) {
        queue.release(true);
        QTRY_COMPARE(finished.count(), 1);
    }
    // A resume and a stop after finishing must not produce a second finished.
    queue.resume();
    queue.stop();
    settle();
    QCOMPARE(finished.count(), 1);
}

// Pausing does not cancel the object in work, whose answer still arrives, but nothing more is
// taken and the queue is not idle while objects wait.
void TestQueue::pauseHoldsTheNextTake()
{
    auto items = makeObjects({Hold, ProcessedNow, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    settle();
    QCOMPARE(queue.taken.size(), 1);
    queue.pause();
    QVERIFY(queue.isPaused());
    queue.release(true); // the object in work completes normally
    settle();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(queue.taken.size(), 1);
    QCOMPARE(queue.pendingCount(), 2);
    QVERIFY(!queue.isIdle());

    queue.resume();
    QTRY_COMPARE(processed.count(), 3);
    QCOMPARE(queue.taken.size(), 3);
    QCOMPARE(queue.maxInWork, 1);
}

// Objects answered at once are taken several to a turn of the event loop, but
// other events still come in between, and a pause or a stop holds the next take.
void TestQueue::answeredAtOnceLetsEventsIn()
{
    // The zero timer is posted after all the enqueues, and it records how many objects had been
    // taken when it ran. Fewer than 1000 shows other events get in between takes.
    auto items = makeObjects(QVector<int>(1000, ProcessedNow).toList());
    ProbeQueue queue;
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    int takenAtEvent = -1;
    QTimer::singleShot(0, &queue, [&] { takenAtEvent = queue.taken.size(); });
    settle();
    QTRY_COMPARE(queue.taken.size(), 1000);
    QVERIFY(takenAtEvent >= 0);
    QVERIFY2(takenAtEvent < 1000, "the queue took every object before any other event");
}

// Pausing from inside the fifth processed handler must stop the queue before the sixth take, even
// within one turn of the event loop.
void TestQueue::pauseInAnAnswerHoldsTheNextTake()
{
    auto items = makeObjects(QVector<int>(10, ProcessedNow).toList());
    ProbeQueue queue;
    int answered = 0;
    connect(&queue, &Queue::processed, &queue, [&] {
        if (++answered == 5) {
            queue.pause();
        }
    });
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    settle();
    QCOMPARE(queue.taken.size(), 5);
    QCOMPARE(queue.pendingCount(), 5);
    queue.resume();
    QTRY_COMPARE(queue.taken.size(), 10);
}

void TestQueue::resumeWithObjectInWorkTakesNothing()
{
    auto items = makeObjects({Hold, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy progress(&queue, &Queue::progress);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(items[0].get());
    settle();
    queue.disableEnqueueing();

    // The only object is out: a resume must neither report the queue drained
    // nor finish it.
    queue.pause();
    queue.resume();
    settle();
    QVERIFY(progress.isEmpty());
    QVERIFY(finished.isEmpty());
    QVERIFY(queue.hasObjectInWork());
    QVERIFY(queue.isBusy());
    QVERIFY(!queue.isIdle());

    // An error answer also counts as done, giving 100 per cent and finished.
    queue.release(false);
    settle();
    QCOMPARE(ints(progress), QList<int>{100});
    QCOMPARE(finished.count(), 1);
    QVERIFY(queue.isIdle());
}

// After stop, finished waits for the object in work. A resume does not start taking again, and the
// two pending objects are never taken.
void TestQueue::stopWithObjectInWork()
{
    auto items = makeObjects({Hold, ProcessedNow, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy finished(&queue, &Queue::finished);
    for (const auto &item : items) {
        queue.enqueue(item.get());
    }
    settle();
    queue.stop();
    QVERIFY(queue.isStopping());
    settle();
    QVERIFY(finished.isEmpty());

    queue.resume();
    settle();
    QVERIFY(finished.isEmpty());
    QCOMPARE(queue.taken.size(), 1);

    queue.release(true);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(processed.count(), 1);
    queue.resume();
    queue.stop();
    settle();
    QCOMPARE(queue.taken.size(), 1);
    QCOMPARE(finished.count(), 1);
}

// stop only schedules finished for a later turn, and a second stop before then must not add
// another.
void TestQueue::stopWhenIdle()
{
    ProbeQueue queue;
    QSignalSpy finished(&queue, &Queue::finished);
    queue.stop();
    QVERIFY(finished.isEmpty()); // on the next turn of the event loop
    queue.stop();
    settle();
    QCOMPARE(finished.count(), 1);
}

// Stopping while paused with objects pending finishes without taking any of them.
void TestQueue::stopWhilePausedWithPending()
{
    auto items = makeObjects({ProcessedNow, ProcessedNow});
    ProbeQueue queue;
    QSignalSpy finished(&queue, &Queue::finished);
    queue.pause();
    queue.enqueue(items[0].get());
    queue.enqueue(items[1].get());
    settle();
    queue.stop();
    settle();
    QCOMPARE(finished.count(), 1);
    QVERIFY(queue.taken.isEmpty());
}

// Everything the test calls while the queue's thread is stuck inside processObject must return
// without waiting for it. The blocking object is no longer pending, so the count and peak are both
// 1.
void TestQueue::blockingObjectDoesNotStallOtherThreads()
{
    auto items = makeObjects({Block, ProcessedNow});
    auto *queue = new ProbeQueue;
    ObjectThread thread(queue);

    QList<QObject *> answered;
    // With this as the context object, the answers arrive in the test's thread through the event
    // loop, which QTRY_COMPARE runs.
    connect(queue, &Queue::processed, this, [&answered](QObject *object) { answered.append(object); });
    thread.start();

    queue->enqueue(items[0].get());
    QVERIFY(queue->blockStarted.tryAcquire(1, 10000));
    // The queue's thread is blocked inside the item's work now; none of these
    // may wait for it.
    queue->enqueue(items[1].get());
    QCOMPARE(queue->pendingCount(), 1);
    QCOMPARE(queue->peak(), 1);
    QVERIFY(queue->isBusy());
    QVERIFY(!queue->isIdle());
    queue->pause();
    queue->resume();
    queue->blockRelease.release();

    QTRY_COMPARE(answered.size(), 2);
    QVERIFY(!queue->blockWaitTimedOut);
    QCOMPARE(answered, (QList<QObject *>{items[0].get(), items[1].get()}));
    QVERIFY(thread.end());
}

// Enqueues from the test's thread while the queue works in its own. percent() is read after each
// enqueue to mix reads with the worker's updates, and the answers must come back in enqueue order.
void TestQueue::enqueueFromAnotherThread()
{
    QList<int> answers;
    for (int i = 0; i < 2000; ++i) {
        answers.append(i % 2 ? ProcessedNow : ErrorNow);
    }
    auto items = makeObjects(answers);

    auto *queue = new ProbeQueue;
    ObjectThread thread(queue);

    QList<QObject *> answered;
    int finished = 0;
    connect(queue, &Queue::processed, this, [&answered](QObject *object) { answered.append(object); });
    connect(queue, &Queue::error, this,
            [&answered](QObject *object, const QString &) { answered.append(object); });
    connect(queue, &Queue::finished, this, [&finished] { ++finished; });
    thread.start();

    for (const auto &item : items) {
        queue->enqueue(item.get());
        (void)queue->percent();
    }
    // disableEnqueueing is posted to run on the queue's thread rather than being called from here.
    QMetaObject::invokeMethod(
        queue, [queue] { queue->disableEnqueueing(); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 30000);
    QCOMPARE(answered.size(), 2000);
    for (int i = 0; i < 2000; ++i) {
        QCOMPARE(answered.at(i), items[i].get());
    }
    QVERIFY(thread.end());
}

void TestQueue::numberedNames()
{
    NamedThing first;
    NamedThing second;
    QCOMPARE(first.objectName(), QStringLiteral("NamedThing1"));
    QCOMPARE(second.objectName(), QStringLiteral("NamedThing2"));
}

void TestQueue::kindQueues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("track") << QStringLiteral("Track");
    QTest::newRow("album") << QStringLiteral("Album");
    QTest::newRow("fix") << QStringLiteral("Fix");
}

// The stranger goes first and must be answered with an error with empty text and a warning naming
// the kind's processObject. The matching object must then reach the typed handler and be
// processed.
void TestQueue::kindQueues()
{
    QFETCH(QString, kind);

    Track track;
    auto *fix = new Fix(&track);
    Album *album = Album::create(QStringLiteral("kind queue"));
    QObject stranger;
    stranger.setObjectName(QStringLiteral("stranger"));

    std::unique_ptr<Queue> queue;
    QList<QObject *> *handled = nullptr;
    QObject *right = nullptr;
    if (kind == QLatin1String("Track")) {
        auto *probe = new ProbeTrackQueue;
        handled = &probe->handled;
        queue.reset(probe);
        right = &track;
    } else if (kind == QLatin1String("Album")) {
        auto *probe = new ProbeAlbumQueue;
        handled = &probe->handled;
        queue.reset(probe);
        right = album;
    } else {
        auto *probe = new ProbeFixQueue;
        handled = &probe->handled;
        queue.reset(probe);
        right = fix;
    }

    QSignalSpy processed(queue.get(), &Queue::processed);
    QSignalSpy errors(queue.get(), &Queue::error);
    QSignalSpy finished(queue.get(), &Queue::finished);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("virtual void %1Queue::processObject(QObject*) "
                                                   "Cannot cast stranger to QObject")
                                        .arg(kind)));
    queue->enqueue(&stranger);
    queue->enqueue(right);
    queue->disableEnqueueing();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(*handled, QList<QObject *>{right});
    QCOMPARE(objects(processed), QList<QObject *>{right});
    QCOMPARE(objects(errors), QList<QObject *>{&stranger});
    QVERIFY(errors.at(0).at(1).toString().isEmpty());
    Album::deleteAll();
}

QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
