/*
 * Tests LoopbackServer, a local HTTP server for tests, by speaking to it over raw TCP sockets.
 * Most tests set routes or handlers with a scripted Answer, send bytes through exchange and
 * compare the raw reply bytes. They also check the server's request log, with its decoded paths,
 * query and form items, headers, arrival times and connection numbers. Answer flags cover closing,
 * content length, HEAD, cutting off the body, delays, chunked and raw bytes, endless bodies, gzip
 * and stalls. Warnings from the server's thread go into a shared list under a mutex, so the last
 * test can require that clients dropping their connection cause none.
 */
#include "loopbackserver.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <mutex>

namespace {

// Sends raw bytes and reads until the server closes or `expected` bytes of answer have arrived.
QByteArray exchange(quint16 port, const QByteArray &bytes, int expected = -1, int timeout = 10000)
{
    // Stops at whichever comes first: the timeout, the expected byte count, or the server leaving
    // the connected state. A failed connect returns an empty array.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeout)) {
        return QByteArray();
    }
    socket.write(bytes);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout && (expected < 0 || answer.size() < expected)) {
        // Polls in 100 ms steps so a closed connection is noticed within one step and the loop
        // does not wait out the full timeout.
        if (socket.waitForReadyRead(100)) {
            answer += socket.readAll();
        } else if (socket.state() != QAbstractSocket::ConnectedState) {
            break;
        }
    }
    // Picks up bytes that arrived after the last wait, including bytes received just before a
    // close.
    answer += socket.readAll();
    return answer;
}

// Shared by the test thread and the server's thread, so every use of s_warnings takes this mutex.
std::mutex s_warningsMutex;
QStringList s_warnings;
QtMessageHandler s_previousHandler = nullptr;

// The server's warnings come from its own thread.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        const std::lock_guard<std::mutex> locker(s_warningsMutex);
        s_warnings << message;
    }
    // Every message, warnings included, is passed on to the handler that was installed before, so
    // normal output and QTest's checks still see it.
    s_previousHandler(type, context, message);
}

} // namespace

// Lets QTest store Answer in a data column and QFETCH read it back in clientLeavesEarly.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

class TestLoopbackServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    void logsDecodedRequest();
    void unknownRouteIs404();
    void sequenceRepeatsLast();
    void handlerSeesRequest();
    void keepAliveAndPipelining();
    void closeAnswers_data();
    void closeAnswers();
    void headHasNoBody();
    void closeMidBody();
    void headerDelay();
    void rawChunkedBody();
    void rawAnswer_data();
    void rawAnswer();
    void endlessBody();
    void gzipBody();
    void clientLeavesEarly_data();
    void clientLeavesEarly();
};

void TestLoopbackServer::logsDecodedRequest()
{
    LoopbackServer server;
    server.setRoute(QStringLiteral("/a b/c"), LoopbackServer::Answer::text(200, "ok"));
    // The body "f=1+2&g=%26&h" is exactly 13 bytes, matching Content-Length, so the server reads
    // it whole and nothing is left over as the start of another request.
    const QByteArray answer =
        exchange(server.port(),
                 "POST /a%20b/c?q=x%20y&k=%C3%BC&e= HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: one\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n"
                 "Connection: close\r\n\r\nf=1+2&g=%26&h",
                 -1);
    QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(answer.endsWith("\r\n\r\nok"));
    QCOMPARE(server.requestCount(), 1);
    const LoopbackServer::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    // target keeps the request line as sent, while path and query items are percent-decoded, with
    // %C3%BC read as UTF-8 for ü.
    QCOMPARE(request.target, QByteArray("/a%20b/c?q=x%20y&k=%C3%BC&e="));
    QCOMPARE(request.path, QStringLiteral("/a b/c"));
    QCOMPARE(request.queryItem(QStringLiteral("q")), QStringLiteral("x y"));
    QCOMPARE(request.queryItem(QStringLiteral("k")), QStringLiteral("\u00fc"));
    // "e=" is a query item with an empty value, so it counts as present; "z" was never sent.
    QVERIFY(request.hasQueryItem(QStringLiteral("e")));
    QVERIFY(!request.hasQueryItem(QStringLiteral("z")));
    QCOMPARE(request.query.size(), 3);
    // The header is looked up in lower case while it was sent as "X-Test", so the lookup ignores
    // case.
    QCOMPARE(request.header("x-test"), QByteArray("one"));
    QCOMPARE(request.body, QByteArray("f=1+2&g=%26&h"));
    const QList<QPair<QString, QString>> form = request.formItems();
    QCOMPARE(form.size(), 3);
    QCOMPARE(form.at(0), qMakePair(QStringLiteral("f"), QStringLiteral("1 2")));
    QCOMPARE(form.at(1), qMakePair(QStringLiteral("g"), QStringLiteral("&")));
    // In form items '+' becomes a space and %26 becomes '&'; "h", which has no '=', gives a null
    // value.
    QCOMPARE(form.at(2), qMakePair(QStringLiteral("h"), QString()));
    QVERIFY(request.arrivalMs <= server.elapsedMs());
    // Connections are numbered from 1 in the log.
    QCOMPARE(request.connection, 1);
}

