/*
 * Tests CHttp, a layer that puts a remote cache server in front of a service client. It looks an
 * answer up on the cache with a GET, falls back to the service on a miss, and sends a fresh answer
 * back with a signed POST. Each test starts with two loopback servers, one playing the origin and
 * one the cache, plus a layer built by makeLayer() over a service client with its own credentials.
 * Lookup and store addresses come from requestHash() and the prefix, so lookupPath() lets a test
 * place an answer where a lookup will find it. Request counts and recorded headers on both servers
 * check several rules: cache traffic never carries the service's headers, cache errors, silence
 * and refusal fall back to the origin, and failed or empty origin answers are not stored.
 */
#include "http/chttp.h"

#include "http/cachedhttp.h"
#include "http/httpreply.h"
#include "http/localcache.h"
#include "http/throttledhttp.h"

#include "loopbackserver.h"
#include "replycollector.h"
#include "requestthread.h"

#include <QDir>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

// Holds the warnings caught while collectWarnings is installed.
QStringList s_warnings;

// Message handler for qInstallMessageHandler. It keeps only warnings, drops every other type and
// passes nothing on to the previous handler.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg) {
        s_warnings << message;
    }
}

// A port on which nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The server closes when it goes out of scope, so
    // nothing listens on that port afterwards.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class TestCHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestHash_data();
    void requestHash();
    void addresses();
    void baseUrlSetting();
    void noBaseUrlPassesThrough();
    void hit();
    void missThenStore_data();
    void missThenStore();
    void notAHit_data();
    void notAHit();
    void cacheDown();
    void cacheSilent();
    void cacheLookupNotRetried_data();
    void cacheLookupNotRetried();
    void originFailure_data();
    void originFailure();
    void emptyAnswerNotStored();
    void throughTheWholeChain();
    void layerDeletedDuringLookup();
    void layerDeletedWhileOriginAnswers();
    void waitingReplyGoesWithItsThread();

private:
    // A service client with its own credentials and identification, and a layer over it that uses
    // the cache server.
    void makeLayer();
    // Gives the cache-server path a lookup will use for a plain GET of url: "/cache/", the prefix
    // "d", then the hash split after its first and second characters. For example, a hash
    // "ge63ioi19dgc" gives "/cache/d/g/e/63ioi19dgc".
    QString lookupPath(const QUrl &url) const;
    // Returns the store requests the cache server received, told apart from lookups by their POST
    // method.
    QList<LoopbackServer::Request> stores() const;

    std::unique_ptr<LoopbackServer> m_origin;
    std::unique_ptr<LoopbackServer> m_cache;
    // The layer holds only a pointer to this client, so the client must be created before the
    // layer.
    std::unique_ptr<Http> m_service;
    std::unique_ptr<CHttp> m_layer;
};

void TestCHttp::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestCHttp::init()
{
    m_origin = std::make_unique<LoopbackServer>();
    m_cache = std::make_unique<LoopbackServer>();
    QVERIFY(m_origin->isListening());
    QVERIFY(m_cache->isListening());
    makeLayer();
}

void TestCHttp::makeLayer()
{
    m_service = std::make_unique<Http>();
    // These headers belong to the service and must reach only the origin. The tests check that the
    // cache never sees them.
    m_service->addRequestHeader("Authorization", "Discogs key=k, secret=s");
    m_service->addRequestHeader("User-Agent", "Service/1");
    // A short retry delay, so retried origin errors do not slow the tests.
    m_service->setRetryDelay(10);
    m_layer = std::make_unique<CHttp>(m_service.get());
    // Points the layer's lookups and stores at the cache server under "/cache/".
    m_layer->setBaseUrl(m_cache->url(QStringLiteral("/cache/")).toString());
    m_layer->setPrefix(QStringLiteral("d"));
    // cacheHttp() is the layer's own client for cache traffic, separate from the service client.
    m_layer->cacheHttp()->setRetryDelay(10);
}

QString TestCHttp::lookupPath(const QUrl &url) const
{
    HttpRequest request;
    request.url = url;
    const QString hash = CHttp::requestHash(request);
    return QStringLiteral("/cache/d/%1/%2/%3").arg(hash.left(1), hash.mid(1, 1), hash.mid(2));
}

