/*
 * Tests the media key path of GlobalShortcuts against a private D-Bus session daemon that the test
 * starts, with a MediaKeysStandIn exported on a second connection under the media keys service
 * name and path. QtTest runs the slots in declaration order, and the tests depend on that order.
 * initTestCase points the session bus address at the new daemon, and the second test registers the
 * service before GlobalShortcuts::instance() is first used. Later tests expect the grab that this
 * first use makes. Presses arrive as MediaPlayerKeyPressed signals sent from the second
 * connection, and grab and release calls are recorded and read back from the test thread.
 */
#include "kit/globalshortcuts.h"

#include "kit/globalshortcutbackend.h"
#include "kit/mediakeysbackend.h"

#include "testenvironment.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace {

// The service name and object path under which the exported object is registered; kService also
// serves as the interface of the key signals that pressKey sends.
const QString kService = QStringLiteral("org.gnome.SettingsDaemon.MediaKeys");
const QString kPath = QStringLiteral("/org/gnome/SettingsDaemon/MediaKeys");

// The settings daemon's media keys, as far as a player sees them.
class MediaKeysStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SettingsDaemon.MediaKeys")

public:
    // Returns a copy taken under the lock, because the slots append from the thread the object was
    // moved to while the test thread reads.
    QStringList calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

public slots:
    // Each grab is recorded as "grab <application> <time>", e.g. application A with time 0 gives
    // "grab A 0", the exact text the tests wait for.
    void GrabMediaPlayerKeys(const QString &application, uint time)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.append(QStringLiteral("grab %1 %2").arg(application).arg(time));
    }
    // Recorded as "release <application>"; reloadGrabsAgain expects one directly before the next
    // grab.
    void ReleaseMediaPlayerKeys(const QString &application)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.append(QStringLiteral("release %1").arg(application));
    }

private:
    // Mutable so that the const calls() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

} // namespace

class TestGlobalShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutTheServiceThereIsNoBackend();
    void registry_data();
    void registry();
    void mediaKeysReachTheSignals_data();
    void mediaKeysReachTheSignals();
    void keysOfOtherPlayersAreIgnored();
    void reloadGrabsAgain();

private:
    void pressKey(const QString &application, const QString &key);

    // The dbus-daemon child process; it runs for the whole test case and is terminated in
    // cleanupTestCase.
    QProcess m_daemon;
    // Its event loop serves the D-Bus calls made to the exported object, apart from the test
    // thread's own loop.
    QThread m_standInThread;
    // Set last by the stand-in thread, read after its join: the stand-in is
    // handed back as the thread checker sees it (QThread::wait() it does not).
    std::atomic<bool> m_standInThreadEnded{false};
    // Created in initTestCase and deleted in cleanupTestCase only after its thread has finished.
    MediaKeysStandIn *m_standIn = nullptr;
    // Left unconnected until withoutTheServiceThereIsNoBackend connects it. The service name is
    // owned by this separate named connection, so key signals come from that owner and not from
    // the process's default session connection.
    QDBusConnection m_standInBus{QString()};
};

