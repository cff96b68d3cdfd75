#include "http/connectionpool.h"
#include "http/http.h"

#include "loopbackserver.h"
#include "objectthread.h"
#include "replycollector.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

const int kWait = 20000;

// Asks from a thread of its own, the way the Worker thread does.
class ThreadClient : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> answered{0};

public slots:
    void fetch(const QUrl &url)
    {
        QObject *reply = m_http.get(url);
        connect(reply, SIGNAL(data(QByteArray)), this, SLOT(onData()));
    }
    void onData() { ++answered; }

private:
    Http m_http;
};

} // namespace

// HTTP/1.1 persistent connections: kept per thread and origin between requests, and never kept
// where what follows on them could be out of step with what we think we asked.
class TestKeptConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reusedBetweenRequests_data();
    void reusedBetweenRequests();
    void onePerOrigin();
    void onePerThread();
    void notKeptAfter_data();
    void notKeptAfter();
    void idleConnectionClosed();
    void postTakesOnlyARecentConnection();
    void closedWhileIdle_data();
    void closedWhileIdle();
    void staleConnection_data();
    void staleConnection();

private:
    // Waits for the exchange's end; a second look shows a duplicate signal.
    static bool finishedOnce(ReplyCollector &collector);
    QObject *send(int operation, const QUrl &url);

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<Http> m_http;
};

void TestKeptConnections::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestKeptConnections::init()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    m_http = std::make_unique<Http>();
    m_http->setReadTimeout(20000);
    m_http->setRetryDelay(10);
    // However long a loaded machine takes between two requests, a POST may take a kept connection;
    // the test of the limit sets its own.
    ConnectionPool::setPostIdleLimit(ConnectionPool::kDefaultIdleTimeout);
}

void TestKeptConnections::cleanup()
{
    ConnectionPool::setIdleTimeout(ConnectionPool::kDefaultIdleTimeout);
    ConnectionPool::setPostIdleLimit(ConnectionPool::kDefaultPostIdleLimit);
    // The next test's server may get the same port: nothing kept may lead to this one's.
    m_server.reset();
}

bool TestKeptConnections::finishedOnce(ReplyCollector &collector)
{
    return collector.waitForFinished(kWait) && collector.finishedCount == 1;
}

QObject *TestKeptConnections::send(int operation, const QUrl &url)
{
    if (operation == QNetworkAccessManager::PostOperation) {
        return m_http->post(url, QByteArray("b=1"));
    }
    return m_http->request(url, operation);
}

void TestKeptConnections::reusedBetweenRequests_data()
{
    QTest::addColumn<QList<int>>("operations");
    QTest::addColumn<LoopbackServer::Answer>("answer");
    const int get = QNetworkAccessManager::GetOperation;
    const int head = QNetworkAccessManager::HeadOperation;
    const int post = QNetworkAccessManager::PostOperation;
    const LoopbackServer::Answer sized = LoopbackServer::Answer::text(200, "ok");
    LoopbackServer::Answer chunked = LoopbackServer::Answer::text(200, "2\r\nok\r\n0\r\n\r\n");
    chunked.chunked = true;
    QTest::newRow("GETs") << QList<int>{get, get, get} << sized;
    QTest::newRow("POSTs") << QList<int>{post, post, post} << sized;
    QTest::newRow("HEAD, GET, POST") << QList<int>{head, get, post} << sized;
    QTest::newRow("chunked answers") << QList<int>{get, post, get} << chunked;
    QTest::newRow("404 pages, read whole")
        << QList<int>{get, get} << LoopbackServer::Answer::text(404, "not here");
    QTest::newRow("204") << QList<int>{get, get} << LoopbackServer::Answer::text(204, "");
}

