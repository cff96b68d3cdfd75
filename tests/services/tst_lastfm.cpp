/*
 * Tests the Last.fm album and artist lookups against a LoopbackServer on the local machine.
 * initTestCase points the lastFmUrl setting at that server, sets the API key, clears
 * remoteCacheUrl, and installs one handler that picks an answer by the request's "album" query
 * item. cleanup clears the server's log, so request counts and lists only cover the running test.
 * Tests that need other answers start their own LoopbackServer, point lastFmUrl at it, and point
 * it back at the shared server at their end. Albums come from the album helper and artists from
 * Artist::forName, and both registries are emptied once all tests are done.
 */
#include "services/lastfmalbum.h"
#include "services/lastfmalbumqueue.h"
#include "services/lastfmartist.h"

#include "http/http.h"
#include "model/album.h"
#include "model/artist.h"
#include "model/release.h"
#include "pipeline/itempointers.h"

#include "fixtures.h"
#include "loopbackserver.h"

#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestLastFm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fourSizes();
    void variantsInTurn();
    void queryValues_data();
    void queryValues();
    void failedRequestEndsLookup();
    void oncePerRun();
    void silentServiceGivenUp_data();
    void silentServiceGivenUp();
    void check_data();
    void check();
    void realAnswers_data();
    void realAnswers();
    void malformed_data();
    void malformed();
    void artistInfo();

private:
    // Creates a registered album under the next key, "album 1", "album 2" and so on, so no two
    // calls share a key; the artist list gets the whitespace-simplified name while the display
    // artist keeps the name as given.
    Album *album(const QString &artist, const QString &title);

    std::unique_ptr<LoopbackServer> m_server;
    // Number of albums made so far, which keeps their keys unique.
    int m_albums = 0;
};

namespace {

// Sent as api_key; fourSizes and artistInfo expect it verbatim in the request target.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

QByteArray withCover(const QByteArray &url)
{
    // QByteArray::replace puts url in place of every COVER_URL in the fixture.
    return serviceFixture(QStringLiteral("lastfm-album-four-sizes.xml")).replace("COVER_URL", url);
}

} // namespace

void TestLastFm::initTestCase()
{
    registerItemPointerTypes();
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    // url(QString()) gives the server's address with an empty path, which becomes the base the
    // lookups send to.
    QSettings().setValue(QStringLiteral("lastFmUrl"), m_server->url(QString()).toString());
    QSettings().setValue(QStringLiteral("lastFmApiKey"), kKey);
    QSettings().setValue(QStringLiteral("remoteCacheUrl"), QString());
    // Answers by the album asked for; the check's bare request gets 400.
    m_server->setHandler(QStringLiteral("/2.0/"), [](const LoopbackServer::Request &request) {
        const QString album = request.queryItem(QStringLiteral("album"));
        // A request with no query at all is the check's bare request.
        if (request.query.isEmpty()) {
            return LoopbackServer::Answer::text(400, realAnswer(QStringLiteral("lastfm-failed-error6.xml")));
        }
        // Exact titles are tested before the prefixes, so "Remastered" gets a cover, while
        // "Unknown Pleasures: Remastered" falls to the prefix branch below and gets the answer
        // without an extralarge image.
        if (album == QLatin1String("Believe") || album == QLatin1String("Remastered")) {
            return LoopbackServer::Answer::text(200,
                                                withCover("http://img.example/" + album.toUtf8() + ".png"));
        }
        if (album.startsWith(QLatin1String("Unknown Pleasures"))) {
            return LoopbackServer::Answer::text(
                200, serviceFixture(QStringLiteral("lastfm-album-empty-extralarge.xml")));
        }
        if (album.startsWith(QLatin1String("Broken"))) {
            // A 404 counts as a failed request, which failedRequestEndsLookup expects to end the
            // lookup.
            return LoopbackServer::Answer::text(404, "gone");
        }
        if (album.startsWith(QLatin1String("Silent"))) {
            LoopbackServer::Answer silent;
            // Serves the "never answers" row of silentServiceGivenUp.
            silent.stall = true;
            return silent;
        }
        if (album.startsWith(QLatin1String("Trickle"))) {
            // A byte every tenth of the test's time-out, and the head never ends.
            LoopbackServer::Answer trickle = LoopbackServer::Answer::text(200, "<lfm status=\"ok\"></lfm>");
            trickle.endlessHead = true;
            trickle.headByteIntervalMs = 200;
            return trickle;
        }
        // Every other album gets an ok answer with no album element, as "Nothing Known" does in
        // oncePerRun.
        return LoopbackServer::Answer::text(200, "<lfm status=\"ok\"></lfm>");
    });
}