QList<LoopbackServer::Request> TestCHttp::stores() const
{
    QList<LoopbackServer::Request> posts;
    for (const LoopbackServer::Request &request : m_cache->requests()) {
        if (request.method == "POST") {
            posts << request;
        }
    }
    return posts;
}

void TestCHttp::requestHash_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("hash");
    const QString ws = QStringLiteral("http://example.org/ws?x=1");
    const QString lookup = QStringLiteral("http://example.org/v2/lookup");
    // The expected hashes differ with operation, offset and body, so each of these requests gets
    // its own cache entry.
    QTest::newRow("get") << 2 << ws << QByteArray() << 0 << QStringLiteral("ge63ioi19dgc");
    QTest::newRow("get with offset") << 2 << ws << QByteArray() << 100 << QStringLiteral("-1sdllx56dyoi1");
    QTest::newRow("head") << 1 << ws << QByteArray() << 0 << QStringLiteral("t77v6jkpxs15");
    QTest::newRow("post") << 4 << lookup << QByteArray("client=abc&duration=10&") << 0
                          << QStringLiteral("1apuh3oipj1os");
    QTest::newRow("post, other body")
        << 4 << lookup << QByteArray("client=abc&duration=11&") << 0 << QStringLiteral("7mgumog6h7ff");
}

void TestCHttp::requestHash()
{
    QFETCH(int, operation);
    QFETCH(QString, url);
    QFETCH(QByteArray, body);
    QFETCH(int, offset);
    QFETCH(QString, hash);
    HttpRequest request;
    request.url = QUrl(url);
    request.operation = operation;
    request.body = body;
    request.offset = quint32(offset);
    QCOMPARE(CHttp::requestHash(request), hash);
}

void TestCHttp::addresses()
{
    CHttp layer(m_service.get());
    layer.setBaseUrl(QStringLiteral("http://cache.example/c"));
    layer.setPrefix(QStringLiteral("mb"));
    // A base URL given without a trailing slash gets one added.
    QCOMPARE(layer.baseUrl(), QStringLiteral("http://cache.example/c/"));
    QCOMPARE(layer.lookupUrl(QStringLiteral("ge63ioi19dgc")),
             QUrl(QStringLiteral("http://cache.example/c/mb/g/e/63ioi19dgc")));
    QCOMPARE(layer.lookupUrl(QStringLiteral("-1sdllx56dyoi1")),
             QUrl(QStringLiteral("http://cache.example/c/mb/-/1/sdllx56dyoi1")));

    const QUrl store = layer.storeUrl(QStringLiteral("ge63ioi19dgc"));
    // A store is sent to the base URL itself, with the group, hash and signature in the query.
    QCOMPARE(store.toString(QUrl::RemoveQuery), QStringLiteral("http://cache.example/c/"));
    const QString signature = QStringLiteral("c190425c0f1af882ce34d95831d1968babc7a362");
    QCOMPARE(store.query(), QStringLiteral("g=mb&h=ge63ioi19dgc&s=") + signature);
    // signature() returns the same value that the store URL carries in its s field.
    QCOMPARE(layer.signature(QStringLiteral("ge63ioi19dgc")), signature);
}

void TestCHttp::baseUrlSetting()
{
    // With no remoteCacheUrl setting, the configured base URL is empty.
    QCOMPARE(CHttp::configuredBaseUrl(), QString());
    QSettings().setValue(QStringLiteral("remoteCacheUrl"), QStringLiteral("https://cache.example/c/"));
    QCOMPARE(CHttp::configuredBaseUrl(), QStringLiteral("https://cache.example/c/"));
    // Removes the setting again, so later tests and runs start without it.
    QSettings().remove(QStringLiteral("remoteCacheUrl"));
}

void TestCHttp::noBaseUrlPassesThrough()
{
    // An empty base URL turns the remote cache off.
    m_layer->setBaseUrl(QString());
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "from origin"));
    QObject *reply = m_layer->get(m_origin->url(QStringLiteral("/ws")));
    // The origin's own reply, untouched.
    QVERIFY(qobject_cast<HttpReply *>(reply));
    ReplyCollector collector(reply);
    QVERIFY(collector.waitForFinished());
    QCOMPARE(collector.data, QList<QByteArray>{"from origin"});
    QCOMPARE(m_origin->requestCount(), 1);
    QCOMPARE(m_cache->requestCount(), 0);
}

