/*
 * Exercises the run page, WorkerView, with a fake worker in place of the real one: status and
 * time-left text, pause and resume, progress clamping, the step bar, and how runs are started,
 * abandoned, restarted and shut down. initTestCase() installs a factory so each start makes a
 * FakeWorker, which moves itself to its own thread and counts the slot calls the page makes on it.
 * Static counters and a guarded pointer to the newest worker let tests see each worker made and
 * deleted, and check that the page deleted it only after its thread ended. Host builds a shown
 * main window around a fresh page for each test.
 */
#include "app/startup.h"
#include "app/workerview.h"
#include "kit/icons.h"

#include "kit/messagebar.h"
#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/appconstants.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"

#include "testenvironment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <atomic>

// Stands in for the run's Worker: the same signals and slots, and like it,
// it moves itself to a thread of its own when started and ends it when stopped.
class FakeWorker : public QObject
{
    Q_OBJECT

public:
    // Counted across the whole run and never reset, so tests compare against a value read before
    // acting.
    static std::atomic<int> s_made;
    static std::atomic<int> s_deleted;
    // Newest worker made; it turns null when that worker is deleted.
    static QPointer<FakeWorker> s_last;

    FakeWorker()
    {
        ++s_made;
        s_last = this;
        // The thread's last word, read after the join: what it did to this
        // object is then seen by the thread checker, which QThread::wait() is not.
        connect(
            &m_thread, &QThread::finished, &m_thread,
            [this] { m_threadEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
    }
    // Ends and joins the thread before the members go, since destroying a running QThread aborts
    // the program; s_deleted rises first so tests can count deletions.
    ~FakeWorker() override
    {
        ++s_deleted;
        m_thread.quit();
        m_thread.wait();
        m_threadEnded.load(std::memory_order_acquire);
    }

    // Bumped by slots running on m_thread and read by tests on the main thread, hence atomic.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    QThread m_thread;
    std::atomic<bool> m_threadEnded{false};

signals:
    void progress(int percent);
    void etaChanged(uint eta);
    void message(const QString &message);
    void error(const QString &message);
    void finished();

public slots:
    void start()
    {
        ++starts;
        m_thread.setObjectName(QStringLiteral("Worker thread"));
        // After the move, queued calls from the page run on m_thread.
        moveToThread(&m_thread);
        m_thread.start();
    }
    void stop()
    {
        ++stops;
        // Long enough that a page which did not wait would delete it under the thread.
        QThread::msleep(50);
        // Once started, thread() is m_thread, so this ends the run's thread.
        thread()->quit();
    }
    // As the real one completes a run: finished() from its thread, then the thread ends.
    void complete()
    {
        emit finished();
        thread()->quit();
    }
    void pause() { ++pauses; }
    void resume() { ++resumes; }
    // Paused while more pauses than resumes have been received.
    bool isPaused() const { return pauses > resumes; }
};

std::atomic<int> FakeWorker::s_made{0};
std::atomic<int> FakeWorker::s_deleted{0};
QPointer<FakeWorker> FakeWorker::s_last;

namespace {

// One shown main window holding a new WorkerView and its tool bar; the window deletes the page
// when Host goes, which ends any run still going.
struct Host
{
    QMainWindow window;
    WorkerView *page = new WorkerView;

    Host()
    {
        window.setCentralWidget(page);
        window.addToolBar(page->toolBar());
        page->toolBar()->show();
        window.resize(640, 480);
        window.show();
        // Tells the page it is on screen; disappear() later cancels a pending start.
        page->appear();
    }

    // Finds a page action by its translated text; the first match, or null.
    QAction *action(const QString &text) const
    {
        for (QAction *candidate : page->findChildren<QAction *>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }
    QProgressBar *progressBar() const { return window.findChild<QProgressBar *>(); }
    MessageBar *stepBar() const { return page->findChild<MessageBar *>(); }
    PieChart *pie() const { return page->findChild<PieChart *>(); }

    // Returns the worker only when start() made exactly one new FakeWorker and its start slot ran
    // within 5 seconds; otherwise null, so one QVERIFY on the result covers both.
    FakeWorker *startRun()
    {
        const int before = FakeWorker::s_made;
        page->start();
        if (FakeWorker::s_made != before + 1) {
            return nullptr;
        }
        FakeWorker *worker = FakeWorker::s_last;
        return QTest::qWaitFor([worker] { return worker->starts == 1; }, 5000) ? worker : nullptr;
    }
};

// Delivers signals queued from the worker's thread, so the page has applied them before the
// checks.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// Adds a track with the given status to the shared Core; init() clears Core before each test.
Track *addTrack(int status)
{
    auto *track = new Track;
    track->setStatus(status);
    Core::instance()->addTrack(track);
    return track;
}

} // namespace

class TestWorkerView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void etaText_data();
    void etaText();
    void statusText_data();
    void statusText();
    void pauseLeavesOutTheRemainingTime();
    void escapeStopsTheRun();
    void progressIsClamped();
    void stepBar();
    void backAbandonsTheRun();
    void startAgainMakesANewWorker();
    void startDuringARunEndsIt();
    void delayedStartIsCancelled();
    void startWhileHiddenDoesNothing();
    void finishedRun();
    void shutdownWaitsForTheThread();
    void pieWaitsForItsAnimation();
    void title();
};

void TestWorkerView::initTestCase()
{
    // Every start on any page now makes a FakeWorker.
    WorkerView::setWorkerFactory([] { return new FakeWorker; });
    installPluralForms();
}

void TestWorkerView::init()
{
    // Core is a singleton, so its tracks and music folder are reset between tests.
    QSettings().clear();
    Core::instance()->clear();
    Core::instance()->setMusicFolder(QString());
}

void TestWorkerView::etaText_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    // Below 60 seconds reads as less than a minute. From 60, whole minutes are rounded down (119
    // gives 1 minute, 3599 gives 59), and from 3600 whole hours (7199 gives 1 hour).
    QTest::newRow("59") << 59u << WorkerView::tr("Less than one minute");
    QTest::newRow("60") << 60u << WorkerView::tr("1 minute");
    QTest::newRow("119") << 119u << WorkerView::tr("1 minute");
    QTest::newRow("120") << 120u << WorkerView::tr("%1 minutes").arg(2);
    QTest::newRow("3599") << 3599u << WorkerView::tr("%1 minutes").arg(59);
    QTest::newRow("3600") << 3600u << WorkerView::tr("1 hour");
    QTest::newRow("7199") << 7199u << WorkerView::tr("1 hour");
    QTest::newRow("7200") << 7200u << WorkerView::tr("%1 hours").arg(2);
}

void TestWorkerView::etaText()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    QCOMPARE(WorkerView::etaText(seconds), text);
}

