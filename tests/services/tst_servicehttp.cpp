/*
 * Checks the shared HTTP chains that the service accessors hand out, and the settings they read.
 * initTestCase points the remote cache at one loopback server and stores Discogs credentials in
 * QSettings before any accessor runs; firstBuildFromManyThreads then calls every accessor from
 * eight threads at once and expects one pointer per service. Later slots walk each chain by
 * dynamic_cast, from CachedHttp through CHttp and ThrottledHttp to a network client, and send real
 * GETs to a second loopback server to see which headers reach the service and which reach the
 * cache. Slot order matters, since the chains are built once and must be built after initTestCase.
 */
#include "services/servicehttp.h"

#include "http/cachedhttp.h"
#include "http/chttp.h"
#include "http/localcache.h"
#include "http/throttledhttp.h"
#include "model/appconstants.h"
#include "services/serviceconfig.h"

#include "loopbackserver.h"
#include "replycollector.h"

#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using Accessor = Http *(*)();
using Setting = QString (*)();
// Registering both function-pointer types lets them sit in QTest data columns, as settings_data
// and chains_data need.
Q_DECLARE_METATYPE(Accessor)
Q_DECLARE_METATYPE(Setting)

class TestServiceHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstBuildFromManyThreads();
    void settings_data();
    void settings();
    void chains_data();
    void chains();
    void lyricsChain();
    void identification();
    void discogsCredentialsFollowTheSettings();

private:
    // Plays the remote cache; its URL under "/c" is saved as remoteCacheUrl.
    std::unique_ptr<LoopbackServer> m_cache;
    // Plays the web services themselves; identification and the Discogs slot route "/ws" on it.
    std::unique_ptr<LoopbackServer> m_service;
};

void TestServiceHttp::initTestCase()
{
    m_cache = std::make_unique<LoopbackServer>();
    m_service = std::make_unique<LoopbackServer>();
    QVERIFY(m_cache->isListening());
    // Set before any accessor call: chains expects every CHttp base URL to be this address with a
    // final "/".
    QSettings().setValue(QStringLiteral("remoteCacheUrl"), m_cache->url(QStringLiteral("/c")).toString());
    // identification and discogsCredentialsFollowTheSettings expect these two values in the
    // Discogs Authorization header.
    QSettings().setValue(QStringLiteral("discogsKey"), QStringLiteral("KeyKeyKey"));
    QSettings().setValue(QStringLiteral("discogsSecret"), QStringLiteral("SecretSecret"));
}

