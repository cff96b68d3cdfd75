/*
 * Tests a caching layer that sits over a plain Http client and keeps answers in a named LocalCache
 * on disk. Each test gets a fresh loopback server from init() and a fresh layer from layer(), so
 * the server's request count shows how many requests passed the cache and reached the origin.
 * ReplyCollector records the data, errors, signal order, status and URL of one reply. The tests
 * set these against the request count to tell a cache answer from an origin answer. The key format
 * is checked directly, then the rules for what is stored, when an entry is used and which requests
 * skip the cache.
 */
#include "http/cachedhttp.h"

#include "http/localcache.h"

#include "loopbackserver.h"
#include "replycollector.h"

#include <QDir>
#include <QNetworkProxy>
#include <QtTest>

#include <memory>
#include <vector>

// Needed so Answer values can be QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

class TestCachedHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void key_data();
    void key();
    void repeatedGetAnsweredFromCache();
    void notStored_data();
    void notStored();
    void staleEntryAsksOrigin();
    void emptyEntryIsNoAnswer();
    void postCachedOnlyWhenAsked();
    void headPassesThrough();
    void offsetIsPartOfTheKey();

private:
    // A layer over a plain client with a cache of its own.
    CachedHttp *layer(const QString &name);

    // The one origin client that every layer forwards to. The retry delay set in initTestCase
    // applies to all tests.
    Http m_origin;
    // Replaced before every test, so routes and request counts never carry over from one test to
    // the next.
    std::unique_ptr<LoopbackServer> m_server;
    // Owns every layer made by layer(). They stay alive as long as the test object, so a layer
    // always outlives the replies of its test.
    std::vector<std::unique_ptr<CachedHttp>> m_layers;
    // Appended to cache names so each layer gets a cache of its own, even across the data rows of
    // one test.
    int m_cacheCount = 0;
};

void TestCachedHttp::initTestCase()
{
    // Keeps loopback requests off any system proxy, so the test server receives them directly.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Server errors are still tried again, but without the long waits of a real service.
    m_origin.setRetryDelay(10);
}

void TestCachedHttp::init()
{
    // Assigning a new server destroys the previous one, and the new one's request count starts at
    // zero.
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
}

CachedHttp *TestCachedHttp::layer(const QString &name)
{
    // With the name "get", the first call uses "get-1", the next "get-2", and so on.
    const QString cacheName = QStringLiteral("%1-%2").arg(name).arg(++m_cacheCount);
    // Clears anything an earlier run left on disk under this name, so no old entry can answer a
    // test's first request.
    QDir(LocalCache::instance(cacheName)->directory()).removeRecursively();
    m_layers.push_back(std::make_unique<CachedHttp>(&m_origin, cacheName));
    return m_layers.back().get();
}

void TestCachedHttp::key_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("key");
    const QString url = QStringLiteral("http://example.org/ws?a=1");
    // A GET key is the URL, an empty body field and the offset, joined by bars: the URL followed
    // by "||0".
    QTest::newRow("get") << 2 << QByteArray() << 0 << url + QStringLiteral("||0");
    QTest::newRow("get with offset") << 2 << QByteArray() << 100 << url + QStringLiteral("||100");
    // A POST key puts the body between the bars and ends with "|POST", so it can never equal the
    // key of a GET of the same URL.
    QTest::newRow("post") << 4 << QByteArray("x=1&") << 0 << url + QStringLiteral("|x=1&|0|POST");
}

void TestCachedHttp::key()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, body);
    QFETCH(int, offset);
    QFETCH(QString, key);
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://example.org/ws?a=1"));
    request.operation = operation;
    request.body = body;
    request.offset = quint32(offset);
    QCOMPARE(CachedHttp::key(request), key);
}

void TestCachedHttp::repeatedGetAnsweredFromCache()
{
    CachedHttp *http = layer(QStringLiteral("get"));
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "<answer/>", "text/xml"));
    const QUrl url = m_server->url(QStringLiteral("/ws?q=a%20b"));

    // The first request has to reach the server, and its answer is stored.
    ReplyCollector first(http->get(url));
    QVERIFY(first.waitForFinished());
    QCOMPARE(first.data, QList<QByteArray>{"<answer/>"});
    QCOMPARE(first.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(m_server->requestCount(), 1);

    // The answer never comes before the caller had a chance to connect.
    ReplyCollector second(http->get(url));
    QCOMPARE(second.order, QStringList());
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.data, QList<QByteArray>{"<answer/>"});
    QCOMPARE(second.errors, QStringList());
    QCOMPARE(second.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    // The cached reply reports the same status, body and requested URL as an origin reply would.
    QCOMPARE(second.statusCode, 200);
    QCOMPARE(second.body, QByteArray("<answer/>"));
    QCOMPARE(second.url, url);

    // Let anything late reach the server before counting.
    QTest::qWait(100);
    // Still one, so the second answer came from the cache.
    QCOMPARE(m_server->requestCount(), 1);
}

