#include "loopbackserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <zlib.h>

namespace {

QByteArray standardReason(int status)
{
    // Used when an Answer gives no reason phrase of its own; statuses not listed get the generic
    // "Status".
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 201:
        return QByteArrayLiteral("Created");
    case 204:
        return QByteArrayLiteral("No Content");
    case 206:
        return QByteArrayLiteral("Partial Content");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 303:
        return QByteArrayLiteral("See Other");
    case 304:
        return QByteArrayLiteral("Not Modified");
    case 307:
        return QByteArrayLiteral("Temporary Redirect");
    case 308:
        return QByteArrayLiteral("Permanent Redirect");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 502:
        return QByteArrayLiteral("Bad Gateway");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    case 504:
        return QByteArrayLiteral("Gateway Timeout");
    default:
        return QByteArrayLiteral("Status");
    }
}

bool headerListHas(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    // Header names are compared without case, and the first match wins.
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QByteArray headerListValue(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return pair.second;
        }
    }
    return QByteArray();
}

} // namespace

bool LoopbackServer::Request::hasHeader(const QByteArray &name) const
{
    return headerListHas(headers, name);
}

QByteArray LoopbackServer::Request::header(const QByteArray &name) const
{
    return headerListValue(headers, name);
}

QString LoopbackServer::Request::queryItem(const QString &key) const
{
    // The first item with the key wins; a missing key and an empty value both give an empty
    // string, which hasQueryItem tells apart.
    for (const auto &item : query) {
        if (item.first == key) {
            return item.second;
        }
    }
    return QString();
}

bool LoopbackServer::Request::hasQueryItem(const QString &key) const
{
    for (const auto &item : query) {
        if (item.first == key) {
            return true;
        }
    }
    return false;
}

QList<QPair<QString, QString>> LoopbackServer::Request::formItems() const
{
    QList<QPair<QString, QString>> items;
    // The body is read as application/x-www-form-urlencoded, e.g. "a=1+2&&b" gives (a, "1 2") and
    // (b, ""), the empty part being skipped.
    const QList<QByteArray> parts = body.split('&');
    for (QByteArray part : parts) {
        if (part.isEmpty()) {
            continue;
        }
        // Plus is turned into a space before percent-decoding, so an encoded %2B still decodes to
        // a plus.
        part.replace('+', ' ');
        const int equals = part.indexOf('=');
        const QByteArray key = equals < 0 ? part : part.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        items.append({QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)});
    }
    return items;
}

LoopbackServer::Answer LoopbackServer::Answer::text(int status, const QByteArray &body,
                                                    const QByteArray &contentType)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    // An empty content type adds no Content-Type header.
    if (!contentType.isEmpty()) {
        answer.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    }
    return answer;
}

LoopbackServer::Answer LoopbackServer::Answer::redirect(int status, const QByteArray &location)
{
    Answer answer;
    answer.status = status;
    // A redirect carries no body, only the status and Location.
    answer.headers.append({QByteArrayLiteral("Location"), location});
    return answer;
}

QByteArray LoopbackServer::Answer::gzipped(const QByteArray &plain)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    // 16 added: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return QByteArray();
    }
    // deflateBound is the largest output this input can take, so a single Z_FINISH call must
    // finish the stream.
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    // Anything short of a finished stream gives an empty body instead of a cut-off one.
    return result == Z_STREAM_END ? out : QByteArray();
}

LoopbackServer::Answer LoopbackServer::Answer::gzip(int status, const QByteArray &plain)
{
    Answer answer = text(status, gzipped(plain));
    // The body is compressed before the Content-Encoding header is added, so the client has to
    // decompress it.
    answer.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
    return answer;
}

LoopbackServer::Answer LoopbackServer::Answer::rawBytes(const QByteArray &bytes, bool close)
{
    Answer answer;
    // Raw bytes skip the head and body logic and are written as they are; close decides between
    // disconnecting and keeping the connection silent afterwards.
    answer.raw = bytes;
    answer.close = close;
    return answer;
}

LoopbackServer::Answer &LoopbackServer::Answer::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Returns the answer itself, so calls can be chained after a factory.
    headers.append({name, value});
    return *this;
}

