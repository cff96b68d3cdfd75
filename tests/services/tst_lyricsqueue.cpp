#include "services/lyricsqueue.h"

#include "http/localcache.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/track.h"
#include "services/lyricspage.h"
#include "services/servicehttp.h"
#include "http/http.h"

#include "loopbackserver.h"

#include <QtTest>

#include <QSettings>

#include <memory>

namespace {

const char *kSongPage = "<html><head><title>A:Song</title><script>var ads = 1;</script></head><body>"
                        "<div class='lyricbox'><div class='rtMatcher'><a href=\"http://ring.example/\">"
                        "Ringtone</a></div>First &amp; <b>bold</b> line<br />"
                        "<!-- The lyrics are licensed -->Second line<br/>"
                        "<i>Third</i> <a href=\"/wiki/Other\">line</a><div class='lyricsbreak'></div></div>"
                        "<div class='footer'>Footer</div></body></html>";

struct Outcome
{
    QString kind; // "processed", "error" or "time-out"
    QString message;
};

struct Song
{
    std::unique_ptr<Track> track = std::make_unique<Track>();
    Fix *fix = nullptr;

    Song(const QStringList &artists, const QString &title)
    {
        fix = new Fix(track.get());
        QList<Artist *> credited;
        for (const QString &name : artists) {
            credited.append(Artist::forName(name));
        }
        fix->setArtists(credited);
        fix->setTitle(title);
    }
};

Outcome runQueue(Fix *fix)
{
    LyricsQueue queue;
    Outcome outcome{QStringLiteral("time-out"), QString()};
    int answers = 0;
    QObject::connect(&queue, &Queue::processed, &queue, [&](QObject *object) {
        ++answers;
        outcome = {object == fix ? QStringLiteral("processed") : QStringLiteral("processed-other"),
                   QString()};
    });
    QObject::connect(&queue, &Queue::error, &queue, [&](QObject *, const QString &message) {
        ++answers;
        outcome = {QStringLiteral("error"), message};
    });
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(fix);
    queue.disableEnqueueing();
    if (!finished.wait(30000) || answers != 1) {
        return {QStringLiteral("time-out"), QString::number(answers)};
    }
    return outcome;
}

} // namespace

class TestLyricsQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void lyrics_data();
    void lyrics();
    void cacheKey();
    void timedOutServiceNotAskedAgain();
    void exactRequest();
    void allowedPageUrl_data();
    void allowedPageUrl();

private:
    QByteArray pageUrl(const QByteArray &path) const;
    LoopbackServer m_server;
    LocalCache *m_cache = nullptr;
};

QByteArray TestLyricsQueue::pageUrl(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(m_server.port()) + path;
}

void TestLyricsQueue::initTestCase()
{
    QVERIFY(m_server.isListening());
    QSettings().setValue(QStringLiteral("lyricsUrl"), m_server.url(QStringLiteral("/")).toString());
    m_cache = LocalCache::instance(QStringLiteral("lw"));

    const QByteArray port = QByteArray::number(m_server.port());
    const QByteArray here = "http://127.0.0.1:" + port;
    // The API stand-in answers by the song asked for.
    m_server.setHandler(QStringLiteral("/api.php"), [here, port](const LoopbackServer::Request &request) {
        const QString song = request.queryItem(QStringLiteral("song"));
        auto answer = [](const QByteArray &inner) {
            return LoopbackServer::Answer::text(
                200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LyricsResult><artist>A</artist>" + inner +
                    "</LyricsResult>",
                "text/xml");
        };
        if (song == QLatin1String("Instrumental")) {
            return answer("<lyrics>Instrumental</lyrics><url>" + here + "/wiki/A:Song</url>");
        }
        if (song == QLatin1String("Edit")) {
            return answer("<lyrics>Not found</lyrics><url>" + here +
                          "/index.php?title=A:Edit&amp;action=edit</url>");
        }
        if (song == QLatin1String("NoUrl")) {
            return answer("<lyrics>Not found</lyrics>");
        }
        if (song == QLatin1String("OtherHost")) {
            return answer("<lyrics>x</lyrics><url>http://localhost:" + port + "/wiki/A:Song</url>");
        }
        if (song == QLatin1String("OtherScheme")) {
            return answer("<lyrics>x</lyrics><url>file:///etc/passwd</url>");
        }
        if (song == QLatin1String("Malformed")) {
            return answer("<url>" + here + "/wiki/A:Song</url><broken");
        }
        if (song == QLatin1String("Doctype")) {
            return LoopbackServer::Answer::text(
                200,
                "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY u \"" + here +
                    "/wiki/A:Song\">]><LyricsResult><url>&u;</url></LyricsResult>",
                "text/xml");
        }
        if (song == QLatin1String("Slow")) {
            LoopbackServer::Answer slow = answer("<lyrics>x</lyrics><url>" + here + "/wiki/A:Song</url>");
            slow.chunkSize = 1;
            slow.chunkIntervalMs = 200;
            return slow;
        }
        if (song == QLatin1String("ApiFails")) {
            return LoopbackServer::Answer::text(404, "gone");
        }
        QByteArray page = "/wiki/A:" + QUrl::toPercentEncoding(song);
        if (song == QLatin1String("instrumental")) {
            page = "/wiki/A:Song";
        }
        return answer("<lyrics>Some [...]</lyrics><url>" + here + page + "</url>");
    });
    m_server.setRoute(QStringLiteral("/wiki/A:Song"),
                      LoopbackServer::Answer::text(200, kSongPage, "text/html"));
    m_server.setRoute(
        QStringLiteral("/wiki/A:Huge"),
        LoopbackServer::Answer::text(
            200, "<div class='lyricbox'>" + QByteArray(kMaxLyricsPageBytes, 'x') + "</div>", "text/html"));
    m_server.setRoute(QStringLiteral("/wiki/A:Empty"), LoopbackServer::Answer::text(200, "", "text/html"));
    m_server.setRoute(
        QStringLiteral("/wiki/A:NoBox"),
        LoopbackServer::Answer::text(200, "<div class=\"lyricbox\">quoted otherwise</div>", "text/html"));
    m_server.setRoute(QStringLiteral("/wiki/A:Random"),
                      LoopbackServer::Answer::text(
                          200, "<div class='lyricbox'><a href=\"/wiki/Special:Random\">Random page</a></div>",
                          "text/html"));
    m_server.setRoute(
        QStringLiteral("/wiki/A:Unclosed"),
        LoopbackServer::Answer::text(200, "<div class='lyricbox'>Kept<div>cut<!-- open", "text/html"));
}