void TestCachedHttp::notStored_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<bool>("errorExpected");
    // Each row gives the origin an answer that must not be stored. errorExpected tells whether the
    // reply reports an error: an empty 200 and a 204 end cleanly but are still not kept.
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "not here") << true;
    QTest::newRow("empty 200") << LoopbackServer::Answer::text(200, "") << false;
    QTest::newRow("204") << LoopbackServer::Answer::text(204, "") << false;
    QTest::newRow("503") << LoopbackServer::Answer::text(503, "busy") << true;
    LoopbackServer::Answer truncated = LoopbackServer::Answer::text(200, "0123456789abcdef");
    // Cuts the connection early, so a 200 status comes with an incomplete body.
    truncated.closeAfterBytes = 4;
    QTest::newRow("transfer broken after 200") << truncated << true;
    const QByteArray text = QByteArray("<release id=\"1\"/>").repeated(200);
    LoopbackServer::Answer cutGzip = LoopbackServer::Answer::gzip(200, text);
    // Drops half of the compressed body, so decompression cannot finish.
    cutGzip.body.chop(cutGzip.body.size() / 2);
    QTest::newRow("gzip cut short") << cutGzip << true;
    // "ZZZZ" is not a hex chunk size, so the chunked body cannot be read.
    LoopbackServer::Answer badChunk = LoopbackServer::Answer::text(200, "ZZZZ\r\nabc\r\n0\r\n\r\n");
    badChunk.chunked = true;
    QTest::newRow("malformed chunk size") << badChunk << true;
    const QByteArray gzipped = LoopbackServer::Answer::gzipped(text);
    QTest::newRow("transfer coding gzip")
        // Kept open: a close racing the refusal would have Qt send the next request twice.
        << LoopbackServer::Answer::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + gzipped,
                                            false)
        << true;
    QTest::newRow("transfer codings gzip, chunked")
        << LoopbackServer::Answer::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                                                QByteArray::number(gzipped.size(), 16) + "\r\n" + gzipped +
                                                "\r\n0\r\n\r\n",
                                            false)
        << true;
}

void TestCachedHttp::notStored()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(bool, errorExpected);
    CachedHttp *http = layer(QStringLiteral("notstored"));
    m_server->setRoute(QStringLiteral("/ws"), answer);
    const QUrl url = m_server->url(QStringLiteral("/ws"));

    ReplyCollector first(http->get(url));
    QVERIFY(first.waitForFinished());
    QCOMPARE(first.finishedCount, 1);
    // Only the error rows may report an error. The other rows end with whatever body they carried.
    QCOMPARE(first.errors.isEmpty(), !errorExpected);
    if (errorExpected) {
        QCOMPARE(first.data, QList<QByteArray>());
    }
    // Hashes the key of a plain GET of url with no body and offset 0, as the cache stores it. No
    // entry may exist for it, whatever the row.
    QVERIFY(!http->cache()->isCached(LocalCache::hash(CachedHttp::key(HttpRequest{url, 2, {}, 0, {}, {}}))));
    // Server errors are retried, so one get() may reach the server more than once. The count is
    // therefore measured, not assumed to be one.
    const int afterFirst = m_server->requestCount();

    ReplyCollector second(http->get(url));
    QVERIFY(second.waitForFinished());
    // Proves the second get() took nothing from the cache. For example, if the first get() needed
    // three server requests, the total must now be six.
    QCOMPARE(m_server->requestCount(), 2 * afterFirst);
    QCOMPARE(second.errors.isEmpty(), !errorExpected);
}

void TestCachedHttp::staleEntryAsksOrigin()
{
    CachedHttp *http = layer(QStringLiteral("stale"));
    // 2592000 seconds is 30 days, the age past which an entry counts as stale.
    http->setMaxSeconds(2592000);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The cache reads time from this clock, so moving now ages entries without waiting. The lambda
    // holds now by reference, which is why the clock is cleared before the function returns.
    http->cache()->setClock([&now] { return now; });
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "v1"));
    const QUrl url = m_server->url(QStringLiteral("/ws"));

    ReplyCollector first(http->get(url));
    QVERIFY(first.waitForFinished());
    // 29 days is under the 30-day limit, so the stored v1 still answers.
    now = now.addDays(29);
    ReplyCollector fresh(http->get(url));
    QVERIFY(fresh.waitForFinished());
    QCOMPARE(m_server->requestCount(), 1);

    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "v2"));
    // Now 31 days after storing, past the limit, so the layer must ask the origin.
    now = now.addDays(2);
    ReplyCollector stale(http->get(url));
    QVERIFY(stale.waitForFinished());
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(stale.data, QList<QByteArray>{"v2"});
    // The new answer was stored anew, with a new age.
    ReplyCollector again(http->get(url));
    QVERIFY(again.waitForFinished());
    QCOMPARE(again.data, QList<QByteArray>{"v2"});
    QCOMPARE(m_server->requestCount(), 2);
    http->cache()->setClock({});
}