// Everything below runs on the server's thread, except the members guarded by m_mutex, which the
// test's threads read through LoopbackServer.
class LoopbackServerWorker : public QObject
{
    Q_OBJECT

public:
    // Fixed answers are played in order and the last one repeats; a handler, when set, takes over
    // from them. hits counts the requests this route has seen.
    struct Route
    {
        QList<LoopbackServer::Answer> answers;
        LoopbackServer::Handler handler;
        int hits = 0;
    };

    // The clock starts with the worker, so request arrival times are counted from the server's
    // creation.
    LoopbackServerWorker() { m_clock.start(); }

    // Runs on the server thread as it starts; wanted 0 lets the system pick a free port, and a
    // failed listen reports port 0.
    void listen(quint16 wanted)
    {
        m_server = new QTcpServer(this);
        quint16 port = 0;
        if (m_server->listen(QHostAddress::LocalHost, wanted)) {
            connect(m_server, &QTcpServer::newConnection, this, &LoopbackServerWorker::accept);
            port = m_server->serverPort();
        } else {
            qWarning("LoopbackServer: cannot listen: %s", qPrintable(m_server->errorString()));
        }
        // The port and the done flag are set under the lock and the waiter is woken there, so
        // waitForListening cannot miss the notification.
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_port = port;
        m_listenDone = true;
        m_listening.notify_all();
    }

    // On the test's thread: the port once listen() has run, 0 if it failed.
    quint16 waitForListening()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        // The predicate covers both a spurious wake-up and a listen that finished before the wait
        // began.
        m_listening.wait(locker, [this] { return m_listenDone; });
        return m_port;
    }

    // Runs on the server thread as it finishes: aborting drops sockets at once without writing
    // what is queued, and deleting the direct children removes the server and every connection,
    // which own their sockets.
    void shutdown()
    {
        if (m_server) {
            m_server->close();
        }
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            socket->abort();
        }
        qDeleteAll(findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly));
        m_server = nullptr;
    }

    // Every request is logged, including ones that end in 404, so tests can count what reached the
    // server.
    LoopbackServer::Answer answerFor(const LoopbackServer::Request &request)
    {
        LoopbackServer::Handler handler;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            m_log.append(request);
            auto it = m_routes.find(request.path);
            if (it == m_routes.end()) {
                if (!m_fallback) {
                    return LoopbackServer::Answer::text(404, QByteArrayLiteral("no such route"));
                }
                handler = m_fallback;
            } else {
                Route &route = it.value();
                const int hit = route.hits++;
                if (!route.handler) {
                    if (route.answers.isEmpty()) {
                        return LoopbackServer::Answer::text(404, QByteArrayLiteral("no such route"));
                    }
                    // The index stops at the last answer, e.g. with answers [A, B] the hits 0, 1,
                    // 2 give A, B, B.
                    return route.answers.at(std::min(hit, int(route.answers.size()) - 1));
                }
                handler = route.handler;
            }
        }
        // Outside the lock, so that a handler may use the server's own accessors.
        return handler(request);
    }

    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // A standard mutex rather than QMutex, so that thread checkers see the locking.
    mutable std::mutex m_mutex;
    // Wakes the test's thread once listen() has run.
    std::condition_variable m_listening;
    bool m_listenDone = false;
    quint16 m_port = 0;
    QHash<QString, Route> m_routes;
    LoopbackServer::Handler m_fallback;
    QList<LoopbackServer::Request> m_log;
    // Counts every connection accepted and gives each its id, starting at 1; guarded by m_mutex.
    int m_connections = 0;
    // Accepted connections minus those the client dropped, changed on the server thread and read
    // by tests without the lock.
    std::atomic<int> m_openConnections{0};
    // Adds up what sockets report as written, across all connections; clearLog does not reset it.
    std::atomic<qint64> m_bytesSent{0};

private:
    void accept();

    QTcpServer *m_server = nullptr;
    QElapsedTimer m_clock;
};

namespace {

// One client connection: reads requests one after another (keep-alive, pipelining) and plays the
// scripted answer of each before reading the next.
class LoopbackConnection : public QObject
{
public:
    // The connection is a child of the worker and the socket a child of the connection, so the
    // worker's shutdown deletes both.
    LoopbackConnection(QTcpSocket *socket, int id, LoopbackServerWorker *worker)
        : QObject(worker), m_socket(socket), m_id(id), m_worker(worker)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackConnection::readInput);
        connect(socket, &QTcpSocket::disconnected, this, &LoopbackConnection::dropped);
        connect(socket, &QTcpSocket::bytesWritten, this,
                [worker](qint64 bytes) { worker->m_bytesSent += bytes; });
        m_timer.setSingleShot(true);
        // Scripted delays are minimums that tests rely on.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LoopbackConnection::step);
    }

