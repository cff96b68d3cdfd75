/*
 * Runs DiscogsAlbumQueue against a LoopbackServer whose /database/search handler answers according
 * to the release title asked for. It checks the genres set on each album, the error messages, the
 * exact request sent, and the cases where no request is sent at all. QSettings point the queue's
 * Discogs URL and credentials at that server before any test runs. Each runQueue call makes a
 * fresh queue on the test thread and gathers one Outcome per processed or error signal; init
 * clears the server's log so request counts belong to one test.
 */
#include "services/discogsalbumqueue.h"

#include "model/album.h"
#include "model/appconstants.h"
#include "model/release.h" // album.h's inline accessors need the complete type

#include "fixtures.h"
#include "loopbackserver.h"

#include <QtTest>

#include <QSettings>

namespace {

struct Outcome
{
    QString kind; // "processed" or "error"
    QString message;
};

// Runs the albums through a queue of their own and gives what it said of each.
QList<Outcome> runQueue(const QList<Album *> &albums)
{
    DiscogsAlbumQueue queue;
    QList<Outcome> outcomes;
    // The queue itself is the lambdas' context, so these connections end with it when runQueue
    // returns.
    QObject::connect(&queue, &Queue::processed, &queue, [&outcomes](QObject *) {
        outcomes.append({QStringLiteral("processed"), QString()});
    });
    QObject::connect(&queue, &Queue::error, &queue, [&outcomes](QObject *, const QString &message) {
        outcomes.append({QStringLiteral("error"), message});
    });
    QSignalSpy finished(&queue, &Queue::finished);
    for (Album *album : albums) {
        queue.enqueue(album);
    }
    queue.disableEnqueueing();
    if (!finished.wait(30000)) {
        // A queue that does not finish within 30 s adds a "time-out" entry that no check expects,
        // so the test fails there rather than waiting on.
        outcomes.append({QStringLiteral("time-out"), QString()});
    }
    return outcomes;
}

Album *makeAlbum(const QString &key, const QString &artist, const QString &title)
{
    // Each test passes a key of its own; cleanupTestCase calls Album::deleteAll once all tests are
    // done.
    Album *album = Album::create(key);
    album->setArtists({}, artist);
    album->setTitle(title);
    return album;
}

} // namespace

class TestDiscogsAlbumQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void genres_data();
    void genres();
    void exactRequest();
    void albumWithGenresSendsNothing();
    void secondPassSendsNothing();
    void missingCredentials();

private:
    LoopbackServer m_server;
};

void TestDiscogsAlbumQueue::initTestCase()
{
    QVERIFY(m_server.isListening());
    // The stand-in answers by the title asked for.
    m_server.setHandler(QStringLiteral("/database/search"), [](const LoopbackServer::Request &request) {
        const QString title = request.queryItem(QStringLiteral("release_title"));
        // Two results; the row for this title expects only the first result's Rock and Pop.
        if (title == QLatin1String("Rock Pop")) {
            return LoopbackServer::Answer::text(
                200, R"({"results":[{"genre":["Rock","Pop"]},{"genre":["Jazz"]}]})", "application/json");
        }
        if (title == QLatin1String("Mixed")) {
            // A number, an empty string and a null mixed in among the strings.
            return LoopbackServer::Answer::text(200, R"({"results":[{"genre":[3,"Folk","",null,"Blues"]}]})",
                                                "application/json");
        }
        if (title == QLatin1String("Odd")) {
            return LoopbackServer::Answer::text(200, R"({"results":[{"genre":[3,null]}]})",
                                                "application/json");
        }
        if (title == QLatin1String("Empty")) {
            // An answer whose results list is empty.
            return LoopbackServer::Answer::text(200, R"({"pagination":{},"results":[]})", "application/json");
        }
        if (title == QLatin1String("Icarus")) {
            return LoopbackServer::Answer::text(
                200, realAnswer(QStringLiteral("discogs-search-trash80.json")), "application/json");
        }
        if (title == QLatin1String("Release")) {
            return LoopbackServer::Answer::text(200, realAnswer(QStringLiteral("discogs-release-1.json")),
                                                "application/json");
        }
        if (title == QLatin1String("Broken")) {
            // A 200 answer that is HTML rather than JSON.
            return LoopbackServer::Answer::text(200, "<html>gateway</html>", "text/html");
        }
        // Any other title, such as "Missing", gets a 404.
        return LoopbackServer::Answer::text(404, R"({"message":"not found"})", "application/json");
    });
    QSettings settings;
    // The queue reads its base URL and its credentials from these settings.
    settings.setValue(QStringLiteral("discogsUrl"), m_server.url(QStringLiteral("/")).toString());
    settings.setValue(QStringLiteral("discogsKey"), QStringLiteral("ConsumerKeyConsumerKeyConsumerKe"));
    settings.setValue(QStringLiteral("discogsSecret"), QStringLiteral("ConsumerSecretSecret"));
}