// Runs first, so that the chains are really built here, by several threads at once.
void TestServiceHttp::firstBuildFromManyThreads()
{
    const std::vector<Accessor> accessors{musicBrainzHttp, acoustIdHttp, lastFmHttp, discogsHttp, lyricsHttp};
    // Eight threads, each filling its own vector so no push_back races another; element i of each
    // vector is what accessor i returned.
    std::vector<std::vector<Http *>> seen(8);
    std::vector<std::thread> threads;
    for (std::vector<Http *> &mine : seen) {
        threads.emplace_back([&accessors, &mine] {
            for (Accessor accessor : accessors) {
                mine.push_back(accessor());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const std::vector<Http *> &mine : seen) {
        // Vector equality compares element by element, so every thread saw the same five pointers
        // in the same order.
        QVERIFY(mine == seen.front());
    }
    for (size_t i = 0; i < accessors.size(); ++i) {
        // A later call still returns the pointer made during the race, so the chain was not
        // rebuilt.
        QCOMPARE(accessors[i](), seen.front()[i]);
    }
}

void TestServiceHttp::settings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Setting>("setting");
    // buildDefault is what the setting returns with no QSettings value; the two key rows expect an
    // empty string.
    QTest::addColumn<QString>("buildDefault");
    QTest::newRow("AcoustID") << "acoustIdUrl" << Setting(ServiceConfig::acoustIdUrl)
                              << "https://api.acoustid.org";
    QTest::newRow("MusicBrainz") << "musicBrainzUrl" << Setting(ServiceConfig::musicBrainzUrl)
                                 << "https://musicbrainz.org";
    QTest::newRow("Last.fm") << "lastFmUrl" << Setting(ServiceConfig::lastFmUrl)
                             << "https://ws.audioscrobbler.com";
    QTest::newRow("Discogs") << "discogsUrl" << Setting(ServiceConfig::discogsUrl)
                             << "https://api.discogs.com";
    QTest::newRow("lyrics") << "lyricsUrl" << Setting(ServiceConfig::lyricsUrl)
                            << "https://lyrics.fandom.com";
    QTest::newRow("AcoustID key") << "acoustIdClientKey" << Setting(ServiceConfig::acoustIdClientKey) << "";
    QTest::newRow("Last.fm key") << "lastFmApiKey" << Setting(ServiceConfig::lastFmApiKey) << "";
}

void TestServiceHttp::settings()
{
    QFETCH(QString, key);
    QFETCH(Setting, setting);
    QFETCH(QString, buildDefault);
    // The row's key must be unset here; initTestCase stores only the cache URL and the Discogs
    // credentials.
    QCOMPARE(setting(), buildDefault);
    QSettings().setValue(key, QStringLiteral(" http://127.0.0.1:9/ "));
    // Blanks and a final "/" go, so that callers can append their paths.
    QCOMPARE(setting(), key.endsWith(QLatin1String("Url")) ? QStringLiteral("http://127.0.0.1:9")
                                                           : QStringLiteral("http://127.0.0.1:9/"));
    // Removing the key brings the default back, so the setting is read at each call and not kept.
    QSettings().remove(key);
    QCOMPARE(setting(), buildDefault);
}

void TestServiceHttp::chains_data()
{
    QTest::addColumn<Accessor>("accessor");
    QTest::addColumn<QString>("code");
    // The value ThrottledHttp::milliseconds() must report for that service.
    QTest::addColumn<int>("throttle");
    QTest::addColumn<bool>("cachePosts");
    // True when the innermost client is not the shared Http::instance().
    QTest::addColumn<bool>("ownClient");
    QTest::newRow("mb") << Accessor(musicBrainzHttp) << "mb" << 1000 << false << true;
    // AcoustID keeps 333 ms, caches POST requests and shares the app-wide client.
    QTest::newRow("ai") << Accessor(acoustIdHttp) << "ai" << 333 << true << false;
    QTest::newRow("lf") << Accessor(lastFmHttp) << "lf" << 200 << false << false;
    QTest::newRow("d") << Accessor(discogsHttp) << "d" << 1000 << false << true;
}

void TestServiceHttp::chains()
{
    QFETCH(Accessor, accessor);
    QFETCH(QString, code);
    QFETCH(int, throttle);
    QFETCH(bool, cachePosts);
    QFETCH(bool, ownClient);
    // Layers from outside in: CachedHttp, CHttp, ThrottledHttp, then a network client; a failed
    // cast means a layer is missing or out of order.
    auto *local = dynamic_cast<CachedHttp *>(accessor());
    QVERIFY(local);
    QCOMPARE(local->cache()->name(), code);
    // 2592000 seconds is 30 × 24 × 3600, thirty days.
    QCOMPARE(local->cache()->maxSeconds(), 2592000u);
    QCOMPARE(local->cache()->maxSize(), qint64(0));
    QCOMPARE(local->cachePostRequests(), cachePosts);
    auto *remote = dynamic_cast<CHttp *>(local->origin());
    QVERIFY(remote);
    QCOMPARE(remote->prefix(), code);
    // initTestCase stored "/c"; the remote layer's base URL carries a final "/" added to it.
    QCOMPARE(remote->baseUrl(), m_cache->url(QStringLiteral("/c/")).toString());
    auto *spacing = dynamic_cast<ThrottledHttp *>(remote->origin());
    QVERIFY(spacing);
    QCOMPARE(spacing->milliseconds(), throttle);
    QCOMPARE(spacing->origin() != Http::instance(), ownClient);
}

void TestServiceHttp::lyricsChain()
{
    // The lyrics accessor returns the CHttp itself, with no CachedHttp in front; its texts sit in
    // the "lw" local cache checked below.
    auto *remote = dynamic_cast<CHttp *>(lyricsHttp());
    QVERIFY(remote);
    QCOMPARE(remote->prefix(), QStringLiteral("lw"));
    // A client of its own, with a short deadline: a trickling lyrics server must not hold up a run.
    QCOMPARE(remote->origin(), lyricsNetworkHttp());
    QVERIFY(lyricsNetworkHttp() != Http::instance());
    QCOMPARE(lyricsNetworkHttp()->deadline(), kLyricsDeadline);
    LocalCache *texts = LocalCache::instance(QStringLiteral("lw"));
    QCOMPARE(texts->maxSeconds(), 2592000u);
    QCOMPARE(texts->maxSize(), qint64(0));
}

// What a GET through each chain carries, end to end: the remote cache misses, the service answers.
void TestServiceHttp::identification()
{
    // Each row asks for a different query (n=1, n=2), so the two requests are not the same URL.
    m_service->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "ok"));
    const struct
    {
        Accessor accessor;
        QByteArray userAgent;
        QByteArray authorization;
    } rows[] = {{musicBrainzHttp, AppConstants::userAgent(), QByteArray()},
                {discogsHttp, AppConstants::userAgent(), "Discogs key=KeyKeyKey, secret=SecretSecret"}};
    int n = 0;
    for (const auto &row : rows) {
        m_service->clearLog();
        m_cache->clearLog();
        ReplyCollector reply(row.accessor()->get(m_service->url(QStringLiteral("/ws?n=%1").arg(++n))));
        QVERIFY(reply.waitForFinished());
        QCOMPARE(reply.data, QList<QByteArray>{"ok"});
        // Exactly one request reached the service for this GET.
        QCOMPARE(m_service->requestCount(), 1);
        const LoopbackServer::Request request = m_service->requests().first();
        QCOMPARE(request.header("User-Agent"), row.userAgent);
        QCOMPARE(request.header("Authorization"), row.authorization);
        // The remote cache never sees the service's credentials nor its identification.
        QVERIFY(m_cache->waitForRequests(1));
        for (const LoopbackServer::Request &cacheRequest : m_cache->requests()) {
            QVERIFY(!cacheRequest.hasHeader("Authorization"));
            // Only inequality is checked: the cache may see another agent or none.
            QVERIFY(cacheRequest.header("User-Agent") != row.userAgent);
        }
    }
}