private:
    // Reading parses requests; Delaying covers everything before the head is written; Body writes
    // the body; Stalled keeps the connection open but does nothing more; Closed follows the
    // client's disconnect.
    enum class Phase
    {
        Reading,
        Delaying,
        Body,
        Stalled,
        Closed
    };

    // The client may leave at any point of a scripted answer; what is left of the script is dropped
    // instead of being written to a closed socket.
    void dropped()
    {
        // The Closed check keeps a second disconnect from counting the connection twice.
        if (m_phase != Phase::Closed) {
            --m_worker->m_openConnections;
        }
        m_phase = Phase::Closed;
        m_timer.stop();
        deleteLater();
    }

    void readInput()
    {
        // Input is buffered even while an answer plays, so pipelined requests wait here until
        // finishAnswer parses them.
        m_input += m_socket->readAll();
        if (m_phase == Phase::Reading) {
            parseNext();
        }
    }

    void parseNext()
    {
        // Nothing happens until the head's blank line has arrived.
        const int headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        LoopbackServer::Request request;
        // The request line is split on spaces into method and target; the HTTP version is ignored.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
        }
        bool ok = false;
        const int length = request.header(QByteArrayLiteral("Content-Length")).toInt(&ok);
        // A missing or invalid Content-Length means no body; e.g. a head ending at index 100 with
        // length 5 needs 109 bytes buffered before it is parsed.
        const int bodyLength = ok && length > 0 ? length : 0;
        if (m_input.size() < headEnd + 4 + bodyLength) {
            return;
        }
        request.body = m_input.mid(headEnd + 4, bodyLength);
        // Only the bytes consumed are removed, so the next pipelined request is left at the start
        // of the buffer.
        m_input.remove(0, headEnd + 4 + bodyLength);

        const int question = request.target.indexOf('?');
        const QByteArray rawPath = question < 0 ? request.target : request.target.left(question);
        // The path is percent-decoded before it is matched against routes, and the query items are
        // fully decoded.
        request.path = QUrl::fromPercentEncoding(rawPath);
        if (question >= 0) {
            const QUrlQuery query(QString::fromLatin1(request.target.mid(question + 1)));
            request.query = query.queryItems(QUrl::FullyDecoded);
        }
        request.arrivalMs = m_worker->elapsedMs();
        request.connection = m_id;
        // An answer to HEAD is sent without its body.
        m_head = request.method == "HEAD";
        // A client's Connection: close makes the server close after this answer, whatever the
        // script says.
        m_clientCloses =
            request.header(QByteArrayLiteral("Connection")).compare("close", Qt::CaseInsensitive) == 0;

        // A handler may run here, on the server thread, before anything is written.
        m_answer = m_worker->answerFor(request);
        play();
    }

    void play()
    {
        // Each answer starts with fresh counters, since one connection may play several answers.
        m_sent = 0;
        m_interimSent = 0;
        m_headStarted = false;
        m_trickle.clear();
        // A stalled answer sends nothing at all and never reads the next request.
        if (m_answer.stall) {
            m_phase = Phase::Stalled;
            return;
        }
        m_phase = Phase::Delaying;
        if (m_answer.headerDelayMs > 0) {
            m_timer.start(m_answer.headerDelayMs);
        } else {
            step();
        }
    }

    bool closesAfter() const
    {
        // Without a length and without chunking, only closing the connection can mark the end of
        // the body.
        return m_answer.close || m_clientCloses || (!m_answer.contentLength && !m_answer.chunked);
    }
    // Endless and chunked bodies get no length.
    bool sendsLength() const { return m_answer.contentLength && !m_answer.chunked && !m_answer.endless; }

    void writeHead()
    {
        const QByteArray reason =
            m_answer.reason.isEmpty() ? standardReason(m_answer.status) : m_answer.reason;
        // The status line comes first, then the script's headers in their order.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + ' ' + reason + "\r\n";
        for (const auto &pair : m_answer.headers) {
            head += pair.first + ": " + pair.second + "\r\n";
        }
        if (m_answer.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        // A Content-Length given by the script is kept and not sent twice.
        if (sendsLength() && !headerListHas(m_answer.headers, "Content-Length")) {
            head += "Content-Length: " + QByteArray::number(m_answer.body.size()) + "\r\n";
        }
        if (!headerListHas(m_answer.headers, "Connection")) {
            // The Connection header follows what finishAnswer will do, unless the script set one
            // itself.
            head += closesAfter() ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        }
        head += "\r\n";
        writeHeadBytes(head);
    }

    void writeHeadBytes(const QByteArray &bytes)
    {
        // A trickled head is only queued here; step sends it one byte at a time.
        if (m_answer.headByteIntervalMs > 0) {
            m_trickle += bytes;
        } else {
            m_socket->write(bytes);
        }
    }

    // A trickled head is made a line at a time, as its bytes leave.
    bool roomForHead() const
    {
        // Without trickling, writing waits while 256 KiB are still queued on the socket, which
        // bounds memory when the client does not read.
        return m_answer.headByteIntervalMs > 0 ? m_trickle.isEmpty() : m_socket->bytesToWrite() < 256 * 1024;
    }

    // Interim answers or header lines before (or instead of) the head; true while more are to come.
    bool writePrelude()
    {
        // An endless head is a status line followed by filler header lines for as long as the
        // client reads, never ending with a blank line; m_sent numbers the fillers.
        if (m_answer.endlessHead) {
            if (!m_headStarted) {
                m_headStarted = true;
                writeHeadBytes("HTTP/1.1 200 OK\r\n");
            }
            while (roomForHead()) {
                writeHeadBytes("X-Filler-" + QByteArray::number(++m_sent) + ": " + QByteArray(64, 'f') +
                               "\r\n");
            }
            return true;
        }
        // A negative interimAnswers means 100 Continue lines without end.
        while (roomForHead() && (m_answer.interimAnswers < 0 || m_interimSent < m_answer.interimAnswers)) {
            writeHeadBytes("HTTP/1.1 100 Continue\r\n\r\n");
            ++m_interimSent;
        }
        return m_answer.interimAnswers < 0 || m_interimSent < m_answer.interimAnswers;
    }

    // Each call runs one stage of the answer and rearms the timer for the next; a queued trickle
    // always goes first, one byte each headByteIntervalMs.
    void step()
    {
        if (!m_trickle.isEmpty()) {
            m_socket->write(m_trickle.left(1));
            m_trickle.remove(0, 1);
            m_timer.start(m_answer.headByteIntervalMs);
            return;
        }
        if (m_phase == Phase::Delaying && (m_answer.endlessHead || m_answer.interimAnswers != 0)) {
            if (writePrelude()) {
                // With a trickle queued the next byte goes out on the next turn; otherwise it
                // checks for room again 1 ms later.
                m_timer.start(m_trickle.isEmpty() ? 1 : 0);
                return;
            }
        }
        // A closeUnanswered answer disconnects before any head, after whatever prelude it had.
        if (m_phase == Phase::Delaying && m_answer.closeUnanswered) {
            m_socket->disconnectFromHost();
            return;
        }
        // Raw bytes replace the head and body; without close the connection stays open and silent.
        if (m_phase == Phase::Delaying && !m_answer.raw.isEmpty()) {
            m_socket->write(m_answer.raw);
            if (m_answer.close) {
                m_socket->flush();
                m_socket->disconnectFromHost();
            } else {
                m_phase = Phase::Stalled;
            }
            return;
        }
        if (m_phase == Phase::Delaying) {
            writeHead();
            m_phase = Phase::Body;
            // A trickled head must be fully sent before the body starts, because step drains the
            // trickle first.
            if (!m_trickle.isEmpty()) {
                m_timer.start(0);
                return;
            }
        }
        if (m_phase != Phase::Body) {
            return;
        }
        if (m_head) {
            finishAnswer();
            return;
        }
        // An endless body repeats the body bytes without end: with an interval one copy per tick,
        // otherwise as many copies as fit under 256 KiB queued, checked every millisecond.
        if (m_answer.endless) {
            // Only as much as the client takes stays queued here.
            if (m_answer.chunkIntervalMs > 0) {
                m_socket->write(m_answer.body);
            } else {
                while (!m_answer.body.isEmpty() && m_socket->bytesToWrite() < 256 * 1024) {
                    m_socket->write(m_answer.body);
                }
            }
            m_timer.start(m_answer.chunkIntervalMs > 0 ? m_answer.chunkIntervalMs : 1);
            return;
        }
        // The body can be cut short by either limit, e.g. 1000 bytes with closeAfterBytes 300,
        // chunkSize 100 and an interval of 50 ms send 100 bytes every 50 ms and close after 300.
        int limit = m_answer.body.size();
        if (m_answer.closeAfterBytes >= 0) {
            limit = std::min(limit, m_answer.closeAfterBytes);
        }
        if (m_answer.stallAfterBytes >= 0) {
            limit = std::min(limit, m_answer.stallAfterBytes);
        }
        const bool slow = m_answer.chunkIntervalMs > 0 && m_answer.chunkSize > 0;
        // Without both an interval and a chunk size, everything up to the limit is written at
        // once.
        const int count = slow ? std::min(m_answer.chunkSize, limit - m_sent) : limit - m_sent;
        if (count > 0) {
            m_socket->write(m_answer.body.mid(m_sent, count));
            m_sent += count;
        }
        if (m_sent < limit) {
            m_timer.start(m_answer.chunkIntervalMs);
            return;
        }
        // The flush pushes out the bytes already sent before the close, so the client gets a
        // truncated body rather than none.
        if (m_answer.closeAfterBytes >= 0 && m_sent < m_answer.body.size()) {
            m_socket->flush();
            m_socket->disconnectFromHost();
            return;
        }
        // After stallAfterBytes the connection stays open with the rest of the body unsent.
        if (m_answer.stallAfterBytes >= 0 && m_sent < m_answer.body.size()) {
            m_phase = Phase::Stalled;
            return;
        }
        finishAnswer();
    }

    void finishAnswer()
    {
        // After a closing answer no further request on this connection is parsed.
        if (closesAfter()) {
            m_socket->disconnectFromHost();
            return;
        }
        m_phase = Phase::Reading;
        // A request that arrived while the answer played is parsed at once, since no new readyRead
        // may come for it.
        parseNext();
    }

    QTcpSocket *m_socket;
    int m_id;
    LoopbackServerWorker *m_worker;
    QTimer m_timer;
    QByteArray m_input;
    Phase m_phase = Phase::Reading;
    LoopbackServer::Answer m_answer;
    // Body bytes sent so far, or the number of filler lines in an endless head.
    int m_sent = 0;
    int m_interimSent = 0;
    bool m_headStarted = false;
    // The part of a trickled head not sent yet.
    QByteArray m_trickle;
    // Whether the current request is a HEAD, which skips the body.
    bool m_head = false;
    bool m_clientCloses = false;
};

} // namespace

