#include "busstandins.h"

#include <QDBusConnection>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    // The thread is stopped before the daemon, so no served object answers a call on a bus that is
    // going away.
    m_thread.quit();
    m_thread.wait();
    // This acquire pairs with the release store that the thread makes as it finishes, so a thread
    // checker sees the thread's whole life end before the served objects are deleted.
    m_threadEnded.load(std::memory_order_acquire);
    // The daemon may have exited on its own; terminate() sends SIGTERM, and the wait keeps it from
    // outliving the test.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
}

bool PrivateBus::start()
{
    // --print-address makes the daemon print its address as its first line on stdout, and --nofork
    // keeps it the child that QProcess tracks and stops.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted()) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Only against a daemon that hangs: the wait ends with its first line, or with its end.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && waited.elapsed() < 120000) {
        m_daemon.waitForReadyRead(100);
    }
    // No line before the daemon ended or the wait ran out gives an empty address and so a failure.
    const QByteArray address = m_daemon.readLine().trimmed();
    if (address.isEmpty()) {
        return false;
    }
    // Both variables point at the same daemon, so connections to the system bus and to the session
    // bus both land on this private bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QObject::connect(
        &m_thread, &QThread::finished, &m_thread,
        [this] { m_threadEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
    m_thread.start();
    return true;
}

bool PrivateBus::serve(QObject *object, const QString &service, const QString &path)
{
    // From here on, the object's slots, and so the D-Bus calls to it, run in this thread's event
    // loop.
    object->moveToThread(&m_thread);
    // Taken on the stand-in thread before it answers any call for the object.
    m_handedOver.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        object, [this] { m_handedOver.load(std::memory_order_acquire); }, Qt::BlockingQueuedConnection);
    // Each service gets a connection named after it; registering the service on a connection of
    // its own keeps it apart from any bus connection the code under test opens.
    QDBusConnection connection = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("standin-") + service);
    // The && stops at the first failure; the service name is taken last, so the object is already
    // exported when a client can find it by name.
    return connection.isConnected() &&
           connection.registerObject(path, object, QDBusConnection::ExportAllSlots) &&
           connection.registerService(service);
}

LogindStandIn::~LogindStandIn()
{
    // Only the read end of the last inhibitor is kept here; the write end went to the caller.
    if (m_readEnd >= 0) {
        close(m_readEnd);
    }
}

QStringList LogindStandIn::lastCall() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastCall;
}

bool LogindStandIn::isHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_readEnd < 0) {
        return false;
    }
    // The caller's end closed: the pipe hangs up.
    pollfd p{m_readEnd, POLLIN, 0};
    // A zero timeout makes the check immediate; POLLHUP appears once every write end of the pipe
    // is closed, so while any copy is open the lock counts as held.
    return !(poll(&p, 1, 0) == 1 && (p.revents & POLLHUP));
}

QDBusUnixFileDescriptor LogindStandIn::Inhibit(const QString &what, const QString &who, const QString &why,
                                               const QString &mode)
{
    int fds[2];
    // O_CLOEXEC keeps child processes from inheriting either end, which would keep a released lock
    // looking held; on failure the caller gets an invalid descriptor and nothing is recorded.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return QDBusUnixFileDescriptor();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastCall = QStringList{what, who, why, mode};
    // A new inhibitor replaces the one before it, whose read end is closed, so isHeld only follows
    // the latest.
    if (m_readEnd >= 0) {
        close(m_readEnd);
    }
    m_readEnd = fds[0];
    // QDBusUnixFileDescriptor duplicates the descriptor, so the local write end is closed at once
    // and the copy sent to the caller is the only one left.
    QDBusUnixFileDescriptor answer(fds[1]);
    close(fds[1]);
    ++m_calls;
    return answer;
}