void TestCHttp::hit()
{
    const QUrl url = m_origin->url(QStringLiteral("/database/search?artist=A"));
    // Places a stored answer exactly where the layer will look for url.
    m_cache->setRoute(lookupPath(url), LoopbackServer::Answer::text(200, "stored body"));

    ReplyCollector reply(m_layer->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"stored body"});
    QCOMPARE(reply.errors, QStringList());
    QCOMPARE(reply.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(reply.statusCode, 200);

    // Gives any late request to the origin time to arrive before counting.
    QTest::qWait(100);
    QCOMPARE(m_origin->requestCount(), 0);
    QCOMPARE(m_cache->requestCount(), 1);
    const LoopbackServer::Request lookup = m_cache->requests().first();
    QCOMPARE(lookup.method, QByteArray("GET"));
    // Lookups identify themselves as "C", send no Authorization and ask for utf-8, so the cache
    // never sees the service's credentials.
    QCOMPARE(lookup.header("User-Agent"), QByteArray("C"));
    QVERIFY(!lookup.hasHeader("Authorization"));
    QCOMPARE(lookup.header("Accept-Charset"), QByteArray("utf-8"));
}

void TestCHttp::missThenStore_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QByteArray>("storedType");
    QTest::newRow("xml") << LoopbackServer::Answer::text(200, "<fresh/>", "text/xml")
                         << QByteArray("text/xml");
    // An Answer with only a body sends no Content-Type header.
    LoopbackServer::Answer untyped;
    untyped.body = "<fresh/>";
    // When the origin names no type, the store is expected to carry
    // application/x-www-form-urlencoded.
    QTest::newRow("no content type") << untyped << QByteArray("application/x-www-form-urlencoded");
}

void TestCHttp::missThenStore()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QByteArray, storedType);
    const QUrl url = m_origin->url(QStringLiteral("/database/search?artist=A%20B"));
    m_origin->setRoute(QStringLiteral("/database/search"), answer);

    ReplyCollector reply(m_layer->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"<fresh/>"});
    QCOMPARE(reply.errors, QStringList());
    QCOMPARE(reply.statusCode, 200);
    QCOMPARE(reply.url, url);

    // The service's request carries the service's headers...
    QCOMPARE(m_origin->requestCount(), 1);
    const LoopbackServer::Request service = m_origin->requests().first();
    QCOMPARE(service.header("Authorization"), QByteArray("Discogs key=k, secret=s"));
    QCOMPARE(service.header("User-Agent"), QByteArray("Service/1"));

    // ...while the cache sees a lookup and then a store, with its own headers only.
    QVERIFY(m_cache->waitForRequests(2));
    const QList<LoopbackServer::Request> cache = m_cache->requests();
    QCOMPARE(cache.size(), 2);
    QCOMPARE(cache.at(0).method, QByteArray("GET"));
    QCOMPARE(cache.at(0).path, lookupPath(url));
    const LoopbackServer::Request store = cache.at(1);
    QCOMPARE(store.method, QByteArray("POST"));
    QCOMPARE(store.path, QStringLiteral("/cache/"));
    // The query order is fixed: g is the prefix, h the request hash and s a 40-digit lowercase hex
    // signature.
    QCOMPARE(store.query.size(), 3);
    QCOMPARE(store.query.at(0), qMakePair(QStringLiteral("g"), QStringLiteral("d")));
    HttpRequest request;
    request.url = url;
    QCOMPARE(store.query.at(1), qMakePair(QStringLiteral("h"), CHttp::requestHash(request)));
    QCOMPARE(store.query.at(2).first, QStringLiteral("s"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(store.query.at(2).second).hasMatch());
    // The stored body is the origin's body, exactly as the caller received it.
    QCOMPARE(store.body, QByteArray("<fresh/>"));
    QCOMPARE(store.header("Content-Type"), storedType);
    for (const LoopbackServer::Request &toCache : cache) {
        QCOMPARE(toCache.header("User-Agent"), QByteArray("C"));
        QVERIFY(!toCache.hasHeader("Authorization"));
    }
}