void LoopbackServerWorker::accept()
{
    // Every pending connection is taken in one call, since one newConnection signal may stand for
    // several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        int id = 0;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            // The id comes from m_connections under the mutex because tests read that count
            // through connectionCount.
            id = ++m_connections;
        }
        ++m_openConnections;
        new LoopbackConnection(socket, id, this);
    }
}

// The worker is kept as a raw pointer and deleted on its own thread when the thread finishes.
LoopbackServer::LoopbackServer(quint16 wantedPort) : m_thread(new QThread), m_worker(new LoopbackServerWorker)
{
    // Whatever the environment says, a test's requests stay on loopback.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_thread->setObjectName(QStringLiteral("LoopbackServer thread"));
    // The worker must be moved before the thread starts, so its QTcpServer is created with the
    // server thread as its thread.
    m_worker->moveToThread(m_thread.get());
    // The server starts and ends with its thread, the port comes back under the lock, and an
    // atomic hand-over brackets the end, rather than blocking queued calls and QThread::wait():
    // thread checkers cannot see the order that Qt's own locks give (Debian's Qt is not
    // instrumented), but they see a thread's start, a standard lock and an atomic.
    LoopbackServerWorker *worker = m_worker;
    // DirectConnection runs listen() on the new thread as it starts, before its event loop.
    QObject::connect(
        m_thread.get(), &QThread::started, m_thread.get(),
        [worker, wantedPort] { worker->listen(wantedPort); }, Qt::DirectConnection);
    // The acquire sees the destructor's store of true, the shutdown and delete run on the server
    // thread, and the release store of false is what the destructor's last load waits on.
    QObject::connect(
        m_thread.get(), &QThread::finished, m_thread.get(),
        [this, worker] {
            (void)m_handOver.load(std::memory_order_acquire);
            worker->shutdown();
            delete worker;
            m_handOver.store(false, std::memory_order_release);
        },
        Qt::DirectConnection);
    m_thread->start();
    // This blocks until listen() has run, so port() is final once the constructor returns; 0 means
    // the listen failed.
    m_port = m_worker->waitForListening();
}