void TestGlobalShortcuts::initTestCase()
{
    // --nofork keeps the daemon as this child so that terminate() reaches it, and --print-address
    // writes the bus address as one line on standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is not installed");
    // Its address, however slowly a loaded machine starts it.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine() || m_daemon.state() != QProcess::Running, 120000);
    // Fails here if the wait above ended because the daemon exited without printing an address.
    QVERIFY(m_daemon.canReadLine());
    const QByteArray address = m_daemon.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Set before anything asks for the session bus, so a later session bus connection in this
    // process goes to this private daemon and not to the user's session.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Made and moved before the thread starts, so that the start hands it over.
    m_standIn = new MediaKeysStandIn;
    m_standIn->moveToThread(&m_standInThread);
    // The direct connection runs the lambda in the finishing thread itself, so the flag is set
    // before wait() in cleanupTestCase returns.
    connect(
        &m_standInThread, &QThread::finished, &m_standInThread,
        [this] { m_standInThreadEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
    m_standInThread.start();
}

void TestGlobalShortcuts::cleanupTestCase()
{
    // The thread is stopped and joined before the object that lives in it is deleted.
    m_standInThread.quit();
    m_standInThread.wait();
    m_standInThreadEnded.load(std::memory_order_acquire);
    delete m_standIn;
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestGlobalShortcuts::withoutTheServiceThereIsNoBackend()
{
    // With nothing yet owning the service name on the private bus, the backend reports itself
    // unavailable.
    QVERIFY(!MediaKeysBackend::isAvailable());

    // Now the daemon appears, before the registry's first use.
    m_standInBus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                 QStringLiteral("standin"));
    QVERIFY(m_standInBus.isConnected());
    // ExportAllSlots makes GrabMediaPlayerKeys and ReleaseMediaPlayerKeys callable as D-Bus
    // methods at kPath.
    QVERIFY(m_standInBus.registerObject(kPath, m_standIn, QDBusConnection::ExportAllSlots));
    QVERIFY(m_standInBus.registerService(kService));
    // Once the name is registered, availability is checked straight away, with no wait.
    QVERIFY(MediaKeysBackend::isAvailable());
}

void TestGlobalShortcuts::registry_data()
{
    // One row per expected shortcut; an empty QKeySequence means the shortcut has no default key.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("play") << QStringLiteral("play") << QStringLiteral("Play") << QKeySequence();
    QTest::newRow("pause") << QStringLiteral("pause") << QStringLiteral("Pause") << QKeySequence();
    QTest::newRow("play_pause") << QStringLiteral("play_pause") << QStringLiteral("Play/Pause")
                                << QKeySequence(Qt::Key_MediaPlay);
    QTest::newRow("stop") << QStringLiteral("stop") << QStringLiteral("Stop")
                          << QKeySequence(Qt::Key_MediaStop);
    QTest::newRow("stop_after") << QStringLiteral("stop_after")
                                << QStringLiteral("Stop playing after current track") << QKeySequence();
    QTest::newRow("next_track") << QStringLiteral("next_track") << QStringLiteral("Next track")
                                << QKeySequence(Qt::Key_MediaNext);
    QTest::newRow("prev_track") << QStringLiteral("prev_track") << QStringLiteral("Previous track")
                                << QKeySequence(Qt::Key_MediaPrevious);
    QTest::newRow("inc_volume") << QStringLiteral("inc_volume") << QStringLiteral("Increase volume")
                                << QKeySequence();
    QTest::newRow("dec_volume") << QStringLiteral("dec_volume") << QStringLiteral("Decrease volume")
                                << QKeySequence();
    QTest::newRow("mute") << QStringLiteral("mute") << QStringLiteral("Mute") << QKeySequence();
    QTest::newRow("seek_forward") << QStringLiteral("seek_forward") << QStringLiteral("Seek forward")
                                  << QKeySequence();
    QTest::newRow("seek_backward") << QStringLiteral("seek_backward") << QStringLiteral("Seek backward")
                                   << QKeySequence();
}

void TestGlobalShortcuts::registry()
{
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QKeySequence, key);
    GlobalShortcuts *shortcuts = GlobalShortcuts::instance();
    QCOMPARE(GlobalShortcuts::instance(), shortcuts);
    // Twelve entries, one for each row of registry_data.
    QCOMPARE(shortcuts->shortcuts().size(), 12);
    // A missing id yields a default-constructed entry, which the id compare below catches.
    const GlobalShortcuts::Shortcut shortcut = shortcuts->shortcuts().value(id);
    QCOMPARE(shortcut.id, id);
    QCOMPARE(shortcut.defaultKey, key);
    QVERIFY(shortcut.action);
    QCOMPARE(shortcut.action->text(), label);
    // The action is owned by the registry object.
    QCOMPARE(shortcut.action->parent(), shortcuts);
}

void TestGlobalShortcuts::pressKey(const QString &application, const QString &key)
{
    // The signal carries the application name and the key name as its two string arguments.
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("MediaPlayerKeyPressed"));
    signal << application << key;
    // send() only queues the message; GlobalShortcuts sees it once the test thread's event loop
    // runs, which the QTRY macros do while they wait.
    QVERIFY(m_standInBus.send(signal));
}