void TestCHttp::notAHit_data()
{
    QTest::addColumn<LoopbackServer::Answer>("lookup");
    // Every row here must be treated as a miss and lead to the origin, whose answer then reaches
    // the caller without error. The rows include a 404, an empty 200, a 203, a 503 and broken
    // 200s.
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "no");
    QTest::newRow("200, empty") << LoopbackServer::Answer::text(200, "");
    QTest::newRow("203") << LoopbackServer::Answer::text(203, "not quite");
    QTest::newRow("503") << LoopbackServer::Answer::text(503, "down");
    LoopbackServer::Answer truncated = LoopbackServer::Answer::text(200, "stored but cut short");
    // The connection closes after 5 bytes, so the stored body arrives incomplete.
    truncated.closeAfterBytes = 5;
    QTest::newRow("200, cut short") << truncated;
    // Qt's reader ends the body at the first length, or at the chunks, and calls that whole.
    QTest::newRow("200, two Content-Lengths") << LoopbackServer::Answer::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 20\r\n\r\nstored but cut short", false);
    // Qt reads this as a complete body, so the layer itself must refuse it as a hit.
    QTest::newRow("200, Content-Length and chunked") << LoopbackServer::Answer::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nstore\r\n0\r\n\r\n",
        false);
}

void TestCHttp::notAHit()
{
    QFETCH(LoopbackServer::Answer, lookup);
    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    m_cache->setRoute(lookupPath(url), lookup);
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "origin"));

    ReplyCollector reply(m_layer->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"origin"});
    QCOMPARE(reply.errors, QStringList());
    QCOMPARE(m_origin->requestCount(), 1);
}

void TestCHttp::cacheDown()
{
    // Every lookup now fails to connect, and the layer must still fetch from the origin.
    m_layer->setBaseUrl(QStringLiteral("http://127.0.0.1:%1/cache/").arg(closedPort()));
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "origin"));
    ReplyCollector reply(m_layer->get(m_origin->url(QStringLiteral("/ws"))));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"origin"});
    QCOMPARE(reply.errors, QStringList());
    // The caller sees only the origin's answer, with no trace of the cache failure.
    QCOMPARE(reply.statusCode, 200);
    QCOMPARE(m_origin->requestCount(), 1);
}

void TestCHttp::cacheSilent()
{
    // A 100 ms read timeout ends the stalled lookup quickly.
    m_layer->cacheHttp()->setReadTimeout(100);
    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    LoopbackServer::Answer stall;
    // The cache server accepts the lookup but never answers it.
    stall.stall = true;
    m_cache->setRoute(lookupPath(url), stall);
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "origin"));
    ReplyCollector reply(m_layer->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"origin"});
    QCOMPARE(m_origin->requestCount(), 1);
}

void TestCHttp::cacheLookupNotRetried_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("server error") << false;
    QTest::newRow("silent") << true;
}

void TestCHttp::cacheLookupNotRetried()
{
    QFETCH(bool, silent);
    // The client's own settings, not those of a test.
    m_layer = std::make_unique<CHttp>(m_service.get());
    m_layer->setBaseUrl(m_cache->url(QStringLiteral("/cache/")).toString());
    m_layer->setPrefix(QStringLiteral("d"));
    // By default a lookup is tried once, with a read timeout of at most 5 s, so a broken cache
    // delays a request only briefly.
    QCOMPARE(m_layer->cacheHttp()->maxAttempts(), 1);
    QVERIFY(m_layer->cacheHttp()->readTimeout() <= 5000);

    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(503, "busy");
    answer.stall = silent;
    m_cache->setRoute(lookupPath(url), answer);
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "origin"));
    ReplyCollector reply(m_layer->get(url));
    // The 20 s limit leaves room for the silent row, which must wait out the whole read timeout.
    QVERIFY(reply.waitForFinished(20000));
    QCOMPARE(reply.data, QList<QByteArray>{"origin"});
    // Exactly one lookup, whether the cache answered 503 or stayed silent.
    QCOMPARE(m_cache->requestCount(lookupPath(url)), 1);
}