void TestWorkerView::statusText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("eta");
    QTest::addColumn<QString>("expected");
    const QString complete42 = WorkerView::tr("%1% Complete").arg(42);
    // The text joins the message, ", ", the percent and " - " with the time left: 300 seconds
    // becomes 5 minutes. At 0 percent with no time, only the message shows, and with no message
    // the text still starts with the comma.
    QTest::newRow("all") << QStringLiteral("Working") << 42 << 300
                         << QStringLiteral("Working, ") + complete42 + QStringLiteral(" - ") +
                                WorkerView::tr("%1 minutes").arg(5);
    QTest::newRow("message-alone") << QStringLiteral("Scanning files") << 0 << -1
                                   << QStringLiteral("Scanning files");
    QTest::newRow("no-message") << QString() << 10 << -1
                                << QStringLiteral(", ") + WorkerView::tr("%1% Complete").arg(10);
}

void TestWorkerView::statusText()
{
    QFETCH(QString, message);
    QFETCH(int, percent);
    QFETCH(int, eta);
    QFETCH(QString, expected);
    Host host;
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    emit worker->message(message);
    emit worker->progress(percent);
    // A negative eta in a row means no time-left signal is sent.
    if (eta >= 0) {
        emit worker->etaChanged(uint(eta));
    }
    settle();
    QCOMPARE(host.page->statusText(), expected);
    // The first label on the page shows the same text.
    QCOMPARE(host.page->findChild<QLabel *>()->text(), expected);
    host.page->stop();
}