void TestKeptConnections::reusedBetweenRequests()
{
    QFETCH(QList<int>, operations);
    QFETCH(LoopbackServer::Answer, answer);
    m_server->setRoute(QStringLiteral("/k"), answer);
    for (const int operation : operations) {
        ReplyCollector collector(send(operation, m_server->url(QStringLiteral("/k"))));
        QVERIFY(finishedOnce(collector));
        if (answer.status == 200) {
            QCOMPARE(collector.errors, QStringList());
            QCOMPARE(collector.data.size(), 1);
        }
    }
    QCOMPARE(m_server->requestCount(), operations.size());
    QCOMPARE(m_server->connectionCount(), 1);
    QCOMPARE(m_server->requests().first().header("Connection"), QByteArray("Keep-Alive"));
}

void TestKeptConnections::onePerOrigin()
{
    LoopbackServer other;
    QVERIFY(other.isListening());
    m_server->setRoute(QStringLiteral("/a"), LoopbackServer::Answer::text(200, "a"));
    other.setRoute(QStringLiteral("/b"), LoopbackServer::Answer::text(200, "b"));
    for (int i = 0; i < 3; ++i) {
        ReplyCollector a(m_http->get(m_server->url(QStringLiteral("/a"))));
        ReplyCollector b(m_http->get(other.url(QStringLiteral("/b"))));
        QVERIFY(finishedOnce(a));
        QVERIFY(finishedOnce(b));
        QCOMPARE(a.data, QList<QByteArray>{"a"});
        QCOMPARE(b.data, QList<QByteArray>{"b"});
    }
    QCOMPARE(m_server->connectionCount(), 1);
    QCOMPARE(other.connectionCount(), 1);
}