void TestCHttp::originFailure_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    // A status of -1 means the status is not checked. An empty message means the error text is
    // checked for the URL path instead.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("refused");
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "none") << 404 << QStringLiteral("Not Found")
                         << false;
    LoopbackServer::Answer truncated = LoopbackServer::Answer::text(200, "0123456789abcdef");
    truncated.closeAfterBytes = 4;
    // Whatever status the broken exchange ends with, it is a failure.
    QTest::newRow("cut short") << truncated << -1 << QString() << false;
    LoopbackServer::Answer cutGzip = LoopbackServer::Answer::gzip(200, QByteArray("<a/>").repeated(500));
    cutGzip.body.chop(cutGzip.body.size() / 2);
    QTest::newRow("gzip cut short") << cutGzip << -1 << QString() << false;
    LoopbackServer::Answer badChunk =
        LoopbackServer::Answer::text(200, "FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n");
    badChunk.chunked = true;
    QTest::newRow("malformed chunk size") << badChunk << -1 << QString() << false;
    // In this row the URL's port is replaced by a closed one, so no connection is made; the
    // expected status is 0.
    QTest::newRow("refused") << LoopbackServer::Answer() << 0 << QString() << true;
}

void TestCHttp::originFailure()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, refused);
    m_origin->setRoute(QStringLiteral("/ws"), answer);
    // The api_key value is there so the test can check it never appears in the error text.
    QUrl url = m_origin->url(QStringLiteral("/ws?api_key=SECRETKEY&artist=A"));
    if (refused) {
        url.setPort(closedPort());
    }

    ReplyCollector reply(m_layer->get(url));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>());
    QCOMPARE(reply.errors.size(), 1);
    if (!message.isEmpty()) {
        QCOMPARE(reply.errors.first(), message);
    } else {
        // Not the phrase of the 200 that preceded the break.
        QVERIFY2(reply.errors.first().contains(QLatin1String("/ws?")), qPrintable(reply.errors.first()));
    }
    QVERIFY(!reply.errors.first().isEmpty());
    QVERIFY2(!reply.errors.first().contains(QLatin1String("SECRETKEY")), qPrintable(reply.errors.first()));
    // One error signal, then finished, with no data before them.
    QCOMPARE(reply.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    if (status >= 0) {
        QCOMPARE(reply.statusCode, status);
    }

    QTest::qWait(100);
    // Only the lookup reached the cache, and the failed answer was not stored.
    QCOMPARE(m_cache->requestCount(), 1);
    QCOMPARE(stores().size(), 0);
}

void TestCHttp::emptyAnswerNotStored()
{
    m_origin->setRoute(QStringLiteral("/2.0/"), LoopbackServer::Answer::text(200, ""));
    const QUrl url =
        m_origin->url(QStringLiteral("/2.0/?method=album.getinfo&api_key=SECRETKEY&client=CLIENTKEY"));

    // The handler is installed only around this request. The qWait lets a late warning arrive
    // before the previous handler is restored.
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    ReplyCollector reply(m_layer->get(url));
    const bool finished = reply.waitForFinished();
    QTest::qWait(100);
    qInstallMessageHandler(previous);

    QVERIFY(finished);
    // The caller gets one empty data chunk and no error.
    QCOMPARE(reply.data, QList<QByteArray>{QByteArray()});
    QCOMPARE(reply.errors, QStringList());
    QCOMPARE(stores().size(), 0);
    // Exactly one warning. It names the request by its query but leaves out the key values and the
    // service's Authorization header.
    QCOMPARE(s_warnings.size(), 1);
    const QString warning = s_warnings.first();
    QVERIFY2(warning.contains(QLatin1String("Not caching empty response for")), qPrintable(warning));
    QVERIFY2(warning.contains(QLatin1String("method=album.getinfo")), qPrintable(warning));
    QVERIFY2(!warning.contains(QLatin1String("SECRETKEY")), qPrintable(warning));
    QVERIFY2(!warning.contains(QLatin1String("CLIENTKEY")), qPrintable(warning));
    QVERIFY2(!warning.contains(QLatin1String("Discogs")), qPrintable(warning));
}

