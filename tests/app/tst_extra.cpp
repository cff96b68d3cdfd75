/*
 * Tests the Extra functions for holding off system sleep, sending desktop notifications and
 * building the installer address, all against a private dbus-daemon whose address serves as both
 * the system and the session bus. initTestCase starts the daemon and moves two QObject handlers to
 * a worker thread, but nothing is put on the bus until a test calls serve. That makes the declared
 * order of the test slots matter: the first test runs with no services at all, and the second test
 * registers login1, which the third test then reuses. LogindStandIn gives back the write end of a
 * pipe and keeps the read end, so writersGone can tell from a hang-up when the caller has let go
 * of the lock.
 */
#include "app/extra.h"

#include "model/appconstants.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

// Answers Inhibit as the login manager does: with a descriptor that holds the lock.
class LogindStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Guards lastCall and readEnd: Inhibit writes them on m_standInThread, and the tests read them
    // from the main thread.
    std::mutex mutex;
    // Arguments of the latest successful Inhibit, in the order what, who, why, mode.
    QStringList lastCall;
    // Read end of the newest pipe, owned here; -1 until the first call, and each new call closes
    // the one before it.
    int readEnd = -1;
    // Counts Inhibit calls that produced a descriptor; a failed pipe2 returns before this count is
    // raised.
    std::atomic<int> calls{0};

public slots:
    // Makes a fresh pipe for each call, so every lock has its own descriptor that the test can
    // watch by itself.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        int fds[2];
        // O_CLOEXEC keeps any child process started later from inheriting a write end, which would
        // stop the hang-up from ever showing.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            // On failure an invalid descriptor is returned, and lastCall and readEnd keep their
            // earlier values.
            return QDBusUnixFileDescriptor();
        }
        std::lock_guard<std::mutex> lock(mutex);
        lastCall = QStringList{what, who, why, mode};
        // Closes the read end left by the previous call, so repeated Inhibit calls do not pile up
        // open descriptors.
        if (readEnd >= 0) {
            close(readEnd);
        }
        readEnd = fds[0];
        // QDBusUnixFileDescriptor duplicates the descriptor it is given, so fds[1] can be closed
        // right away; after the reply is sent, only the caller holds a write end.
        QDBusUnixFileDescriptor answer(fds[1]);
        close(fds[1]);
        ++calls;
        return answer;
    }
};

// Exports Notify under the freedesktop notification interface and keeps app name, icon, summary
// and body; replaces-id, actions, hints and timeout are ignored, and the returned id is always 1.
class NotificationsStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::mutex mutex;
    QStringList lastCall;

public slots:
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastCall = QStringList{app, icon, summary, body};
        return 1;
    }
};

// Zero-timeout poll: true only once every write end is closed and POLLHUP is set; while a writer
// is still open, poll returns 0 and the result is false.
bool writersGone(int readEnd)
{
    pollfd p{readEnd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

} // namespace

class TestExtra : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutLoginManagerNothingIsHeld();
    void inhibitorHeldUntilAllowed();
    void withdrawalFromAnotherThread();
    void notifyReachesTheNotificationService();
    void installerAddress_data();
    void installerAddress();

private:
    void serve(QObject *object, const QString &service);

    // Private bus daemon; the first line it prints on stdout is its address.
    QProcess m_daemon;
    // Thread that the two handler objects live in, so their slots run apart from the main thread
    // that calls into Extra.
    QThread m_standInThread;
    std::atomic<bool> m_standInsDone{false};
    // Raw pointers created in initTestCase and deleted in cleanupTestCase, only after
    // m_standInThread has finished.
    LogindStandIn *m_logind = nullptr;
    NotificationsStandIn *m_notifications = nullptr;
};

void TestExtra::initTestCase()
{
    // A private bus stands for both the system and the session bus.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
    // The message names the likely cause when the program cannot be started at all.
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is not installed");
    // QTRY_VERIFY keeps processing events until the daemon has printed its address line, or fails
    // after its default timeout.
    QTRY_VERIFY(m_daemon.canReadLine());
    const QByteArray address = m_daemon.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Both variables are set before any bus connection exists, so Extra and serve both reach this
    // one private bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // Made before the thread starts, so that the start orders their construction
    // before their use there (thread checkers cannot see Qt's own hand-over).
    m_logind = new LogindStandIn;
    m_notifications = new NotificationsStandIn;
    // Moved before start() so that their slots run on the worker thread from the first call.
    m_logind->moveToThread(&m_standInThread);
    m_notifications->moveToThread(&m_standInThread);
    // Thread checkers do not see the order QThread::wait() gives; this atomic shows it.
    connect(&m_standInThread, &QThread::finished, [this] { m_standInsDone.store(true, std::memory_order_release); });
    m_standInThread.start();
}