void TestDiscogsAlbumQueue::init()
{
    m_server.clearLog();
}

void TestDiscogsAlbumQueue::cleanupTestCase()
{
    Album::deleteAll();
}

void TestDiscogsAlbumQueue::genres_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("after");

    const QString processed = QStringLiteral("processed");
    const QString error = QStringLiteral("error");
    const QString noGenre = QStringLiteral("No genre");
    // Jazz from the second result is not added.
    QTest::newRow("first-hit-only") << "Rock Pop" << QStringList() << processed << QString()
                                    << QStringList{"Rock", "Pop"};
    // The number, the empty string and the null are dropped, leaving Folk and Blues in order.
    QTest::newRow("non-strings-skipped")
        << "Mixed" << QStringList() << processed << QString() << QStringList{"Folk", "Blues"};
    // With no string genre left, the album gets none and the error is "No genre".
    QTest::newRow("only-non-strings") << "Odd" << QStringList() << error << noGenre << QStringList();
    QTest::newRow("empty-results") << "Empty" << QStringList() << error << noGenre << QStringList();
    QTest::newRow("real-first-hit-without-genre")
        << "Icarus" << QStringList() << error << noGenre << QStringList();
    QTest::newRow("real-release-answer") << "Release" << QStringList() << error << noGenre << QStringList();
    // Not JSON at all: an error of its own, and the answer is not kept.
    QTest::newRow("not-json") << "Broken" << QStringList() << error
                              << QStringLiteral("Discogs answer is not valid JSON") << QStringList();
    // An empty message here means the test only checks that the client's text names the 404.
    QTest::newRow("http-error") << "Missing" << QStringList() << error << QString() << QStringList();
}

void TestDiscogsAlbumQueue::genres()
{
    QFETCH(QString, title);
    QFETCH(QStringList, before);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QStringList, after);

    // The data tag is the album key, so each row has an album of its own.
    Album *album = makeAlbum(QTest::currentDataTag(), QStringLiteral("Trash80"), title);
    album->setGenres(before);
    const QList<Outcome> outcomes = runQueue({album});
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().kind, kind);
    if (!message.isEmpty()) {
        QCOMPARE(outcomes.first().message, message);
    } else if (kind == QLatin1String("error")) {
        // The client's own text for the failed request.
        QVERIFY(outcomes.first().message.contains(QLatin1String("404")));
    }
    QCOMPARE(album->genres(), after);
    // One search request per row, counted from the log that init cleared.
    QCOMPARE(m_server.requestCount(QStringLiteral("/database/search")), 1);
}