void TestLyricsQueue::init()
{
    m_server.clearLog();
}

void TestLyricsQueue::cleanupTestCase()
{
    Artist::deleteAll();
}

void TestLyricsQueue::lyrics_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("lyrics");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<int>("pageRequests");
    QTest::addColumn<QString>("message");

    const QString processed = QStringLiteral("processed");
    QTest::newRow("song") << "Song" << processed << "First & bold line\nSecond line\nThird line" << true << 1
                          << QString();
    QTest::newRow("instrumental") << "Instrumental" << processed << QString() << true << 0 << QString();
    QTest::newRow("instrumental-lower-case-is-lyrics")
        << "instrumental" << processed << "First & bold line\nSecond line\nThird line" << true << 1
        << QString();
    QTest::newRow("edit-address") << "Edit" << processed << QString() << true << 0 << QString();
    QTest::newRow("no-url") << "NoUrl" << processed << QString() << true << 0 << QString();
    QTest::newRow("other-host") << "OtherHost" << processed << QString() << true << 0 << QString();
    QTest::newRow("other-scheme") << "OtherScheme" << processed << QString() << true << 0 << QString();
    QTest::newRow("malformed-answer-read-so-far")
        << "Malformed" << processed << "First & bold line\nSecond line\nThird line" << true << 1 << QString();
    QTest::newRow("empty-page") << "Empty" << processed << QString() << true << 1 << QString();
    QTest::newRow("no-box") << "NoBox" << processed << QString() << true << 1 << QString();
    QTest::newRow("random") << "Random" << processed << QString() << true << 1 << QString();
    QTest::newRow("unclosed-marks") << "Unclosed" << processed << "Kept" << true << 1 << QString();
    QTest::newRow("page-too-large") << "Huge" << processed << QString() << true << 1 << QString();
    // A refused answer says nothing about the song: an error, and nothing cached.
    QTest::newRow("doctype-refused") << "Doctype"
                                     << "error" << QString() << false << 0 << "not readable";
    QTest::newRow("api-fails") << "ApiFails"
                               << "error" << QString() << false << 0 << "404";
    QTest::newRow("page-fails") << "Missing"
                                << "error" << QString() << false << 1 << "404";
}