// The chain is built once, but the user may enter other credentials before the next run.
void TestServiceHttp::discogsCredentialsFollowTheSettings()
{
    m_service->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "ok"));
    // Saves the initTestCase values so the scope guard puts them back however this slot ends, even
    // when a failed check returns early.
    const QVariant key = QSettings().value(QStringLiteral("discogsKey"));
    const QVariant secret = QSettings().value(QStringLiteral("discogsSecret"));
    const auto restore = qScopeGuard([key, secret] {
        QSettings().setValue(QStringLiteral("discogsKey"), key);
        QSettings().setValue(QStringLiteral("discogsSecret"), secret);
    });
    // Builds the chain, if not built yet, while the old credentials are still in place.
    QVERIFY(discogsHttp());
    QSettings().setValue(QStringLiteral("discogsKey"), QStringLiteral("OtherKey"));
    QSettings().setValue(QStringLiteral("discogsSecret"), QStringLiteral("OtherSecret"));
    m_service->clearLog();
    // Same chain as before, yet the header must show the new pair, so the credentials are read
    // after the build.
    ReplyCollector reply(discogsHttp()->get(m_service->url(QStringLiteral("/ws?n=other"))));
    QVERIFY(reply.waitForFinished());
    QCOMPARE(m_service->requestCount(), 1);
    QCOMPARE(m_service->requests().first().header("Authorization"),
             QByteArray("Discogs key=OtherKey, secret=OtherSecret"));
}

// QtTest runs the slots in declaration order, which firstBuildFromManyThreads relies on to come
// right after initTestCase.
QTEST_GUILESS_MAIN(TestServiceHttp)
#include "tst_servicehttp.moc"