void TestExtra::cleanupTestCase()
{
    // Releases any lock a failed test left held before the bus and handlers go away.
    Extra::allowSystemSleep();
    m_standInThread.quit();
    m_standInThread.wait();
    (void)m_standInsDone.load(std::memory_order_acquire);
    // Deleted only after wait() returns, so no slot can still be running on these objects.
    delete m_logind;
    delete m_notifications;
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestExtra::serve(QObject *object, const QString &service)
{
    // Each service gets its own named connection, and that connection stays open after this
    // function returns.
    QDBusConnection connection = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("standin-") + service);
    QVERIFY(connection.isConnected());
    // Any service other than login1 is given the Notifications object path.
    const QString path = service == QLatin1String("org.freedesktop.login1")
                             ? QStringLiteral("/org/freedesktop/login1")
                             : QStringLiteral("/org/freedesktop/Notifications");
    // A failed QVERIFY here returns only from serve; the failure is recorded and the calling test
    // goes on.
    QVERIFY(connection.registerObject(path, object, QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(service));
}

// Runs before any serve call, so no login1 service exists yet: keepSystemAwake reports failure,
// while allowSystemSleep still succeeds with nothing held.
void TestExtra::withoutLoginManagerNothingIsHeld()
{
    QVERIFY(!Extra::keepSystemAwake(QStringLiteral("testing")));
    QVERIFY(Extra::allowSystemSleep());
    // No notification service yet: nothing happens, nothing blocks.
    Extra::notify(QStringLiteral("nobody listens"));
}

void TestExtra::inhibitorHeldUntilAllowed()
{
    serve(m_logind, QStringLiteral("org.freedesktop.login1"));
    const QString reason = QStringLiteral("%1 is working").arg(AppConstants::name());
    QVERIFY(Extra::keepSystemAwake(reason));
    int readEnd;
    {
        std::lock_guard<std::mutex> lock(m_logind->mutex);
        QCOMPARE(m_logind->lastCall, QStringList({QStringLiteral("sleep"), QStringLiteral("Corvalen"), reason,
                                                  QStringLiteral("block")}));
        readEnd = m_logind->readEnd;
    }
    // Gives a descriptor that is wrongly closed early the time to show up as a hang-up.
    QTest::qWait(100);
    QVERIFY2(!writersGone(readEnd), "the inhibitor must stay open while the run works");
    QVERIFY(Extra::allowSystemSleep());
    // Polled rather than checked once, because the release may take effect after allowSystemSleep
    // returns.
    QTRY_VERIFY(writersGone(readEnd));
}

// Relies on the login1 service that inhibitorHeldUntilAllowed registered; the lock taken here must
// also be released when the call comes from a thread that did not take it.
void TestExtra::withdrawalFromAnotherThread()
{
    QVERIFY(Extra::keepSystemAwake(QStringLiteral("again")));
    int readEnd;
    {
        std::lock_guard<std::mutex> lock(m_logind->mutex);
        readEnd = m_logind->readEnd;
    }
    QThread *other = QThread::create([] { Extra::allowSystemSleep(); });
    other->start();
    // Bounded wait, so a deadlocked release fails the test instead of hanging the whole run.
    QVERIFY(other->wait(5000));
    delete other;
    QTRY_VERIFY(writersGone(readEnd));
}

void TestExtra::notifyReachesTheNotificationService()
{
    serve(m_notifications, QStringLiteral("org.freedesktop.Notifications"));
    Extra::notify(QStringLiteral("Corvalen is ready to fix your music files"));
    const auto call = [this] {
        std::lock_guard<std::mutex> lock(m_notifications->mutex);
        return m_notifications->lastCall;
    };
    // QTRY_COMPARE waits for delivery; value() gives an empty string while lastCall is still
    // empty. Index 3 is the body and index 0 is the app name.
    QTRY_COMPARE(call().value(3), QStringLiteral("Corvalen is ready to fix your music files"));
    QCOMPARE(call().value(0), QStringLiteral("Corvalen"));
}

void TestExtra::installerAddress_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("expected");
    // A null area means the key is removed, and no installer address is expected.
    QTest::newRow("unset") << QString() << QString();
    QTest::newRow("https") << QStringLiteral("https://downloads.example.org/files/")
                           << QStringLiteral("https://downloads.example.org/files/corvalen/corvalen");
    // With or without a trailing slash, the area gives the same address.
    QTest::newRow("no-slash") << QStringLiteral("https://downloads.example.org/files")
                              << QStringLiteral("https://downloads.example.org/files/corvalen/corvalen");
    // Plain http and a relative path are both refused and give an empty result.
    QTest::newRow("plain-http") << QStringLiteral("http://downloads.example.org/files/") << QString();
    QTest::newRow("not-an-address") << QStringLiteral("files/") << QString();
}

void TestExtra::installerAddress()
{
    QFETCH(QString, area);
    QFETCH(QString, expected);
    QSettings settings;
    // isNull, not isEmpty, tells the unset row apart from a value that is present.
    if (area.isNull()) {
        settings.remove(QStringLiteral("downloadArea"));
    } else {
        settings.setValue(QStringLiteral("downloadArea"), area);
    }
    QCOMPARE(Extra::installerDownloadUrl(), expected);
    // The executable name does not depend on the download area setting.
    QCOMPARE(Extra::executableFileName(), QStringLiteral("corvalen"));
}

QTEST_GUILESS_MAIN(TestExtra)
#include "tst_extra.moc"
