#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>

// A private dbus-daemon that stands for both the system and the session bus of
// the test process, so that no test touches the machine's buses. Stand-in
// objects are served from a thread of their own, so that a blocking call made
// by the code under test is answered.
//
//     PrivateBus bus;
//     QVERIFY(bus.start());
//     LogindStandIn logind;
//     QVERIFY(bus.serve(&logind, LogindStandIn::service(), LogindStandIn::path()));
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // Starts the daemon and points DBUS_SYSTEM_BUS_ADDRESS and
    // DBUS_SESSION_BUS_ADDRESS at it.
    bool start();
    // Moves the object to the stand-in thread and registers it under the
    // service name and path on a connection of its own. The caller keeps it
    // and deletes it after this bus (whose destructor stops the thread).
    bool serve(QObject *object, const QString &service, const QString &path);

private:
    QProcess m_daemon;
    QThread m_thread;
    // Both ways across the stand-in thread's life as the thread checker sees
    // them (it does not see Qt's queued calls nor QThread::wait()): served
    // objects are handed over through the first, and back through the second,
    // which that thread sets last.
    std::atomic<int> m_handedOver{0};
    std::atomic<bool> m_threadEnded{false};
};

// Answers Inhibit as the login manager does: with a descriptor that holds the
// lock for as long as the caller keeps it open.
class LogindStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~LogindStandIn() override;

    static QString service() { return QStringLiteral("org.freedesktop.login1"); }
    static QString path() { return QStringLiteral("/org/freedesktop/login1"); }

    QStringList lastCall() const;
    int calls() const { return m_calls.load(); }
    // True while the last inhibitor handed out is still held by its caller.
    bool isHeld() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode);

private:
    mutable std::mutex m_mutex;
    QStringList m_lastCall;
    int m_readEnd = -1;
    std::atomic<int> m_calls{0};
};