void TestLyricsQueue::lyrics()
{
    QFETCH(QString, song);
    QFETCH(QString, kind);
    QFETCH(QString, lyrics);
    QFETCH(bool, cached);
    QFETCH(int, pageRequests);
    QFETCH(QString, message);

    const QString artist = QStringLiteral("Row ") + QLatin1String(QTest::currentDataTag());
    Song first({artist}, song);
    const Outcome outcome = runQueue(first.fix);
    QCOMPARE(outcome.kind, kind);
    if (kind == QLatin1String("error")) {
        QVERIFY2(outcome.message.contains(message), qPrintable(outcome.message));
    }
    QCOMPARE(first.fix->lyrics(), lyrics);
    QCOMPARE(m_server.requestCount(QStringLiteral("/api.php")), 1);
    QCOMPARE(m_server.requestCount() - 1, pageRequests);

    const QString key = lyricsCacheKey(first.fix);
    QCOMPARE(m_cache->isCached(key), cached);
    if (!cached) {
        return;
    }
    QCOMPARE(QString::fromUtf8(m_cache->value(key)), lyrics);

    // A later run for the same song is answered from the cache alone.
    m_server.clearLog();
    Song second({artist}, song);
    second.fix->setLyrics(QStringLiteral("stale"));
    QCOMPARE(runQueue(second.fix).kind, QStringLiteral("processed"));
    QCOMPARE(second.fix->lyrics(), lyrics);
    QCOMPARE(m_server.requestCount(), 0);
}

void TestLyricsQueue::cacheKey()
{
    Song song({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("T"));
    QCOMPARE(lyricsCacheKey(song.fix), LocalCache::hash(QStringLiteral("A & B|T")));
}

void TestLyricsQueue::timedOutServiceNotAskedAgain()
{
    const int deadline = lyricsNetworkHttp()->deadline();
    lyricsNetworkHttp()->setDeadline(500);
    LyricsQueue queue;
    QStringList outcomes;
    QObject::connect(&queue, &Queue::processed, &queue,
                     [&](QObject *) { outcomes << QStringLiteral("processed"); });
    QObject::connect(&queue, &Queue::error, &queue,
                     [&](QObject *, const QString &text) { outcomes << text; });
    QSignalSpy finished(&queue, &Queue::finished);
    std::vector<std::unique_ptr<Song>> songs;
    for (int i = 0; i < 3; ++i) {
        songs.push_back(
            std::make_unique<Song>(QStringList{QStringLiteral("Slow %1").arg(i)}, QStringLiteral("Slow")));
        queue.enqueue(songs.back()->fix);
    }
    queue.disableEnqueueing();
    QVERIFY(finished.wait(30000));
    lyricsNetworkHttp()->setDeadline(deadline);

    QCOMPARE(outcomes.size(), 3);
    QVERIFY2(outcomes.at(0).endsWith(QLatin1String("(took too long)")), qPrintable(outcomes.at(0)));
    QVERIFY2(outcomes.at(1).endsWith(QLatin1String("(took too long)")), qPrintable(outcomes.at(1)));
    QCOMPARE(outcomes.at(2),
             QStringLiteral("The lyrics service stopped answering; the remaining lookups were not sent"));
    QCOMPARE(m_server.requestCount(QStringLiteral("/api.php")), 2);
    QVERIFY(songs.back()->fix->lyrics().isEmpty());
    QVERIFY(!m_cache->isCached(lyricsCacheKey(songs.back()->fix)));
}

void TestLyricsQueue::exactRequest()
{
    Song song({QString::fromUtf8("Guns \xe2\x80\x99n\xe2\x80\x99 Roses"), QStringLiteral("B+C")},
              QString::fromUtf8("Don\xe2\x80\x99t Cry & Song=?#"));
    runQueue(song.fix);
    const QList<LoopbackServer::Request> requests = m_server.requests(QStringLiteral("/api.php"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().target, QByteArray("/api.php?func=getSong&fmt=xml"
                                                 "&artist=Guns%20%27n%27%20Roses%20%26%20B%2BC"
                                                 "&song=Don%27t%20Cry%20%26%20Song%3D%3F%23"));
}

void TestLyricsQueue::allowedPageUrl_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("same-host") << pageUrl("/wiki/A:T") << true;
    QTest::newRow("https-same-port") << QByteArray(
                                            "https://127.0.0.1:" + QByteArray::number(m_server.port()) + "/x")
                                     << true;
    QTest::newRow("other-port") << QByteArray("http://127.0.0.1:1/wiki/A:T") << false;
    QTest::newRow("default-port") << QByteArray("http://127.0.0.1/wiki/A:T") << false;
    QTest::newRow("other-host") << QByteArray("http://localhost:" + QByteArray::number(m_server.port()) +
                                              "/x")
                                << false;
    QTest::newRow("user-info") << QByteArray("http://u@127.0.0.1:" + QByteArray::number(m_server.port()) +
                                             "/x")
                               << false;
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:" + QByteArray::number(m_server.port()) + "/x")
                         << false;
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << false;
    QTest::newRow("relative") << QByteArray("/wiki/A:T") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestLyricsQueue::allowedPageUrl()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, allowed);
    QCOMPARE(LyricsQueue::isAllowedPageUrl(QUrl::fromEncoded(address)), allowed);
}

QTEST_GUILESS_MAIN(TestLyricsQueue)
#include "tst_lyricsqueue.moc"
