#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;
class QUrl;

// The idle HTTP/1.1 connections of one thread, by origin (scheme, host and port), kept for the next
// request to the same origin: a run's lookups then cost one connection (and one TLS handshake) per
// service instead of one per request. A connection is kept only after an answer read whole, and is
// closed when it has been idle for idleTimeout(), when the server closes it or when it brings bytes
// nobody asked for.
class ConnectionPool : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionPool(QObject *parent = nullptr);
    ~ConnectionPool() override;

    static QString originKey(const QUrl &url);

    // An idle connection to the origin that still looks open and has been idle for at most maxIdleMs
    // (-1: any), handed over to the caller (who becomes its parent); null when there is none.
    QTcpSocket *take(const QString &origin, int maxIdleMs = -1);
    // Keeps a connected socket whose last answer was read whole; the pool becomes its parent.
    void put(const QString &origin, QTcpSocket *socket);
    int idleCount() const;

    // Milliseconds an idle connection is kept (process-wide; 30 s unless changed).
    static int idleTimeout();
    static void setIdleTimeout(int milliseconds);
    // The longest idle time after which a POST still takes a kept connection (process-wide; 2 s
    // unless changed). A POST is never sent twice, so it keeps clear of the moment a server closes an
    // idle connection: servers keep them for 5 s and more.
    static int postIdleLimit();
    static void setPostIdleLimit(int milliseconds);

    static constexpr int kDefaultIdleTimeout = 30000;
    static constexpr int kDefaultPostIdleLimit = 2000;
    // Idle connections kept per origin; the throttled chains use one at a time.
    static constexpr int kMaxIdlePerOrigin = 4;

private:
    struct Idle
    {
        QTcpSocket *socket = nullptr;
        QTimer *timer = nullptr;
        QElapsedTimer since;
    };

    void discard(QTcpSocket *socket);
    static bool looksOpen(QTcpSocket *socket);

    QHash<QString, QList<Idle>> m_idle;
};