void TestLoopbackServer::unknownRouteIs404()
{
    LoopbackServer server;
    const QByteArray answer = exchange(server.port(), "GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(answer.startsWith("HTTP/1.1 404 Not Found\r\n"));
    // Requests with no route are still logged, under their path.
    QCOMPARE(server.requests(QStringLiteral("/nothing")).size(), 1);
}

void TestLoopbackServer::sequenceRepeatsLast()
{
    LoopbackServer server;
    // The first 2 requests get 503 and every later one gets the final answer, 200 here.
    server.setFailingRoute(QStringLiteral("/s"), 2, 503, LoopbackServer::Answer::text(200, "ok"));
    QList<QByteArray> statuses;
    for (int i = 0; i < 4; ++i) {
        // left(12) keeps only the protocol and status code, e.g. "HTTP/1.1 503".
        statuses << exchange(server.port(), "GET /s HTTP/1.1\r\nConnection: close\r\n\r\n").left(12);
    }
    QCOMPARE(statuses, (QList<QByteArray>{"HTTP/1.1 503", "HTTP/1.1 503", "HTTP/1.1 200", "HTTP/1.1 200"}));
    server.clearRoutes();
    QVERIFY(
        exchange(server.port(), "GET /s HTTP/1.1\r\nConnection: close\r\n\r\n").startsWith("HTTP/1.1 404"));
    // clearRoutes leaves the log as it is: 4 requests plus the 404 make 5, and only clearLog
    // empties it.
    QCOMPARE(server.requestCount(), 5);
    server.clearLog();
    QCOMPARE(server.requestCount(), 0);
}

void TestLoopbackServer::handlerSeesRequest()
{
    LoopbackServer server;
    server.setHandler(QStringLiteral("/echo"), [](const LoopbackServer::Request &request) {
        return LoopbackServer::Answer::text(200, request.queryItem(QStringLiteral("say")).toUtf8());
    });
    const QByteArray answer =
        exchange(server.port(), "GET /echo?say=hi HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(answer.endsWith("\r\n\r\nhi"));
}

void TestLoopbackServer::keepAliveAndPipelining()
{
    LoopbackServer server;
    server.setRoute(QStringLiteral("/k"), LoopbackServer::Answer::text(200, "k"));
    LoopbackServer::Answer slow = LoopbackServer::Answer::text(200, "slow");
    slow.headerDelayMs = 100;
    server.setRoute(QStringLiteral("/slow"), slow);
    // Two requests in one write: the second is answered after the first, on the same connection.
    const QByteArray answer =
        exchange(server.port(), "GET /slow HTTP/1.1\r\n\r\nGET /k HTTP/1.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
    QVERIFY(answer.indexOf("slow") < answer.lastIndexOf("\r\n\r\nk"));
    QVERIFY(answer.contains("Connection: keep-alive"));
    QCOMPARE(server.connectionCount(), 1);
    const QList<LoopbackServer::Request> log = server.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).connection, log.at(1).connection);
}

void TestLoopbackServer::closeAnswers_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("contentLength");
    // Either the answer asks for a close, or it has no Content-Length, in which case the close
    // marks the end of the body; both must send "Connection: close".
    QTest::newRow("close") << true << true;
    QTest::newRow("no length") << false << false;
}

