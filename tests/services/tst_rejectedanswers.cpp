#include "http/cachedhttp.h"
#include "http/chttp.h"
#include "http/httpreply.h"
#include "http/localcache.h"

#include "loopbackserver.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// A reader that refuses (or takes) every answer it gets, as the service readers do.
class Reader : public QObject
{
    Q_OBJECT

public:
    explicit Reader(bool rejects) : m_rejects(rejects) {}
    int answers = 0;

public slots:
    void read(const QByteArray &bytes)
    {
        Q_UNUSED(bytes);
        ++answers;
        if (m_rejects) {
            rejectAnswer(sender());
        }
    }

private:
    const bool m_rejects;
};

class TestRejectedAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void neitherCache_data();
    void neitherCache();
    void cachedEntryRemoved();

private:
    // Sends one GET through the chain and waits for its end.
    bool ask(Http *chain, const QString &path, Reader *reader);

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<CHttp> m_remote;
    std::unique_ptr<CachedHttp> m_local;
};

void TestRejectedAnswers::initTestCase()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    // The remote cache and the service on one server: every lookup there misses (404).
    m_remote = std::make_unique<CHttp>(Http::instance());
    m_remote->setBaseUrl(m_server->url(QStringLiteral("/cache/")).toString());
    m_remote->setPrefix(QStringLiteral("rt"));
    m_local = std::make_unique<CachedHttp>(m_remote.get(), QStringLiteral("rt"));
    m_local->setMaxSize(0);
}

void TestRejectedAnswers::init()
{
    m_server->clearLog();
}

bool TestRejectedAnswers::ask(Http *chain, const QString &path, Reader *reader)
{
    QObject *reply = chain->get(m_server->url(path));
    connect(reply, SIGNAL(data(QByteArray)), reader, SLOT(read(QByteArray)));
    QSignalSpy finished(reply, SIGNAL(finished(HttpReply)));
    return finished.wait(10000);
}

void TestRejectedAnswers::neitherCache_data()
{
    QTest::addColumn<bool>("rejects");
    QTest::newRow("taken") << false;
    QTest::newRow("rejected") << true;
}

void TestRejectedAnswers::neitherCache()
{
    QFETCH(bool, rejects);
    const QString path = QStringLiteral("/answer-") + QString::fromLatin1(QTest::currentDataTag());
    m_server->setRoute(path, LoopbackServer::Answer::text(200, "<metadata><release"));
    Reader reader(rejects);
    QVERIFY(ask(m_local.get(), path, &reader));
    QCOMPARE(reader.answers, 1);
    const QString entry = LocalCache::hash(CachedHttp::key(HttpRequest{m_server->url(path)}));
    QCOMPARE(m_local->cache()->isCached(entry), !rejects);
    const auto stores = [this] {
        int count = 0;
        for (const LoopbackServer::Request &request : m_server->requests()) {
            count += request.method == "POST" ? 1 : 0;
        }
        return count;
    };
    // The remote store, when there is one, goes out after finished().
    QTRY_COMPARE_WITH_TIMEOUT(stores(), rejects ? 0 : 1, 20000);
    // Asked again: the service answers a rejected answer again, the cache a taken one. The
    // service's second answer is taken, so stored; a rejected one's store would be a second.
    Reader again(false);
    QVERIFY(ask(m_local.get(), path, &again));
    QCOMPARE(m_server->requestCount(path), rejects ? 2 : 1);
    QTRY_COMPARE_WITH_TIMEOUT(stores(), 1, 20000);
}

void TestRejectedAnswers::cachedEntryRemoved()
{
    const QString path = QStringLiteral("/kept-broken");
    const QString entry = LocalCache::hash(CachedHttp::key(HttpRequest{m_server->url(path)}));
    m_server->setRoute(path, LoopbackServer::Answer::text(200, "<metadata></metadata>"));
    // An entry kept by an earlier run, before its answers were checked.
    m_local->cache()->insert(entry, "<metadata><rele");
    QVERIFY(m_local->cache()->isCached(entry));
    Reader reader(true);
    QVERIFY(ask(m_local.get(), path, &reader));
    QCOMPARE(reader.answers, 1);
    QCOMPARE(m_server->requestCount(path), 0);
    QVERIFY(!m_local->cache()->isCached(entry));
    Reader again(false);
    QVERIFY(ask(m_local.get(), path, &again));
    QCOMPARE(m_server->requestCount(path), 1);
    QCOMPARE(m_local->cache()->value(entry), QByteArray("<metadata></metadata>"));
}

QTEST_GUILESS_MAIN(TestRejectedAnswers)
#include "tst_rejectedanswers.moc"