void TestDiscogsAlbumQueue::exactRequest()
{
    // The artist and title hold '/', '+', '&', '?', '#', '=' and spaces, each of which would
    // change the query if sent unencoded.
    Album *album = makeAlbum(QStringLiteral("exact"), QStringLiteral("AC/DC + Friends & Co"),
                             QString::fromUtf8("Back in Black? #1=\xe2\x80\x99Yes\xe2\x80\x99"));
    runQueue({album});
    const QList<LoopbackServer::Request> requests = m_server.requests(QStringLiteral("/database/search"));
    QCOMPARE(requests.size(), 1);
    // Every reserved character of a value is encoded, so no value adds or splits a query item;
    // the title's curly apostrophes are sent as they are.
    QCOMPARE(requests.first().target,
             QByteArray("/database/search?type=master&format=album"
                        "&artist=AC%2FDC%20%2B%20Friends%20%26%20Co"
                        "&release_title=Back%20in%20Black%3F%20%231%3D%E2%80%99Yes%E2%80%99&per_page=1"));
    // The key and secret from the settings go into the Authorization header in exactly this form.
    QCOMPARE(requests.first().header("Authorization"),
             QByteArray("Discogs key=ConsumerKeyConsumerKeyConsumerKe, secret=ConsumerSecretSecret"));
    // The User-Agent is the application's own, taken from AppConstants.
    QCOMPARE(requests.first().header("User-Agent"), AppConstants::userAgent());
}

void TestDiscogsAlbumQueue::albumWithGenresSendsNothing()
{
    Album *album = makeAlbum(QStringLiteral("has-genres"), QStringLiteral("X"), QStringLiteral("Rock Pop"));
    album->setGenres({QStringLiteral("Jazz")});
    // An album that already has genres is reported as processed without a search, and its genres
    // are left as they were.
    const QList<Outcome> outcomes = runQueue({album});
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().kind, QStringLiteral("processed"));
    QCOMPARE(album->genres(), QStringList{QStringLiteral("Jazz")});
    QCOMPARE(m_server.requestCount(), 0);
}

void TestDiscogsAlbumQueue::secondPassSendsNothing()
{
    Album *first = makeAlbum(QStringLiteral("pass-1"), QStringLiteral("Pass"), QStringLiteral("Rock Pop"));
    // The first pass searches once and gives the album Rock and Pop.
    QCOMPARE(runQueue({first}).first().kind, QStringLiteral("processed"));
    QCOMPARE(m_server.requestCount(), 1);

    // The same album again has genres now; a new album of the same names is answered by the
    // local cache "d".
    Album *second = makeAlbum(QStringLiteral("pass-2"), QStringLiteral("Pass"), QStringLiteral("Rock Pop"));
    const QList<Outcome> outcomes = runQueue({first, second});
    QCOMPARE(outcomes.size(), 2);
    QCOMPARE(outcomes.at(0).kind, QStringLiteral("processed"));
    QCOMPARE(outcomes.at(1).kind, QStringLiteral("processed"));
    QCOMPARE(second->genres(), (QStringList{"Rock", "Pop"}));
    // Still one request in all: the second run sent none.
    QCOMPARE(m_server.requestCount(), 1);
}

void TestDiscogsAlbumQueue::missingCredentials()
{
    QSettings settings;
    const QVariant key = settings.value(QStringLiteral("discogsKey"));
    // Only the key is blanked; the secret stays set.
    settings.setValue(QStringLiteral("discogsKey"), QString());
    Album *a = makeAlbum(QStringLiteral("nokey-a"), QStringLiteral("N"), QStringLiteral("One"));
    Album *b = makeAlbum(QStringLiteral("nokey-b"), QStringLiteral("N"), QStringLiteral("Two"));
    const QList<Outcome> outcomes = runQueue({a, b});
    // The key is put back before any check, so a failing check cannot leave it blank for the tests
    // that follow.
    settings.setValue(QStringLiteral("discogsKey"), key);

    QCOMPARE(outcomes.size(), 2);
    for (const Outcome &outcome : outcomes) {
        QCOMPARE(outcome.kind, QStringLiteral("error"));
        // Each album fails with the same message, and no request reaches the server.
        QCOMPARE(outcome.message, QStringLiteral("Discogs credentials are not configured"));
    }
    QCOMPARE(m_server.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestDiscogsAlbumQueue)
#include "tst_discogsalbumqueue.moc"