void TestLoopbackServer::closeAnswers()
{
    QFETCH(bool, close);
    QFETCH(bool, contentLength);
    LoopbackServer server;
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "bye");
    answer.close = close;
    answer.contentLength = contentLength;
    server.setRoute(QStringLiteral("/c"), answer);
    // No "Connection: close" from the client: the answer alone ends the connection.
    const QByteArray bytes = exchange(server.port(), "GET /c HTTP/1.1\r\n\r\n");
    QVERIFY(bytes.contains("Connection: close\r\n"));
    QCOMPARE(bytes.contains("Content-Length: 3\r\n"), contentLength);
    QVERIFY(bytes.endsWith("\r\n\r\nbye"));
}

void TestLoopbackServer::headHasNoBody()
{
    LoopbackServer server;
    server.setRoute(QStringLiteral("/h"), LoopbackServer::Answer::text(200, "12345"));
    const QByteArray bytes = exchange(server.port(), "HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n");
    // The answer to HEAD gives the length of the body it would have sent but ends right after the
    // header.
    QVERIFY(bytes.contains("Content-Length: 5\r\n"));
    QVERIFY(bytes.endsWith("\r\n\r\n"));
}

void TestLoopbackServer::closeMidBody()
{
    LoopbackServer server;
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "0123456789");
    answer.closeAfterBytes = 4;
    server.setRoute(QStringLiteral("/cut"), answer);
    const QByteArray bytes = exchange(server.port(), "GET /cut HTTP/1.1\r\n\r\n");
    QVERIFY(bytes.contains("Content-Length: 10\r\n"));
    // The header announces 10 bytes, but the connection closes after 4 of them.
    QVERIFY(bytes.endsWith("\r\n\r\n0123"));
}

void TestLoopbackServer::rawChunkedBody()
{
    LoopbackServer server;
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "ZZZZ\r\nabc\r\n0\r\n\r\n");
    answer.chunked = true;
    server.setRoute(QStringLiteral("/c"), answer);
    // The body is sent as written, already in chunked form, and not encoded again. The connection
    // stays open, so exchange returns only at the shorter 500 ms timeout.
    const QByteArray bytes = exchange(server.port(), "GET /c HTTP/1.1\r\n\r\n", -1, 500);
    QVERIFY(bytes.contains("Transfer-Encoding: chunked\r\n"));
    QVERIFY(!bytes.contains("Content-Length"));
    QVERIFY(bytes.contains("Connection: keep-alive\r\n"));
    QVERIFY(bytes.endsWith("\r\n\r\nZZZZ\r\nabc\r\n0\r\n\r\n"));
}

void TestLoopbackServer::rawAnswer_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("then closed") << true;
    QTest::newRow("then kept open") << false;
}

void TestLoopbackServer::rawAnswer()
{
    QFETCH(bool, close);
    LoopbackServer server;
    // The bytes include a lone "\r" and an appended NUL, to show the server sends them exactly as
    // given with nothing added.
    const QByteArray raw = QByteArray("HTTP/1.1 200 OK\rX-Cut") + '\0';
    server.setRoute(QStringLiteral("/raw"), LoopbackServer::Answer::rawBytes(raw, close));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write("GET /raw HTTP/1.1\r\n\r\n");
    QByteArray bytes;
    // Reads again on each QTRY retry until as many bytes have come as were scripted.
    QTRY_VERIFY_WITH_TIMEOUT((bytes += socket.readAll()).size() >= raw.size(), 10000);
    QCOMPARE(bytes, raw);
    if (close) {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    } else {
        // Nothing more comes, and the connection stays.
        QVERIFY(!socket.waitForReadyRead(300));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }
}

void TestLoopbackServer::endlessBody()
{
    LoopbackServer server;
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "0123456789");
    answer.endless = true;
    server.setRoute(QStringLiteral("/e"), answer);
    // The body never ends, so exchange is told to stop after 100000 bytes.
    const QByteArray bytes = exchange(server.port(), "GET /e HTTP/1.1\r\n\r\n", 100000);
    QVERIFY(bytes.size() >= 100000);
    QVERIFY(!bytes.contains("Content-Length"));
    const QByteArray body = bytes.mid(bytes.indexOf("\r\n\r\n") + 4);
    // The endless body repeats the given text, so two copies in a row start the body.
    QVERIFY(body.startsWith("01234567890123456789"));
}