void TestCachedHttp::emptyEntryIsNoAnswer()
{
    CachedHttp *http = layer(QStringLiteral("emptyentry"));
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "real"));
    const QUrl url = m_server->url(QStringLiteral("/ws"));
    // Stores an empty value under the GET key. The layer must treat it as missing and ask the
    // origin.
    http->cache()->insert(LocalCache::hash(CachedHttp::key(HttpRequest{url, 2, {}, 0, {}, {}})),
                          QByteArray());

    ReplyCollector reply(http->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"real"});
    QCOMPARE(m_server->requestCount(), 1);
}

void TestCachedHttp::postCachedOnlyWhenAsked()
{
    m_server->setRoute(QStringLiteral("/v2/lookup"),
                       LoopbackServer::Answer::text(200, "{}", "application/json"));
    const QUrl url = m_server->url(QStringLiteral("/v2/lookup"));
    // post() turns this map into a form body, which the server later records as "duration=10&".
    const QMap<QString, QString> form{{QStringLiteral("duration"), QStringLiteral("10")}};

    CachedHttp *plain = layer(QStringLiteral("post-off"));
    for (int i = 0; i < 2; ++i) {
        ReplyCollector reply(plain->post(url, form));
        QVERIFY(reply.waitForFinished());
        QCOMPARE(reply.data, QList<QByteArray>{"{}"});
    }
    // Without setCachePostRequests, both posts reach the server.
    QCOMPARE(m_server->requestCount(), 2);

    CachedHttp *caching = layer(QStringLiteral("post-on"));
    caching->setCachePostRequests(true);
    for (int i = 0; i < 2; ++i) {
        ReplyCollector reply(caching->post(url, form));
        QVERIFY(reply.waitForFinished());
        QCOMPARE(reply.data, QList<QByteArray>{"{}"});
    }
    // With caching on, only the first of the two posts reaches the server: 2 + 1 = 3.
    QCOMPARE(m_server->requestCount(), 3);
    QCOMPARE(m_server->requests().last().body, QByteArray("duration=10&"));

    // Another body is another request.
    ReplyCollector other(
        caching->post(url, QMap<QString, QString>{{QStringLiteral("duration"), QStringLiteral("11")}}));
    QVERIFY(other.waitForFinished());
    QCOMPARE(m_server->requestCount(), 4);
    // A GET of the same URL is not answered by the cached POST.
    ReplyCollector get(caching->get(url));
    QVERIFY(get.waitForFinished());
    QCOMPARE(m_server->requestCount(), 5);
}

void TestCachedHttp::headPassesThrough()
{
    CachedHttp *http = layer(QStringLiteral("head"));
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "abc"));
    const QUrl url = m_server->url(QStringLiteral("/ws"));
    for (int i = 0; i < 2; ++i) {
        // Operation 1 is sent as HEAD, as the last server check shows, and neither call is
        // answered from the cache.
        ReplyCollector reply(http->request(url, 1));
        QVERIFY(reply.waitForFinished());
        QCOMPARE(reply.statusCode, 200);
    }
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(m_server->requests().last().method, QByteArray("HEAD"));
}

void TestCachedHttp::offsetIsPartOfTheKey()
{
    CachedHttp *http = layer(QStringLiteral("offset"));
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "whole"));
    const QUrl url = m_server->url(QStringLiteral("/ws"));
    ReplyCollector whole(http->request(url, 2, QByteArray(), 0));
    QVERIFY(whole.waitForFinished());
    // The same URL is requested from offset 100. Because the offset is part of the key, this
    // request misses the entry stored for offset 0.
    ReplyCollector part(http->request(url, 2, QByteArray(), 100));
    QVERIFY(part.waitForFinished());
    QCOMPARE(m_server->requestCount(), 2);
    // An offset becomes an open-ended Range header starting at that byte.
    QCOMPARE(m_server->requests().last().header("Range"), QByteArray("bytes=100-"));
}

QTEST_GUILESS_MAIN(TestCachedHttp)
#include "tst_cachedhttp.moc"
