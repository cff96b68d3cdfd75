#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class LoopbackServerWorker;
class QThread;

// An HTTP/1.1 server on 127.0.0.1 (a free port) for tests of every web-service client. It runs on a
// thread of its own, so a test may block or spin its own thread, or run the client on yet another
// thread; every public member is thread-safe. Requests are answered from scripted routes (matched on
// the decoded path alone, without the query) and logged. Connections are kept alive unless the
// client or the answer asks to close them. Unknown paths get 404. Request bodies are read by
// "Content-Length" (chunked request bodies are not supported). Constructing a server pins the
// application proxy to QNetworkProxy::NoProxy, so that nothing a test sends leaves loopback.
//
//     LoopbackServer server;
//     server.setRoute("/ws", LoopbackServer::Answer::text(200, "<ok/>", "text/xml"));
//     http.get(server.url("/ws?q=1"));
//     QVERIFY(server.waitForRequests(1));
//     QCOMPARE(server.requests().first().queryItem("q"), QStringLiteral("1"));
class LoopbackServer
{
public:
    // One request as it arrived.
    struct Request
    {
        QByteArray method;
        QByteArray target;                            // as sent on the request line, e.g. "/a%20b?x=1"
        QString path;                                 // percent-decoded, without the query
        QList<QPair<QString, QString>> query;         // decoded, in order
        QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent
        QByteArray body;
        qint64 arrivalMs = 0; // when the request head was complete, ms on the server's clock (elapsedMs)
        int connection = 0;   // 1 for the first TCP connection accepted, 2 for the next...

        bool hasHeader(const QByteArray &name) const;    // names compared case-insensitively
        QByteArray header(const QByteArray &name) const; // empty when absent
        QString queryItem(const QString &key) const;     // the first value; empty when absent
        bool hasQueryItem(const QString &key) const;
        // The body as an "application/x-www-form-urlencoded" form, decoded, in order.
        QList<QPair<QString, QString>> formItems() const;
    };

    // A scripted answer.
    struct Answer
    {
        int status = 200;
        QByteArray reason; // empty: the usual phrase for the status
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sent as-is unless `headers` holds one already; false omits it (the body then ends with
        // the connection, which is closed).
        bool contentLength = true;
        int headerDelayMs = 0; // wait before the status line
        // A slow body: chunkSize bytes every chunkIntervalMs (0: all at once).
        int chunkSize = 0;
        int chunkIntervalMs = 0;
        // After this many body bytes (-1: never), close the connection, or stop sending and keep it
        // open; "Content-Length" still announces the whole body.
        int closeAfterBytes = -1;
        int stallAfterBytes = -1;
        // Never answer at all; the connection stays open until the client drops it.
        bool stall = false;
        // Close the connection after this answer ("Connection: close").
        bool close = false;
        // Close the connection once the request is in, without a byte of answer.
        bool closeUnanswered = false;
        // "Transfer-Encoding: chunked" without "Content-Length": `body` holds the chunked framing
        // itself, sent as given (so a test can break it), and the connection stays open.
        bool chunked = false;
        // The body is sent again and again and never ends (no "Content-Length"); paced by
        // chunkIntervalMs when set, otherwise as fast as the client reads.
        bool endless = false;
        // Interim "100 Continue" answers sent before this one (-1: without end, so it never comes).
        int interimAnswers = 0;
        // After the status line, header lines without end.
        bool endlessHead = false;
        // When not empty: sent as given in place of the scripted answer (status line, head and
        // body, so that a test can break any of them), after headerDelayMs; the connection is then
        // closed when `close` is set, and otherwise kept open and silent.
        QByteArray raw;
        // The head (interim answers and endless header lines included) goes out one byte every
        // headByteIntervalMs (0: as it comes); the body follows once the head is out.
        int headByteIntervalMs = 0;

        static Answer text(int status, const QByteArray &body,
                           const QByteArray &contentType = QByteArrayLiteral("text/plain"));
        // A redirect with the given "Location" value (absolute or relative).
        static Answer redirect(int status, const QByteArray &location);
        // A body in "Content-Encoding: gzip", compressed here.
        static Answer gzip(int status, const QByteArray &plain);
        // The bytes as the whole answer; see `raw`.
        static Answer rawBytes(const QByteArray &bytes, bool close = true);
        // The gzip form of the bytes.
        static QByteArray gzipped(const QByteArray &plain);
        Answer &withHeader(const QByteArray &name, const QByteArray &value);
    };

    // Runs on the server's thread, so it must not touch the test's objects without a lock.
    using Handler = std::function<Answer(const Request &)>;

    // Port 0 takes a free one.
    explicit LoopbackServer(quint16 wantedPort = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by pathAndQuery (which should start with "/").
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Every request to path gets answer.
    void setRoute(const QString &path, const Answer &answer);
    // The n-th request to path gets the n-th answer; the last one repeats.
    void setRoute(const QString &path, const QList<Answer> &answers);
    // "status n times, then final".
    void setFailingRoute(const QString &path, int times, int status, const Answer &final);
    void setHandler(const QString &path, const Handler &handler);
    // Answers every path without a route of its own (instead of 404).
    void setFallbackHandler(const Handler &handler);
    void removeRoute(const QString &path);
    // Forgets every route and the per-route counters (not the log).
    void clearRoutes();

    QList<Request> requests() const;
    // Requests to path (decoded, without query); every request when path is empty.
    QList<Request> requests(const QString &path) const;
    int requestCount(const QString &path = QString()) const;
    void clearLog();
    // TCP connections accepted so far.
    int connectionCount() const;
    // Accepted connections that neither side has closed yet (as far as the server has seen).
    int openConnectionCount() const;
    // Bytes the server's sockets have handed to the system so far, on every connection.
    qint64 bytesSent() const;

    // Waits, running the calling thread's events, until the log holds at least `count` requests
    // (to path, when given). False on time-out.
    bool waitForRequests(int count, int timeoutMs = 10000, const QString &path = QString()) const;

    // Milliseconds since the server started, on the clock of Request::arrivalMs.
    qint64 elapsedMs() const;

private:
    std::unique_ptr<QThread> m_thread;
    LoopbackServerWorker *m_worker = nullptr; // lives on m_thread
    std::atomic<bool> m_handOver{false};
    quint16 m_port = 0;
};