void TestLoopbackServer::gzipBody()
{
    const QByteArray plain = QByteArray("gzip me ").repeated(100);
    LoopbackServer::Answer answer = LoopbackServer::Answer::gzip(200, plain);
    QVERIFY(answer.body.size() < plain.size());
    // 0x1f 0x8b is the gzip header, so the body is compressed when the Answer is built.
    QVERIFY(answer.body.startsWith("\x1f\x8b"));
    LoopbackServer server;
    server.setRoute(QStringLiteral("/g"), answer);
    const QByteArray bytes = exchange(server.port(), "GET /g HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(bytes.contains("Content-Encoding: gzip\r\n"));
    QVERIFY(bytes.endsWith(answer.body));
}

void TestLoopbackServer::headerDelay()
{
    LoopbackServer server;
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "late");
    answer.headerDelayMs = 300;
    server.setRoute(QStringLiteral("/late"), answer);
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = exchange(server.port(), "GET /late HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(bytes.endsWith("late"));
    // 290 rather than 300 leaves slack for timer granularity.
    QVERIFY(timer.elapsed() >= 290);
}

void TestLoopbackServer::clientLeavesEarly_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<bool>("wholeRequest");
    LoopbackServer::Answer plain = LoopbackServer::Answer::text(200, QByteArray(200, 'b'));
    LoopbackServer::Answer delayed = plain;
    delayed.headerDelayMs = 150;
    LoopbackServer::Answer slow = plain;
    slow.chunkSize = 1;
    slow.chunkIntervalMs = 10;
    LoopbackServer::Answer stalled = plain;
    stalled.stall = true;
    LoopbackServer::Answer stalledMidBody = plain;
    stalledMidBody.stallAfterBytes = 10;
    // In each row the client drops its connection at a different point: during the request, during
    // the header delay, during a slow body sent one byte every 10 ms, during a stall, or during a
    // stall after 10 body bytes.
    QTest::newRow("half a request") << plain << false;
    QTest::newRow("header delay") << delayed << true;
    QTest::newRow("slow body") << slow << true;
    QTest::newRow("stall") << stalled << true;
    QTest::newRow("stall mid-body") << stalledMidBody << true;
}

void TestLoopbackServer::clientLeavesEarly()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(bool, wholeRequest);
    LoopbackServer server;
    server.setRoute(QStringLiteral("/left"), answer);
    server.setRoute(QStringLiteral("/next"), LoopbackServer::Answer::text(200, "still here"));
    s_warnings.clear();
    // Warnings are collected only while the client leaves and the next request runs, and the
    // previous handler is restored before the check.
    s_previousHandler = qInstallMessageHandler(collectWarnings);
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write(wholeRequest ? QByteArray("GET /left HTTP/1.1\r\nHost: h\r\n\r\n")
                                  : QByteArray("GET /left HTTP/1.1\r\nHo"));
        QVERIFY(socket.waitForBytesWritten(10000));
        if (wholeRequest) {
            // Waiting until the server has logged the request makes sure the abort falls inside
            // the answer's script and not before it.
            QVERIFY(server.waitForRequests(1));
        }
        QTest::qWait(30); // into the delay or the body
        socket.abort();
    }
    QTest::qWait(300); // past what was left of the script
    // The server must still answer a new connection after the dropped one.
    const QByteArray next = exchange(server.port(), "GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
    qInstallMessageHandler(s_previousHandler);
    QVERIFY(next.endsWith("\r\n\r\nstill here"));
    // Half a request is never logged; a whole request is logged once, however early the client
    // leaves.
    QCOMPARE(server.requestCount(QStringLiteral("/left")), wholeRequest ? 1 : 0);
    const std::lock_guard<std::mutex> locker(s_warningsMutex);
    QCOMPARE(s_warnings, QStringList());
}

QTEST_GUILESS_MAIN(TestLoopbackServer)
#include "tst_loopbackserver.moc"