void TestWorkerView::pauseLeavesOutTheRemainingTime()
{
    Host host;
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    emit worker->message(QStringLiteral("Working"));
    emit worker->progress(42);
    emit worker->etaChanged(300);
    settle();
    QVERIFY(host.page->statusText().endsWith(WorkerView::tr("%1 minutes").arg(5)));

    QAction *pause = host.action(WorkerView::tr("Pause"));
    QVERIFY(pause);
    // The action reaches the worker through a queued call, so the count is awaited.
    pause->trigger();
    QTRY_COMPARE(worker->pauses.load(), 1);
    emit worker->message(QStringLiteral("Paused"));
    settle();
    // While paused, the time left is left out even though the last eta was 300.
    QCOMPARE(host.page->statusText(), QStringLiteral("Paused, ") + WorkerView::tr("%1% Complete").arg(42));
    // While paused the control offers to resume, with the play picture.
    QCOMPARE(pause->text(), WorkerView::tr("Resume"));
    QCOMPARE(pause->icon().pixmap(12).toImage(), iconByName(QStringLiteral("play")).pixmap(12).toImage());

    // Triggering again resumes and restores the pause picture.
    pause->trigger();
    QCOMPARE(pause->text(), WorkerView::tr("Pause"));
    QCOMPARE(pause->icon().pixmap(12).toImage(),
             iconByName(QStringLiteral("media-playback-pause")).pixmap(12).toImage());
    QTRY_COMPARE(worker->resumes.load(), 1);
    emit worker->message(QStringLiteral("Working"));
    // After resuming, a new eta brings the time left back.
    emit worker->etaChanged(300);
    settle();
    QVERIFY(host.page->statusText().endsWith(WorkerView::tr("%1 minutes").arg(5)));
    host.page->stop();
}

void TestWorkerView::progressIsClamped()
{
    Host host;
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    // Values above 100 show as 100 and below 0 as 0, in the bar and in the text alike.
    emit worker->progress(140);
    settle();
    QCOMPARE(host.progressBar()->value(), 100);
    QCOMPARE(host.page->statusText(), QStringLiteral(", ") + WorkerView::tr("%1% Complete").arg(100));
    emit worker->progress(-5);
    settle();
    QCOMPARE(host.progressBar()->value(), 0);
    host.page->stop();
}