LoopbackServer::~LoopbackServer()
{
    // The store comes before quit, so the thread's finished handler sees everything the test's
    // thread did before.
    m_handOver.store(true, std::memory_order_release);
    m_thread->quit();
    m_thread->wait();
    (void)m_handOver.load(std::memory_order_acquire);
}

bool LoopbackServer::isListening() const
{
    // The port is set once in the constructor, so no lock is needed to read it.
    return m_port != 0;
}

quint16 LoopbackServer::port() const
{
    return m_port;
}

QUrl LoopbackServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

void LoopbackServer::setRoute(const QString &path, const Answer &answer)
{
    setRoute(path, QList<Answer>{answer});
}

void LoopbackServer::setRoute(const QString &path, const QList<Answer> &answers)
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    LoopbackServerWorker::Route route;
    route.answers = answers;
    // Inserting replaces any route already at the path, handler included, and resets its hit count
    // to 0.
    m_worker->m_routes.insert(path, route);
}

void LoopbackServer::setFailingRoute(const QString &path, int times, int status, const Answer &final)
{
    QList<Answer> answers;
    // Each failure carries its reason phrase as its body, e.g. times 2 with 503 plays 503, 503,
    // then final for every request after.
    for (int i = 0; i < times; ++i) {
        answers.append(Answer::text(status, standardReason(status)));
    }
    answers.append(final);
    setRoute(path, answers);
}