void TestKeptConnections::onePerThread()
{
    m_server->setRoute(QStringLiteral("/t"), LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector first(m_http->get(m_server->url(QStringLiteral("/t"))));
    QVERIFY(finishedOnce(first));

    auto *client = new ThreadClient;
    ObjectThread thread(client);
    thread.start();
    const QUrl url = m_server->url(QStringLiteral("/t"));
    for (int i = 1; i <= 2; ++i) {
        QMetaObject::invokeMethod(
            client, [client, url] { client->fetch(url); }, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(client->answered.load(), i, kWait);
    }
    ReplyCollector last(m_http->get(m_server->url(QStringLiteral("/t"))));
    QVERIFY(finishedOnce(last));
    QCOMPARE(m_server->requestCount(), 4);
    QCOMPARE(m_server->connectionCount(), 2);
    QCOMPARE(m_server->openConnectionCount(), 2);
    // The thread's kept connection closes with the thread.
    QVERIFY(thread.end(kWait));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, kWait);
}

void TestKeptConnections::notKeptAfter_data()
{
    using Answer = LoopbackServer::Answer;
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("fails");
    Answer closing = Answer::text(200, "ok");
    closing.close = true;
    QTest::newRow("Connection: close") << closing << false;
    QTest::newRow("HTTP/1.0") << Answer::rawBytes("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false)
                              << false;
    QTest::newRow("close among other tokens")
        << Answer::rawBytes("HTTP/1.1 200 OK\r\nConnection: foo, Close\r\nContent-Length: 2\r\n\r\nok", false)
        << false;
    QTest::newRow("body ended by the close") << Answer::rawBytes("HTTP/1.1 200 OK\r\n\r\nok") << false;
    QTest::newRow("bytes after the answer")
        << Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n", false)
        << false;
    QTest::newRow("refused framing")
        << Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", false)
        << true;
    Answer cut = Answer::text(200, QByteArray(1000, 'c'));
    cut.closeAfterBytes = 100;
    QTest::newRow("cut body") << cut << true;
    Answer stalled = Answer::text(200, QByteArray(1000, 's'));
    stalled.stallAfterBytes = 100;
    QTest::newRow("stalled body, timed out") << stalled << true;
    // Given up before their end, and larger than what the reader may take in meanwhile: what is left
    // of them would be taken for the next answer.
    const QByteArray large(int(4 * Http::kReadBufferSize), 'l');
    QTest::newRow("error page beyond what is read of it") << Answer::text(404, large) << true;
    QTest::newRow("body beyond its bound") << Answer::text(200, large) << true;
}

// The next request goes on a new connection, and the old one is closed, not left to the server.
void TestKeptConnections::notKeptAfter()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(bool, fails);
    m_http->setMaxBodySize(2048);
    m_http->setMaxAttempts(1);
    if (answer.stallAfterBytes >= 0) {
        m_http->setReadTimeout(300);
    }
    m_server->setRoute(QStringLiteral("/first"), answer);
    m_server->setRoute(QStringLiteral("/next"), LoopbackServer::Answer::text(200, "next"));

    ReplyCollector first(m_http->get(m_server->url(QStringLiteral("/first"))));
    QVERIFY(finishedOnce(first));
    QCOMPARE(first.errors.size(), fails ? 1 : 0);
    m_http->setReadTimeout(20000);
    ReplyCollector next(m_http->get(m_server->url(QStringLiteral("/next"))));
    QVERIFY(finishedOnce(next));
    QCOMPARE(next.data, QList<QByteArray>{"next"});
    QCOMPARE(m_server->requests(QStringLiteral("/next")).first().connection, 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 1, kWait);
}

void TestKeptConnections::idleConnectionClosed()
{
    ConnectionPool::setIdleTimeout(100);
    m_server->setRoute(QStringLiteral("/i"), LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector first(m_http->get(m_server->url(QStringLiteral("/i"))));
    QVERIFY(finishedOnce(first));
    QCOMPARE(m_server->connectionCount(), 1);
    // Closed by us once idle, while this thread waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, kWait);
    ReplyCollector next(m_http->get(m_server->url(QStringLiteral("/i"))));
    QVERIFY(finishedOnce(next));
    QCOMPARE(next.data, QList<QByteArray>{"ok"});
    QCOMPARE(m_server->connectionCount(), 2);
}

// A POST is never sent twice, so it keeps clear of connections the server may be closing as idle;
// a GET may still take them.
void TestKeptConnections::postTakesOnlyARecentConnection()
{
    const int limit = 100;
    ConnectionPool::setPostIdleLimit(limit);
    m_server->setRoute(QStringLiteral("/p"), LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector first(m_http->get(m_server->url(QStringLiteral("/p"))));
    QVERIFY(finishedOnce(first));
    QElapsedTimer idle;
    idle.start();
    QTRY_VERIFY_WITH_TIMEOUT(idle.elapsed() > 2 * limit, kWait);
    ReplyCollector post(m_http->post(m_server->url(QStringLiteral("/p")), QByteArray("b=1")));
    QVERIFY(finishedOnce(post));
    QCOMPARE(post.data, QList<QByteArray>{"ok"});
    QCOMPARE(m_server->requests().last().connection, 2);
    // Both are kept: the next GET takes one of them.
    ReplyCollector get(m_http->get(m_server->url(QStringLiteral("/p"))));
    QVERIFY(finishedOnce(get));
    QCOMPARE(m_server->connectionCount(), 2);
    QCOMPARE(m_server->openConnectionCount(), 2);
}

void TestKeptConnections::closedWhileIdle_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("eventsRun");
    for (const int operation :
         {int(QNetworkAccessManager::GetOperation), int(QNetworkAccessManager::PostOperation)}) {
        const char *name = operation == QNetworkAccessManager::PostOperation ? "POST" : "GET";
        QTest::addRow("%s, close seen while idle", name) << operation << true;
        QTest::addRow("%s, close not seen yet", name) << operation << false;
    }
}

// The server said it would keep the connection and closed it: nothing is sent on it, so even a POST
// goes once, on a new connection.
void TestKeptConnections::closedWhileIdle()
{
    QFETCH(int, operation);
    QFETCH(bool, eventsRun);
    LoopbackServer::Answer liar =
        LoopbackServer::Answer::text(200, "first").withHeader("Connection", "keep-alive");
    liar.close = true;
    m_server->setRoute(QStringLiteral("/first"), liar);
    m_server->setRoute(QStringLiteral("/next"), LoopbackServer::Answer::text(200, "next"));
    ReplyCollector first(send(operation, m_server->url(QStringLiteral("/first"))));
    QVERIFY(finishedOnce(first));
    QCOMPARE(first.data, QList<QByteArray>{"first"});
    if (eventsRun) {
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, kWait);
        QTest::qWait(50);
    } else {
        // This thread does not run its events, so only a look at the socket itself can tell.
        QElapsedTimer clock;
        clock.start();
        while (m_server->openConnectionCount() > 0 && clock.elapsed() < kWait) {
            QThread::yieldCurrentThread();
        }
    }
    ReplyCollector next(send(operation, m_server->url(QStringLiteral("/next"))));
    QVERIFY(finishedOnce(next));
    QCOMPARE(next.errors, QStringList());
    QCOMPARE(next.data, QList<QByteArray>{"next"});
    QCOMPARE(m_server->requestCount(QStringLiteral("/next")), 1);
    QCOMPARE(m_server->connectionCount(), 2);
}

void TestKeptConnections::staleConnection_data()
{
    using Answer = LoopbackServer::Answer;
    QTest::addColumn<int>("operation");
    QTest::addColumn<Answer>("onKept");
    QTest::addColumn<Answer>("onNew");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<bool>("answered");
    Answer unanswered;
    unanswered.closeUnanswered = true;
    const Answer ok = Answer::text(200, "next");
    const Answer cut = Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nne");
    const int get = QNetworkAccessManager::GetOperation;
    const int head = QNetworkAccessManager::HeadOperation;
    const int post = QNetworkAccessManager::PostOperation;
    // The kept connection closes with no byte of answer: sent once more, on a new connection.
    QTest::newRow("GET, closed unanswered") << get << unanswered << ok << 2 << true;
    QTest::newRow("HEAD, closed unanswered") << head << unanswered << ok << 2 << true;
    // Only once: a second close without answer is the answer's fault.
    QTest::newRow("GET, closed unanswered twice") << get << unanswered << unanswered << 2 << false;
    // The server may have acted on a POST it had read: never sent twice.
    QTest::newRow("POST, closed unanswered") << post << unanswered << ok << 1 << false;
    // Some of the answer came: a broken answer, never sent again.
    QTest::newRow("GET, answer cut") << get << cut << ok << 1 << false;
    QTest::newRow("POST, answer cut") << post << cut << ok << 1 << false;
}

void TestKeptConnections::staleConnection()
{
    QFETCH(int, operation);
    QFETCH(LoopbackServer::Answer, onKept);
    QFETCH(LoopbackServer::Answer, onNew);
    QFETCH(int, arrivals);
    QFETCH(bool, answered);
    m_http->setMaxAttempts(1);
    m_server->setRoute(QStringLiteral("/first"), LoopbackServer::Answer::text(200, "first"));
    m_server->setHandler(QStringLiteral("/next"), [onKept, onNew](const LoopbackServer::Request &request) {
        return request.connection == 1 ? onKept : onNew;
    });
    ReplyCollector first(send(operation, m_server->url(QStringLiteral("/first"))));
    QVERIFY(finishedOnce(first));
    QCOMPARE(first.errors, QStringList());

    ReplyCollector next(send(operation, m_server->url(QStringLiteral("/next"))));
    QVERIFY(finishedOnce(next));
    QCOMPARE(m_server->requestCount(QStringLiteral("/next")), arrivals);
    QCOMPARE(m_server->requests(QStringLiteral("/next")).first().connection, 1);
    QCOMPARE(next.errors.size(), answered ? 0 : 1);
    if (answered) {
        QCOMPARE(next.data.size(), 1);
        QCOMPARE(m_server->requests(QStringLiteral("/next")).last().connection, 2);
    }
}

QTEST_GUILESS_MAIN(TestKeptConnections)
#include "tst_keptconnections.moc"