void TestWorkerView::stepBar()
{
    QTemporaryDir music;
    QVERIFY(music.isValid());
    // 2500 files in 25 folders: 3 steps.
    for (int i = 0; i < 2500; ++i) {
        // Folders f00 to f24 hold 100 files each, t0000 to t2499.
        const QString folder = music.path() + QStringLiteral("/f%1").arg(i / 100, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/t%1.mp3").arg(i, 4, 10, QLatin1Char('0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    Host host;
    Core::instance()->setMusicFolder(music.path());
    Core::instance()->loadFiles();
    // The step count comes from Core's scan of the folder, not from the page.
    QCOMPARE(Core::instance()->stepsState().steps, 3);
    QVERIFY(host.startRun());
    QVERIFY(host.stepBar()->isVisible());
    QCOMPARE(
        host.stepBar()->message(),
        QStringLiteral("%1 will process 2500 tracks in 3 steps. Duplicates are looked for within each step.")
            .arg(AppConstants::name()));
    QVERIFY(!host.page->isContinuedStep());
    host.page->stop();

    // After one finished step, the next load is step 2 of 3 and the page treats it as continued.
    finishStep();
    Core::instance()->loadFiles();
    QCOMPARE(Core::instance()->stepsState().current, 2);
    QVERIFY(host.startRun());
    QCOMPARE(host.stepBar()->message(),
             QStringLiteral("Step 2 of 3. Duplicates are looked for within each step."));
    // Going back from a continued step leads to the start page.
    QVERIFY(host.page->isContinuedStep());
    host.page->stop();
    resetSteps();

    // A single folder of 100 files needs no steps, and the bar stays hidden.
    Core::instance()->setMusicFolder(music.path() + QStringLiteral("/f00"));
    Core::instance()->loadFiles();
    QCOMPARE(Core::instance()->stepsState().steps, 0);
    QVERIFY(host.startRun());
    QVERIFY(!host.stepBar()->isVisible());
    host.page->stop();
}

void TestWorkerView::escapeStopsTheRun()
{
    Host host;
    // Key events go to the active window, so the test waits until this one is active.
    QApplication::setActiveWindow(&host.window);
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    // Back and Pause are reached with Tab.
    QList<QAction *> reached;
    // Collects the actions of tool buttons that take Tab focus.
    for (QToolButton *button : host.page->toolBar()->findChildren<QToolButton *>()) {
        if (button->defaultAction() && button->focusPolicy() & Qt::TabFocus) {
            reached << button->defaultAction();
        }
    }
    QVERIFY(reached.contains(host.action(WorkerView::tr("Back"))));
    QVERIFY(reached.contains(host.action(WorkerView::tr("Pause"))));

    QSignalSpy stopped(host.page, &WorkerView::stopped);
    // Escape emits stopped() at once; the worker's stop is a queued call and is awaited.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Escape);
    QCOMPARE(stopped.count(), 1);
    QTRY_COMPARE(worker->stops.load(), 1);
}

void TestWorkerView::backAbandonsTheRun()
{
    Host host;
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    emit worker->progress(30);
    settle();
    // Pausing first shows that abandoning a paused run does not resume it.
    host.action(WorkerView::tr("Pause"))->trigger();
    QTRY_COMPARE(worker->pauses.load(), 1);

    QSignalSpy stopped(host.page, &WorkerView::stopped);
    QSignalSpy finished(host.page, &WorkerView::finished);
    host.action(WorkerView::tr("Back"))->trigger();
    QCOMPARE(stopped.count(), 1);
    QTRY_COMPARE(worker->stops.load(), 1);
    // Back unchecks Pause and clears the bar and the text.
    QVERIFY(!host.action(WorkerView::tr("Pause"))->isChecked());
    QCOMPARE(host.progressBar()->value(), 0);
    QVERIFY(host.page->statusText().isEmpty());

    // Nothing of the abandoned run reaches the page: no late finish, no resume.
    emit worker->finished();
    emit worker->progress(80);
    settle();
    // Short wait, so any late queued delivery would already have arrived.
    QTest::qWait(20);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(host.progressBar()->value(), 0);
    QCOMPARE(worker->resumes.load(), 0);
}

void TestWorkerView::startAgainMakesANewWorker()
{
    // One ready track gives the pie a slice to reset.
    addTrack(static_cast<int>(TrackStatus::ReadyToFix));
    Host host;
    QPointer<FakeWorker> first = host.startRun();
    QVERIFY(first);
    emit first->progress(50);
    settle();
    // Fills the pie from the first run, so the checks below show that a new start clears it.
    host.page->updatePie();
    host.page->stop();
    FakeWorker *second = host.startRun();
    QVERIFY(second);
    QVERIFY(second != first.data());
    // The first one went only after its thread had ended.
    QVERIFY(!first);
    // The new run starts from zero in both the bar and the pie.
    QCOMPARE(host.progressBar()->value(), 0);
    for (const PieSlice *slice : host.pie()->slices) {
        QCOMPARE(slice->value, 0);
    }
    host.page->stop();
}

void TestWorkerView::startDuringARunEndsIt()
{
    Host host;
    QPointer<FakeWorker> first = host.startRun();
    QVERIFY(first);
    // Waits until the first thread actually runs, so the second start has to end a live thread.
    QTRY_VERIFY(first->m_thread.isRunning());
    QSignalSpy finished(host.page, &WorkerView::finished);
    QPointer<FakeWorker> second = host.startRun();
    QVERIFY(second);
    // The first worker is already deleted by the time start() returns.
    QVERIFY(!first);
    emit second->progress(10);
    settle();
    // The page now follows the second worker.
    QCOMPARE(host.progressBar()->value(), 10);
    host.page->stop();
}

void TestWorkerView::delayedStartIsCancelled()
{
    Host host;
    const int made = FakeWorker::s_made;
    // A start scheduled in 50 ms is cancelled by Back, and 120 ms later still no worker has been
    // made.
    host.page->scheduleStart(50);
    QVERIFY(host.page->isStartPending());
    host.action(WorkerView::tr("Back"))->trigger();
    QVERIFY(!host.page->isStartPending());
    QTest::qWait(120);
    QCOMPARE(FakeWorker::s_made.load(), made);

    host.page->scheduleStart(50);
    // Disappearing cancels a pending start too.
    host.page->disappear();
    QTest::qWait(120);
    QCOMPARE(FakeWorker::s_made.load(), made);
}

void TestWorkerView::startWhileHiddenDoesNothing()
{
    Host host;
    const int made = FakeWorker::s_made;
    // With the window hidden, start() makes no worker.
    host.window.hide();
    host.page->start();
    QCOMPARE(FakeWorker::s_made.load(), made);
    // Stopping before any Worker exists is safe.
    QSignalSpy stopped(host.page, &WorkerView::stopped);
    host.page->stop();
    QCOMPARE(stopped.count(), 1);
}

void TestWorkerView::finishedRun()
{
    Host host;
    FakeWorker *worker = host.startRun();
    QVERIFY(worker);
    emit worker->message(QStringLiteral("Finishing"));
    emit worker->progress(99);
    QSignalSpy finished(host.page, &WorkerView::finished);
    // Queued, so complete() runs on the worker's thread as a real finish would.
    QMetaObject::invokeMethod(worker, &FakeWorker::complete, Qt::QueuedConnection);
    QTRY_COMPARE(finished.count(), 1);
    // A finished run clears the bar and text and leaves the page not running, without resuming the
    // worker.
    QCOMPARE(host.progressBar()->value(), 0);
    QVERIFY(host.page->statusText().isEmpty());
    QVERIFY(!host.page->isRunning());
    QCOMPARE(worker->resumes.load(), 0);
}

void TestWorkerView::shutdownWaitsForTheThread()
{
    const int deleted = FakeWorker::s_deleted;
    QPointer<FakeWorker> worker;
    {
        Host host;
        worker = host.startRun();
        QVERIFY(worker);
        QTRY_VERIFY(worker->m_thread.isRunning());
        // shutdown() returns only after the worker has been deleted, which its destructor does
        // after joining the thread.
        host.page->shutdown();
        QVERIFY(!worker);
        QCOMPARE(FakeWorker::s_deleted.load(), deleted + 1);
    }
    // A page closed during a run stops it the same way.
    {
        Host host;
        worker = host.startRun();
        QVERIFY(worker);
        QTRY_VERIFY(worker->m_thread.isRunning());
    }
    // Leaving the block destroyed the page mid-run, and the worker was deleted just as with
    // shutdown().
    QVERIFY(!worker);
    QCOMPARE(FakeWorker::s_deleted.load(), deleted + 2);
}

void TestWorkerView::pieWaitsForItsAnimation()
{
    // Skipped when animations are turned off through the environment.
    if (qEnvironmentVariableIsSet("CORVALEN_NO_ANIMATIONS")) {
        QSKIP("needs the animation");
    }
    constexpr int kReady = static_cast<int>(TrackStatus::ReadyToFix);
    constexpr int kUnknown = static_cast<int>(TrackStatus::Unknown);
    Host host;
    addTrack(kReady);
    addTrack(kReady);
    // statusChanged makes the pie read the track counts: 2 ready tracks.
    emit Core::instance()->statusChanged();
    settle();
    auto valueOf = [&host](int status) {
        for (const PieSlice *slice : host.pie()->slices) {
            if (slice->name == trackStatusInfo(status)->label) {
                return slice->value;
            }
        }
        return -1;
    };
    QCOMPARE(host.pie()->total, 2);
    QCOMPARE(valueOf(kReady), 2);
    // Waits until the pie is animating that change.
    QTRY_VERIFY(host.pie()->isAnimating());
    // A change during the animation is held back: the total stays 2 and Unknown stays 0.
    addTrack(kUnknown);
    emit Core::instance()->statusChanged();
    QCOMPARE(host.pie()->total, 2);
    QCOMPARE(valueOf(kUnknown), 0);
    // Once the animation ends, the next statusChanged applies the third track.
    QTRY_VERIFY_WITH_TIMEOUT(!host.pie()->isAnimating(), 5000);
    emit Core::instance()->statusChanged();
    QCOMPARE(host.pie()->total, 3);
    QCOMPARE(valueOf(kUnknown), 1);
    Core::instance()->clear();
}

void TestWorkerView::title()
{
    Host host;
    QCOMPARE(host.page->title(), WorkerView::tr("Processing"));
}

QTEST_MAIN(TestWorkerView)
#include "tst_workerview.moc"
