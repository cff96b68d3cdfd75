#include "platform/extra.h"

#include "model/appconstants.h"

#include "busstandins.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace {

class NotificationsStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Guards lastCall, which the bus delivers calls into while the test thread reads it.
    std::mutex mutex;
    QStringList lastCall;

public slots:
    // Records application, icon, summary and body, and answers with notification id 1.
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastCall = QStringList{app, icon, summary, body};
        return 1;
    }
};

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
    // Declared first, so that the bus (and its stand-in thread) goes before them.
    LogindStandIn m_logind;
    NotificationsStandIn m_notifications;
    PrivateBus m_bus;
};

void TestExtra::initTestCase()
{
    QVERIFY2(m_bus.start(), "dbus-daemon is not installed");
}

void TestExtra::cleanupTestCase()
{
    // Releases any inhibitor still held, so none outlives the test run.
    Extra::allowSystemSleep();
}

void TestExtra::withoutLoginManagerNothingIsHeld()
{
    // With no login-manager service served yet, nothing can be held, though allowing sleep still
    // reports success.
    QVERIFY(!Extra::keepSystemAwake(QStringLiteral("testing")));
    QVERIFY(Extra::allowSystemSleep());
    // No notification service yet: nothing happens, nothing blocks.
    Extra::notify(QStringLiteral("nobody listens"));
}

void TestExtra::inhibitorHeldUntilAllowed()
{
    QVERIFY(m_bus.serve(&m_logind, LogindStandIn::service(), LogindStandIn::path()));
    const QString reason = QStringLiteral("%1 is working").arg(AppConstants::name());
    QVERIFY(Extra::keepSystemAwake(reason));
    QCOMPARE(m_logind.lastCall(), QStringList({QStringLiteral("sleep"), QStringLiteral("Corvalen"), reason,
                                               QStringLiteral("block")}));
    // Waits 100 ms to show the inhibitor is not dropped on its own.
    QTest::qWait(100);
    QVERIFY2(m_logind.isHeld(), "the inhibitor must stay open while the run works");
    QVERIFY(Extra::allowSystemSleep());
    QTRY_VERIFY(!m_logind.isHeld());
}

void TestExtra::withdrawalFromAnotherThread()
{
    QVERIFY(Extra::keepSystemAwake(QStringLiteral("again")));
    QVERIFY(m_logind.isHeld());
    // Releasing from a different thread must still close the inhibitor taken on the test thread.
    QThread *other = QThread::create([] { Extra::allowSystemSleep(); });
    other->start();
    QVERIFY(other->wait(5000));
    delete other;
    QTRY_VERIFY(!m_logind.isHeld());
}

void TestExtra::notifyReachesTheNotificationService()
{
    QVERIFY(m_bus.serve(&m_notifications, QStringLiteral("org.freedesktop.Notifications"),
                        QStringLiteral("/org/freedesktop/Notifications")));
    Extra::notify(QStringLiteral("Corvalen is ready to fix your music files"));
    // Copies lastCall under the mutex, because the notification arrives asynchronously.
    const auto call = [this] {
        std::lock_guard<std::mutex> lock(m_notifications.mutex);
        return m_notifications.lastCall;
    };
    QTRY_COMPARE(call().value(3), QStringLiteral("Corvalen is ready to fix your music files"));
    QCOMPARE(call().value(0), QStringLiteral("Corvalen"));
}

void TestExtra::installerAddress_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QString() << QString();
    // With or without a trailing slash, the area gets the same path appended.
    QTest::newRow("https") << QStringLiteral("https://downloads.example.org/files/")
                           << QStringLiteral("https://downloads.example.org/files/corvalen/corvalen");
    QTest::newRow("no-slash") << QStringLiteral("https://downloads.example.org/files")
                              << QStringLiteral("https://downloads.example.org/files/corvalen/corvalen");
    // Plain http and relative paths both give an empty address.
    QTest::newRow("plain-http") << QStringLiteral("http://downloads.example.org/files/") << QString();
    QTest::newRow("not-an-address") << QStringLiteral("files/") << QString();
}

void TestExtra::installerAddress()
{
    QFETCH(QString, area);
    QFETCH(QString, expected);
    QSettings settings;
    if (area.isNull()) {
        // A null area removes the key, so the unset row sees no value at all.
        settings.remove(QStringLiteral("downloadArea"));
    } else {
        settings.setValue(QStringLiteral("downloadArea"), area);
    }
    QCOMPARE(Extra::installerDownloadUrl(), expected);
    QCOMPARE(Extra::executableFileName(), QStringLiteral("corvalen"));
}

QTEST_GUILESS_MAIN(TestExtra)
#include "tst_extra.moc"