void TestLastFm::cleanupTestCase()
{
    // The registries own what the tests made.
    Album::deleteAll();
    Artist::deleteAll();
}

void TestLastFm::cleanup()
{
    // Runs after each test, so requestCount and requests start empty for the next one.
    m_server->clearLog();
}

Album *TestLastFm::album(const QString &artist, const QString &title)
{
    Album *result = Album::create(QStringLiteral("album %1").arg(++m_albums));
    result->setArtists({Artist::forName(artist.simplified())}, artist);
    result->setTitle(title);
    return result;
}

void TestLastFm::fourSizes()
{
    Album *believe = album(QStringLiteral("Cher"), QStringLiteral("Believe"));
    LastFmAlbum lookup(Http::instance());
    QCOMPARE(lookup.objectName(), QStringLiteral("Last.fm"));
    lookup.setAlbum(believe);
    QSignalSpy done(&lookup, &LastFmAlbum::gotInfo);
    lookup.fetchInfo();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(believe->coverArtUrl(), QStringLiteral("http://img.example/Believe.png"));
    // The first title already has a cover, so no variant is asked for.
    QCOMPARE(m_server->requestCount(), 1);
    const LoopbackServer::Request request = m_server->requests().first();
    // The parameters go out in this order: method, api_key, artist, album.
    QCOMPARE(request.target,
             "/2.0/?method=album.getinfo&api_key=" + kKey.toUtf8() + "&artist=Cher&album=Believe");
}

void TestLastFm::variantsInTurn()
{
    Album *album =
        this->album(QStringLiteral("Joy Division"), QStringLiteral("Unknown Pleasures: Remastered"));
    LastFmAlbumQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    queue.enqueue(album);
    QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 1, 10000);
    QCOMPARE(album->coverArtUrl(), QStringLiteral("http://img.example/Remastered.png"));
    QStringList asked;
    for (const LoopbackServer::Request &request : m_server->requests()) {
        asked << request.queryItem(QStringLiteral("album"));
    }
    // Own names first, then the variants in their order, until an image.
    QCOMPARE(asked, (QStringList{"Unknown Pleasures: Remastered", "Unknown Pleasures", "Remastered"}));
}

void TestLastFm::queryValues_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    // encoded is the tail the request target must end with; sentArtist and sentTitle are the
    // decoded values the server reads back.
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("sentArtist");
    QTest::addColumn<QString>("sentTitle");
    // A literal plus goes out as %2B and spaces as %20, so the server does not decode the plus as
    // a space.
    QTest::newRow("plus in artist") << "Dan + Shay"
                                    << "Obsessed" << QByteArray("artist=Dan%20%2B%20Shay&album=Obsessed")
                                    << "Dan + Shay"
                                    << "Obsessed";
    QTest::newRow("plus as title") << "Ed Sheeran"
                                   << "+" << QByteArray("artist=Ed%20Sheeran&album=%2B") << "Ed Sheeran"
                                   << "+";
    QTest::newRow("leading plus") << "+44"
                                  << "When Your Heart Stops Beating"
                                  << QByteArray("artist=%2B44&album=When%20Your%20Heart%20Stops%20Beating")
                                  << "+44"
                                  << "When Your Heart Stops Beating";
    // Leading, trailing and repeated spaces are dropped, and the curly apostrophe is sent as an
    // ASCII apostrophe, %27.
    QTest::newRow("curly apostrophe, spaces")
        << QString::fromUtf8("  Guns N\u2019   Roses ") << QString::fromUtf8("Don\u2019t  Cry")
        << QByteArray("artist=Guns%20N%27%20Roses&album=Don%27t%20Cry") << "Guns N' Roses"
        << "Don't Cry";
    // The ampersand is sent as %26 so that it does not split the query.
    QTest::newRow("ampersand") << "Simon & Garfunkel"
                               << "Bookends" << QByteArray("artist=Simon%20%26%20Garfunkel&album=Bookends")
                               << "Simon & Garfunkel"
                               << "Bookends";
}