void TestGlobalShortcuts::mediaKeysReachTheSignals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("signal");
    // The Play key maps to PlayPause, not to a plain play signal; SIGNAL() turns each signature
    // into the string form QSignalSpy takes.
    QTest::newRow("Play") << QStringLiteral("Play") << QByteArray(SIGNAL(PlayPause()));
    QTest::newRow("Pause") << QStringLiteral("Pause") << QByteArray(SIGNAL(Pause()));
    QTest::newRow("Stop") << QStringLiteral("Stop") << QByteArray(SIGNAL(Stop()));
    QTest::newRow("Next") << QStringLiteral("Next") << QByteArray(SIGNAL(Next()));
    QTest::newRow("Previous") << QStringLiteral("Previous") << QByteArray(SIGNAL(Previous()));
    QTest::newRow("Rewind") << QStringLiteral("Rewind") << QByteArray(SIGNAL(SeekBackward()));
    QTest::newRow("FastForward") << QStringLiteral("FastForward") << QByteArray(SIGNAL(SeekForward()));
}

void TestGlobalShortcuts::mediaKeysReachTheSignals()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, signal);
    GlobalShortcuts *shortcuts = GlobalShortcuts::instance();
    QVERIFY(shortcuts->backend());
    QVERIFY(shortcuts->backend()->isActive());
    // Waits until the exported object has logged a grab with time 0 for this player's name before
    // any key is pressed.
    QTRY_VERIFY(m_standIn->calls().contains(QStringLiteral("grab Corvalen 0")));
    QSignalSpy spy(shortcuts, signal.constData());
    pressKey(QStringLiteral("Corvalen"), key);
    QTRY_COMPARE(spy.count(), 1);
}

void TestGlobalShortcuts::keysOfOtherPlayersAreIgnored()
{
    GlobalShortcuts *shortcuts = GlobalShortcuts::instance();
    QSignalSpy next(shortcuts, &GlobalShortcuts::Next);
    // Despite its name, this spy watches Stop, the key pressed last.
    QSignalSpy anyKey(shortcuts, &GlobalShortcuts::Stop);
    // A known key from another application and an unknown key from this application; neither may
    // emit anything.
    pressKey(QStringLiteral("SomeOtherPlayer"), QStringLiteral("Next"));
    pressKey(QStringLiteral("Corvalen"), QStringLiteral("NoSuchKey"));
    // A key of ours afterwards shows that the two before were delivered and passed over.
    pressKey(QStringLiteral("Corvalen"), QStringLiteral("Stop"));
    QTRY_COMPARE(anyKey.count(), 1);
    // Checked only once Stop has arrived, which comes after the Next press on the same connection.
    QCOMPARE(next.count(), 0);
}

void TestGlobalShortcuts::reloadGrabsAgain()
{
    GlobalShortcuts *shortcuts = GlobalShortcuts::instance();
    // Calls recorded before the reload are skipped. For example, with one grab logged, before is
    // 1, and mid(1) must hold exactly the release and the new grab, in that order.
    const int before = m_standIn->calls().size();
    shortcuts->reload();
    QTRY_COMPARE(m_standIn->calls().mid(before),
                 (QStringList{QStringLiteral("release Corvalen"), QStringLiteral("grab Corvalen 0")}));
    // The backend is still active after the reload, and a Next press still reaches the signal.
    QVERIFY(shortcuts->backend()->isActive());
    QSignalSpy next(shortcuts, &GlobalShortcuts::Next);
    pressKey(QStringLiteral("Corvalen"), QStringLiteral("Next"));
    QTRY_COMPARE(next.count(), 1);
}

QTEST_MAIN(TestGlobalShortcuts)
#include "tst_globalshortcuts.moc"
