#include "http/connectionpool.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace {

std::atomic<int> s_idleTimeout{ConnectionPool::kDefaultIdleTimeout};
std::atomic<int> s_postIdleLimit{ConnectionPool::kDefaultPostIdleLimit};

} // namespace

ConnectionPool::ConnectionPool(QObject *parent) : QObject(parent)
{}

ConnectionPool::~ConnectionPool()
{
    for (const QList<Idle> &list : qAsConst(m_idle)) {
        for (const Idle &idle : list) {
            idle.socket->disconnect(this);
            idle.socket->abort();
        }
    }
}

QString ConnectionPool::originKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

int ConnectionPool::idleTimeout()
{
    return s_idleTimeout.load();
}

void ConnectionPool::setIdleTimeout(int milliseconds)
{
    s_idleTimeout = milliseconds;
}

int ConnectionPool::postIdleLimit()
{
    return s_postIdleLimit.load();
}

void ConnectionPool::setPostIdleLimit(int milliseconds)
{
    s_postIdleLimit = milliseconds;
}

int ConnectionPool::idleCount() const
{
    int count = 0;
    for (const QList<Idle> &list : m_idle) {
        count += list.size();
    }
    return count;
}

QTcpSocket *ConnectionPool::take(const QString &origin, int maxIdleMs)
{
    auto it = m_idle.find(origin);
    while (it != m_idle.end() && !it->isEmpty()) {
        // The last one put back is the one idle for the shortest time; the others are left for
        // requests that may take them.
        if (maxIdleMs >= 0 && it->last().since.elapsed() > maxIdleMs) {
            return nullptr;
        }
        const Idle idle = it->takeLast();
        delete idle.timer;
        idle.socket->disconnect(this);
        if (looksOpen(idle.socket)) {
            if (it->isEmpty()) {
                m_idle.erase(it);
            }
            idle.socket->setParent(nullptr);
            return idle.socket;
        }
        idle.socket->abort();
        idle.socket->deleteLater();
    }
    if (it != m_idle.end()) {
        m_idle.erase(it);
    }
    return nullptr;
}

void ConnectionPool::put(const QString &origin, QTcpSocket *socket)
{
    QList<Idle> &list = m_idle[origin];
    if (list.size() >= kMaxIdlePerOrigin) {
        const Idle oldest = list.takeFirst();
        oldest.socket->disconnect(this);
        oldest.socket->abort();
        oldest.socket->deleteLater();
    }
    socket->setParent(this);
    Idle idle;
    idle.socket = socket;
    idle.timer = new QTimer(socket);
    idle.timer->setSingleShot(true);
    connect(idle.timer, &QTimer::timeout, this, [this, socket] { discard(socket); });
    // Nothing is asked of an idle connection: a close, an error or any byte ends it.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { discard(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { discard(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { discard(socket); });
    idle.timer->start(idleTimeout());
    idle.since.start();
    list.append(idle);
}

void ConnectionPool::discard(QTcpSocket *socket)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        for (int i = 0; i < it->size(); ++i) {
            if (it->at(i).socket != socket) {
                continue;
            }
            it->removeAt(i);
            if (it->isEmpty()) {
                m_idle.erase(it);
            }
            socket->disconnect(this);
            socket->abort();
            // Maybe inside one of its own signals.
            socket->deleteLater();
            return;
        }
    }
}

// The server may have closed the connection while it sat idle, and this thread's events may not have
// told us yet: a look at the socket itself, before anything is written to it.
bool ConnectionPool::looksOpen(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0 ||
        socket->bytesToWrite() > 0) {
        return false;
    }
    if (const auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        if (!ssl->isEncrypted()) {
            return false;
        }
    }
#ifdef Q_OS_UNIX
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0) {
        return false;
    }
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // 0: the server closed it; a byte: it is out of step with us (or a TLS alert waits).
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#else
    return true;
#endif
}