void TestLastFm::queryValues()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QByteArray, encoded);
    QFETCH(QString, sentArtist);
    QFETCH(QString, sentTitle);
    LastFmAlbum lookup(Http::instance());
    lookup.setAlbum(album(artist, title));
    QSignalSpy done(&lookup, &LastFmAlbum::gotInfo);
    lookup.fetchInfo();
    QTRY_COMPARE(done.count(), 1);
    const LoopbackServer::Request request = m_server->requests().first();
    // endsWith is used because the target starts with the method and key; on failure the message
    // shows the whole target.
    QVERIFY2(request.target.endsWith(encoded), request.target.constData());
    QCOMPARE(request.queryItem(QStringLiteral("artist")), sentArtist);
    QCOMPARE(request.queryItem(QStringLiteral("album")), sentTitle);
}

void TestLastFm::failedRequestEndsLookup()
{
    // Two variants remain, but a failed request ends the lookup.
    Album *album = this->album(QStringLiteral("Someone"), QStringLiteral("Broken: Part One"));
    LastFmAlbum lookup(Http::instance());
    lookup.setAlbum(album);
    QSignalSpy done(&lookup, &LastFmAlbum::gotInfo);
    lookup.fetchInfo();
    QTRY_COMPARE(done.count(), 1);
    // Gives a further variant request, had one been sent, time to reach the server's log before
    // the count.
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 1);
    // A failed request leaves the album without a cover.
    QCOMPARE(album->coverArtUrl(), QString());
}

void TestLastFm::oncePerRun()
{
    Album *album = this->album(QStringLiteral("Nobody Known"), QStringLiteral("Nothing Known"));
    LastFmAlbumQueue queue;
    // Only the start of the queue's object name is fixed.
    QVERIFY(queue.objectName().startsWith(QLatin1String("LastFmAlbumQueue")));
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(album);
    QTRY_COMPARE(processed.count(), 1);
    // The same album enqueued a second time is processed again, but without a second request and
    // without an error.
    queue.enqueue(album);
    QTRY_COMPARE(processed.count(), 2);
    // The processed signal's first argument is the album itself.
    QCOMPARE(processed.at(1).at(0).value<QObject *>(), album);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(errors.count(), 0);
}

void TestLastFm::silentServiceGivenUp_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("never answers") << "Silent";
    QTest::newRow("trickles its head") << "Trickle";
}