void LoopbackServer::setHandler(const QString &path, const Handler &handler)
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    LoopbackServerWorker::Route route;
    // A handler route replaces any fixed answers at the path.
    route.handler = handler;
    m_worker->m_routes.insert(path, route);
}

void LoopbackServer::setFallbackHandler(const Handler &handler)
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    // The fallback answers paths with no route; without one they get a 404.
    m_worker->m_fallback = handler;
}

void LoopbackServer::removeRoute(const QString &path)
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    m_worker->m_routes.remove(path);
}

void LoopbackServer::clearRoutes()
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    // Clears the routes only; the fallback handler and the log stay.
    m_worker->m_routes.clear();
}

QList<LoopbackServer::Request> LoopbackServer::requests() const
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    // Returns a copy, so the test can read it while the server keeps logging.
    return m_worker->m_log;
}

QList<LoopbackServer::Request> LoopbackServer::requests(const QString &path) const
{
    QList<Request> matching;
    const QList<Request> all = requests();
    for (const Request &request : all) {
        // An empty path matches every request.
        if (path.isEmpty() || request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

int LoopbackServer::requestCount(const QString &path) const
{
    return requests(path).size();
}

void LoopbackServer::clearLog()
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    m_worker->m_log.clear();
}

int LoopbackServer::connectionCount() const
{
    const std::lock_guard<std::mutex> locker(m_worker->m_mutex);
    return m_worker->m_connections;
}

int LoopbackServer::openConnectionCount() const
{
    return m_worker->m_openConnections.load();
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs, const QString &path) const
{
    QElapsedTimer timer;
    timer.start();
    // Returns at once when enough requests are already logged; the 5 ms waits let the test
    // thread's event loop run meanwhile.
    while (requestCount(path) < count) {
        // The timeout is checked between waits, so it may be overrun by a few milliseconds.
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

qint64 LoopbackServer::bytesSent() const
{
    return m_worker->m_bytesSent.load();
}

qint64 LoopbackServer::elapsedMs() const
{
    // Counted on the same clock as each request's arrivalMs, so the two can be compared.
    return m_worker->elapsedMs();
}

#include "loopbackserver.moc"