void TestCHttp::throughTheWholeChain()
{
    const QString name = QStringLiteral("chain-d");
    // Wipes the outer disk cache so the first get() is a miss at every level.
    QDir(LocalCache::instance(name)->directory()).removeRecursively();
    ThrottledHttp throttle(m_service.get());
    throttle.setMilliseconds(100);
    CHttp remote(&throttle);
    remote.setBaseUrl(m_cache->url(QStringLiteral("/cache/")).toString());
    remote.setPrefix(QStringLiteral("d"));
    // The chain from the caller runs through the local disk cache, then the remote cache layer,
    // then a 100 ms throttle, then the service.
    CachedHttp local(&remote, name);

    m_origin->setRoute(QStringLiteral("/ws"),
                       LoopbackServer::Answer::text(200, "answer", "application/json"));
    const QUrl url = m_origin->url(QStringLiteral("/ws?x=1"));
    ReplyCollector first(local.get(url));
    QVERIFY(first.waitForFinished());
    QCOMPARE(first.data, QList<QByteArray>{"answer"});
    // One lookup plus one store. Waiting for both keeps a late store from being counted after the
    // second get().
    QVERIFY(m_cache->waitForRequests(2));

    // The repeat is answered from disk: no lookup, no service request.
    ReplyCollector second(local.get(url));
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.data, QList<QByteArray>{"answer"});
    QTest::qWait(100);
    QCOMPARE(m_origin->requestCount(), 1);
    QCOMPARE(m_cache->requestCount(), 2);
}

void TestCHttp::layerDeletedDuringLookup()
{
    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    LoopbackServer::Answer slowMiss = LoopbackServer::Answer::text(404, "no");
    // The miss arrives 200 ms late, leaving time to delete the layer while the lookup is pending.
    slowMiss.headerDelayMs = 200;
    m_cache->setRoute(lookupPath(url), slowMiss);
    m_origin->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "origin"));

    ReplyCollector reply(m_layer->get(url));
    // The layer is deleted only once the lookup has reached the cache server.
    QVERIFY(m_cache->waitForRequests(1));
    m_layer.reset();

    // The miss finds the layer gone: the request ends without reaching the service.
    QVERIFY(reply.waitForFinished());
    // The reply ends with an error instead of staying open.
    QCOMPARE(reply.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    QCOMPARE(reply.data, QList<QByteArray>());
    QTest::qWait(100);
    // finished is emitted only once, even after the extra wait.
    QCOMPARE(reply.finishedCount, 1);
    QCOMPARE(m_origin->requestCount(), 0);
    QCOMPARE(m_cache->requestCount(), 1);
}

void TestCHttp::layerDeletedWhileOriginAnswers()
{
    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    LoopbackServer::Answer slow = LoopbackServer::Answer::text(200, "origin");
    // The origin answers 200 ms late, so the layer can be deleted while the service request is
    // pending.
    slow.headerDelayMs = 200;
    m_origin->setRoute(QStringLiteral("/ws"), slow);

    ReplyCollector reply(m_layer->get(url));
    QVERIFY(m_origin->waitForRequests(1));
    m_layer.reset();

    // The caller still gets the answer; only the store, which needs the layer, is left out.
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"origin"});
    QCOMPARE(reply.errors, QStringList());
    QTest::qWait(100);
    // Only the lookup reached the cache, because the store needs the deleted layer.
    QCOMPARE(m_cache->requestCount(), 1);
    QCOMPARE(stores().size(), 0);
}

void TestCHttp::waitingReplyGoesWithItsThread()
{
    LoopbackServer::Answer stall;
    stall.stall = true;
    const QUrl url = m_origin->url(QStringLiteral("/ws"));
    // The lookup stalls, so the reply is still waiting when its thread ends.
    m_cache->setRoute(lookupPath(url), stall);

    RequestThread thread;
    // RequestThread makes the request from its own thread, so the reply lives there.
    QVERIFY(thread.request([&] { return m_layer->get(url); }));
    QVERIFY(m_cache->waitForRequests(1));
    QVERIFY(thread.end());
    // The test requires the reply that waited on the stalled lookup to be released together with
    // its thread.
    QVERIFY(thread.replyReleased());
    // With its thread gone, the waiting request never reaches the origin.
    QCOMPARE(m_origin->requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestCHttp)
#include "tst_chttp.moc"