// A Last.fm that does not answer costs the attempts of one album, waited out, and no more: the
// other albums go on without a lookup, and the reason is said once.
void TestLastFm::silentServiceGivenUp()
{
    QFETCH(QString, title);
    // The retry delay is saved so the guard can put it back; the read timeout is restored to
    // Http::defaultReadTimeout rather than to a saved value.
    const int retryDelay = Http::instance()->retryDelay();
    Http::instance()->setRetryDelay(10);
    Http::instance()->setReadTimeout(2000);
    // The guard runs on every return, including one from a failed QTRY or QCOMPARE, so later tests
    // keep the usual delays.
    const auto restore = qScopeGuard([retryDelay] {
        Http::instance()->setRetryDelay(retryDelay);
        Http::instance()->setReadTimeout(Http::defaultReadTimeout());
    });
    LastFmAlbumQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy warnings(&queue, &Queue::warning);
    for (int n = 1; n <= 4; ++n) {
        // Titles such as "Silent 1" to "Silent 4" all match the handler's prefix test.
        queue.enqueue(album(QStringLiteral("Nobody"), title + QStringLiteral(" %1").arg(n)));
    }
    // All four albums must count as processed within a minute, although only the first one reaches
    // the server.
    QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 4, 60000);
    // Logged by the server's thread, which may lag behind the client's end of the exchange; an
    // attempt waited out on a loaded machine may end before that thread has read it at all.
    m_server->waitForRequests(Http::kMaxAttempts, 5000);
    const int logged = m_server->requestCount();
    // Any count from one to Http::kMaxAttempts is accepted because of the lag above; the message
    // shows the count.
    QVERIFY2(logged >= 1 && logged <= Http::kMaxAttempts, qPrintable(QString::number(logged)));
    QCOMPARE(errors.count(), 0);
    // Giving up is reported once, as a warning and not as an error.
    QCOMPARE(warnings.count(), 1);
    QCOMPARE(warnings.first().at(1).toString(),
             QStringLiteral("Last.fm stopped answering; the remaining lookups were not sent"));
}

void TestLastFm::check_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    // A working service rejects the bare request with 400, so 400 means up and 200 means down.
    QTest::newRow("400 means up") << 400 << true;
    QTest::newRow("200 means down") << 200 << false;
    QTest::newRow("no answer") << 0 << false;
}

void TestLastFm::check()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    LoopbackServer server;
    // The route needs a status even for the "no answer" row, which gets 200 but is pointed
    // elsewhere below.
    server.setRoute(QStringLiteral("/2.0/"), LoopbackServer::Answer::text(status ? status : 200, "x"));
    QString address = server.url(QString()).toString();
    if (status == 0) {
        // The "no answer" row sends the check to port 1 on the loopback address instead of to the
        // server.
        address = QStringLiteral("http://127.0.0.1:1");
    }
    QSettings().setValue(QStringLiteral("lastFmUrl"), address);
    LastFmAlbum probe(Http::instance());
    QSignalSpy checked(&probe, &WebService::checked);
    probe.check();
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 10000);
    QCOMPARE(checked.first().at(0).toBool(), ok);
    // When a server was used, the check must have sent the bare path with no query.
    if (status) {
        QCOMPARE(server.requests().first().target, QByteArray("/2.0/"));
    }
    // Points lastFmUrl back at the shared server for the tests that follow.
    QSettings().setValue(QStringLiteral("lastFmUrl"), m_server->url(QString()).toString());
}

void TestLastFm::realAnswers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("url");
    // Read off the files: the album's own "extralarge" image; in the search
    // answer every album element beside the first is read and the last wins.
    QTest::newRow("by mbid")
        << "lastfm-album-getinfo-by-mbid.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/3b54885952161aaea4ce2965b2db1638.png";
    QTest::newRow("cher believe")
        << "lastfm-album-getinfo-cher-believe.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/3b54885952161aaea4ce2965b2db1638.png";
    QTest::newRow("mbid")
        << "lastfm-album-getinfo-mbid.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/62d26c6cb4ac4bdccb8f3a2a0fd55421.png";
    QTest::newRow("images")
        << "lastfm-album-getinfo-test-album-images.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/17345cfed52c79b0e11042c364effd19.png";
    QTest::newRow("tracks")
        << "lastfm-album-getinfo-tracks.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/f682377691de4b12981ae85570fadcca.jpg";
    QTest::newRow("search")
        << "lastfm-album-search-nevermind.xml" << true
        << "https://lastfm.freetls.fastly.net/i/u/300x300/83a57443bf188f8aeab63291ed131239.png";
    QTest::newRow("error 6") << "lastfm-failed-error6.xml" << false << QString();
}

void TestLastFm::realAnswers()
{
    QFETCH(QString, file);
    QFETCH(bool, found);
    QFETCH(QString, url);
    const QByteArray bytes = realAnswer(file);
    QVERIFY(!bytes.isEmpty());
    bool wasFound = false;
    QString errorString;
    // readCoverArtUrl is static and works on the bytes alone, reporting through its found and
    // error out-parameters.
    QCOMPARE(LastFmAlbum::readCoverArtUrl(bytes, &wasFound, &errorString), url);
    QCOMPARE(wasFound, found);
    // Even the error 6 answer reads without an error; it only has no image, so found is false.
    QCOMPARE(errorString, QString());
}

void TestLastFm::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("error");
    // The four-sizes fixture with a known cover URL, cut at different places below.
    const QByteArray whole = withCover("http://img.example/x.png");
    QTest::newRow("empty") << QByteArray() << false << QString() << true;
    QTest::newRow("html") << QByteArray("<html><body><p>502 Bad Gateway</body></html>") << false << QString()
                          << true;
    // Cut before the first image, the answer gives no URL and an error for the unfinished
    // document.
    QTest::newRow("cut before image") << whole.left(whole.indexOf("<image")) << false << QString() << true;
    // Cut before the tracks, the extralarge image has already been read, so the URL and found come
    // back although the truncated rest sets an error.
    QTest::newRow("cut after image") << whole.left(whole.indexOf("<tracks>")) << true
                                     << "http://img.example/x.png" << true;
    // The entity is not resolved: no URL, not found, and an error.
    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE lfm [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                      "<lfm><album><image size=\"extralarge\">&e;</image></album></lfm>")
        << false << QString() << true;
    // The size attribute must match "extralarge" exactly, so "ExtraLarge" is no match, yet the
    // answer is well formed and sets no error.
    QTest::newRow("image size case") << QByteArray(
                                            "<lfm><album><image size=\"ExtraLarge\">u</image></album></lfm>")
                                     << false << QString() << false;
}

void TestLastFm::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    QFETCH(QString, url);
    QFETCH(bool, error);
    bool wasFound = false;
    QString errorString;
    QCOMPARE(LastFmAlbum::readCoverArtUrl(bytes, &wasFound, &errorString), url);
    QCOMPARE(wasFound, found);
    // Only whether an error text is set is checked, not its wording.
    QCOMPARE(!errorString.isEmpty(), error);
}

void TestLastFm::artistInfo()
{
    LoopbackServer server;
    server.setRoute(
        QStringLiteral("/2.0/"),
        LoopbackServer::Answer::text(200, "<lfm status=\"ok\"><artist><name>Cher</name><image size=\"large\">"
                                          "l</image><image size=\"extralarge\">xl</image><similar><artist>"
                                          "<name>Other</name></artist></similar></artist></lfm>"));
    QSettings().setValue(QStringLiteral("lastFmUrl"), server.url(QString()).toString());
    Artist *artist = Artist::forName(QStringLiteral("cher"));
    LastFmArtist lookup(Http::instance(), this);
    lookup.setArtist(artist);
    QSignalSpy done(&lookup, &LastFmArtist::gotInfo);
    lookup.fetchInfo();
    QTRY_COMPARE(done.count(), 1);
    // The name from the answer replaces the name the artist was looked up by, so "cher" becomes
    // "Cher"; the similar artist's name is not taken.
    QCOMPARE(artist->name(), QStringLiteral("Cher"));
    // The extralarge image wins over the large one that comes before it.
    QCOMPARE(lookup.imageUrl(), QStringLiteral("xl"));
    // Artist lookups send autocorrect=1 before the artist, and the artist is sent as given, in
    // lower case.
    QCOMPARE(server.requests().first().target,
             "/2.0/?method=artist.getinfo&api_key=" + kKey.toUtf8() + "&autocorrect=1&artist=cher");
    QSettings().setValue(QStringLiteral("lastFmUrl"), m_server->url(QString()).toString());
}

QTEST_GUILESS_MAIN(TestLastFm)
#include "tst_lastfm.moc"
