/*
 * Runs ReleaseLookupQueue and ArtistLookupQueue against a local LoopbackServer whose address
 * initTestCase writes into the musicBrainzUrl setting. Each test makes model items, enqueues them,
 * usually calls disableEnqueueing, and waits on the Queue signals processed, error and finished.
 * It then checks what the items hold and which requests the server logged. Routes added by one
 * test stay on the shared server, while cleanup empties the request log after every test so
 * requestCount starts at zero. The cases cover request spacing, answers served from the caches on
 * a second pass, 404 answers, an item deleted while its request is out, refused ids, broken
 * answers that must not be kept, and a 503 with Retry-After that ends the remaining lookups.
 */
#include "services/artistlookupqueue.h"
#include "services/releaselookupqueue.h"

#include "model/artist.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "http/cachedhttp.h"
#include "http/localcache.h"
#include "pipeline/itempointers.h"

#include "fixtures.h"
#include "loopbackserver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// QTest runs the private slots in the order they are declared, so deadServiceEndsRemainingLookups
// runs last even though it is defined earlier in the file.
class TestMusicBrainzQueues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void releaseLookup();
    void unknownRelease();
    void releaseGoneWhileOut();
    void releaseIdShape_data();
    void releaseIdShape();
    void artistLookup();
    void unknownArtist();
    void brokenAnswerAskedAgain_data();
    void brokenAnswerAskedAgain();
    void brokenCacheEntry();
    void deadServiceEndsRemainingLookups();

private:
    // One server serves the whole run. It is made in initTestCase, and its routes persist across
    // tests while its log is cleared after each one.
    std::unique_ptr<LoopbackServer> m_server;
};

namespace {

// This is the id inside the two-disc fixture. brokenAnswerAskedAgain and brokenCacheEntry replace
// it in the fixture bytes to serve the same answer under other ids.
const QString kTwoDiscs = QStringLiteral("11111111-2222-4333-8444-555555555555");
// This is the include list that the release queue sends as the inc query. releaseLookup compares
// it with the request target, and brokenCacheEntry rebuilds the cache key from it.
const QString kInc = QStringLiteral("recordings+artist-rels+work-rels+work-level-rels+recording-level-rels");

// Wraps a body in a 200 answer with an XML content type.
LoopbackServer::Answer xml(const QByteArray &body)
{
    return LoopbackServer::Answer::text(200, body, "application/xml; charset=utf-8");
}

} // namespace

void TestMusicBrainzQueues::initTestCase()
{
    registerItemPointerTypes();
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    // Points the queues at the loopback server; the path argument is empty, so only the base URL
    // is stored.
    QSettings().setValue(QStringLiteral("musicBrainzUrl"), m_server->url(QString()).toString());
    QSettings().setValue(QStringLiteral("remoteCacheUrl"), QString());
    // These four routes serve the lookups of releaseLookup and artistLookup; one answer is a small
    // written fixture and the other is a saved real answer.
    m_server->setRoute(QStringLiteral("/ws/2/release/") + kTwoDiscs,
                       xml(serviceFixture(QStringLiteral("mb-release-two-discs.xml"))));
    m_server->setRoute(QStringLiteral("/ws/2/release/fe29e7f0-eb46-44ba-9348-694166f47885"),
                       xml(realAnswer(QStringLiteral("mb-release-fe29e7f0-urk-3discs.xml"))));
    m_server->setRoute(QStringLiteral("/ws/2/artist/a1b2c3d4-0000-4000-8000-000000000001"),
                       xml(serviceFixture(QStringLiteral("mb-artist-aliases.xml"))));
    m_server->setRoute(QStringLiteral("/ws/2/artist/0e43fe9d-c472-4b62-be9e-55f971a023e1"),
                       xml(realAnswer(QStringLiteral("mb-artist-0e43fe9d-prokofiev-aliases.xml"))));
}

void TestMusicBrainzQueues::cleanupTestCase()
{
    // The registries own what the tests made.
    Artist::deleteAll();
}

// Clearing the log keeps requestCount and requests() limited to the traffic of the current test.
void TestMusicBrainzQueues::cleanup()
{
    m_server->clearLog();
}

// Two releases pass through one queue. The checks cover the parsed tracks, the exact request
// target, the gap between requests, and a second queue that must not reach the server.
void TestMusicBrainzQueues::releaseLookup()
{
    Release twoDiscs;
    twoDiscs.setId(kTwoDiscs);
    Release threeDiscs;
    threeDiscs.setId(QStringLiteral("fe29e7f0-eb46-44ba-9348-694166f47885"));
    ReleaseLookupQueue queue;
    QVERIFY(queue.objectName().startsWith(QLatin1String("ReleaseLookupQueue")));
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(&twoDiscs);
    queue.enqueue(&threeDiscs);
    queue.disableEnqueueing();
    // finished fires once after disableEnqueueing and the queue has drained. The 15-second timeout
    // leaves room for the one-second gap between the two requests.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
    QCOMPARE(processed.count(), 2);
    QCOMPARE(twoDiscs.distinctTrackCount(), 3);
    QCOMPARE(twoDiscs.track(QStringLiteral("Song One"))->composers().size(), 2);
    QCOMPARE(twoDiscs.track(QStringLiteral("Song Three"))->mediumPosition(), 2);
    // 48 is the track count of the three-disc answer, 14 + 15 + 19 across its media, as listed in
    // tst_releasereader.
    QCOMPARE(threeDiscs.distinctTrackCount(), 48);

    const QList<LoopbackServer::Request> requests = m_server->requests();
    // Each release makes exactly one request.
    QCOMPARE(requests.size(), 2);
    // The '+' signs of the include list go out as they are.
    QCOMPARE(requests.at(0).target, ("/ws/2/release/" + kTwoDiscs + "?inc=" + kInc).toUtf8());
    // The chain spaces MusicBrainz requests a second apart.
    QVERIFY2(requests.at(1).arrivalMs - requests.at(0).arrivalMs >= 950,
             qPrintable(QString::number(requests.at(1).arrivalMs - requests.at(0).arrivalMs)));

    // A second pass is answered by the caches.
    Release again;
    again.setId(kTwoDiscs);
    // A new queue and a new Release with the same id ask again; requestCount staying at 2 shows
    // the answer did not come from the server.
    ReleaseLookupQueue second;
    QSignalSpy secondFinished(&second, &Queue::finished);
    second.enqueue(&again);
    second.disableEnqueueing();
    QTRY_COMPARE_WITH_TIMEOUT(secondFinished.count(), 1, 15000);
    QCOMPARE(again.distinctTrackCount(), 3);
    QCOMPARE(m_server->requestCount(), 2);
}

// The unknown id has no route, and its error text must contain 404. The known release queued after
// it is still processed, so one failed item does not stop the queue.
void TestMusicBrainzQueues::unknownRelease()
{
    Release unknown;
    unknown.setId(QStringLiteral("00000000-0000-4000-8000-000000000404"));
    Release known;
    known.setId(kTwoDiscs);
    ReleaseLookupQueue queue;
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(&unknown);
    queue.enqueue(&known);
    queue.disableEnqueueing();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
    QCOMPARE(errors.count(), 1);
    // The error signal's first argument is the item that failed, and its second is the message
    // text.
    QCOMPARE(errors.first().at(0).value<QObject *>(), &unknown);
    QVERIFY(errors.first().at(1).toString().contains(QLatin1String("404")));
    QCOMPARE(unknown.distinctTrackCount(), 0);
    QCOMPARE(processed.count(), 1);
}

// MusicBrainz asking for 50 minutes of rest: three lookups, and the rest of the run's end at once.
void TestMusicBrainzQueues::deadServiceEndsRemainingLookups()
{
    std::vector<std::unique_ptr<Release>> releases;
    ReleaseLookupQueue queue;
    QList<QPair<QObject *, QString>> errors;
    connect(&queue, &Queue::error, this,
            [&errors](QObject *object, const QString &text) { errors << qMakePair(object, text); });
    QSignalSpy finished(&queue, &Queue::finished);
    // Six ids are built with arg(i, 12, 10, '0'); for example, i = 3 gives
    // "dead0000-0000-4000-8000-000000000003". Every route answers 503 with Retry-After 3000
    // seconds.
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("dead0000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        m_server->setRoute(QStringLiteral("/ws/2/release/") + id,
                           LoopbackServer::Answer::text(503, "rest").withHeader("Retry-After", "3000"));
        releases.push_back(std::make_unique<Release>());
        releases.back()->setId(id);
        queue.enqueue(releases.back().get());
    }
    queue.disableEnqueueing();
    // The 30-second timeout allows the three requests, which are spaced about a second apart.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // Only three requests go out, yet all six items get an error signal, so none is left without
    // an answer.
    QCOMPARE(m_server->requestCount(), 3);
    QCOMPARE(errors.size(), 6);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(errors.at(i).second.contains(QLatin1String("503")), qPrintable(errors.at(i).second));
    }
    // Logged once; the others end silently.
    QCOMPARE(errors.at(3).second,
             QStringLiteral("MusicBrainz stopped answering; the remaining lookups were not sent"));
    QCOMPARE(errors.at(4).second, QString());
    QCOMPARE(errors.at(5).second, QString());
}

// The route holds its headers back for 300 ms, so the Release can be deleted after the request has
// reached the server but before the answer comes back.
void TestMusicBrainzQueues::releaseGoneWhileOut()
{
    m_server->setRoute(QStringLiteral("/ws/2/release/99999999-9999-4999-8999-999999999999"), [] {
        LoopbackServer::Answer answer = xml(serviceFixture(QStringLiteral("mb-release-two-discs.xml")));
        answer.headerDelayMs = 300;
        return answer;
    }());
    // The release is made on the heap so that the test can delete it mid-request.
    auto *release = new Release;
    release->setId(QStringLiteral("99999999-9999-4999-8999-999999999999"));
    ReleaseLookupQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(release);
    queue.disableEnqueueing();
    // Waiting for the request to arrive ensures the deletion happens while the lookup is out, not
    // before it is sent.
    QVERIFY(m_server->waitForRequests(1));
    delete release;
    QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 1, 15000);
    // processed still fires, carrying a null pointer in place of the deleted item.
    QCOMPARE(processed.first().at(0).value<QObject *>(), nullptr);
    // The null answer still ends the item's turn, so the queue drains.
    QTRY_COMPARE(finished.count(), 1);
}

// These ids are empty, contain path steps, or carry their own query. Each one must be refused with
// an error and no request.
void TestMusicBrainzQueues::releaseIdShape_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    QTest::newRow("path") << QStringLiteral("../../admin");
    QTest::newRow("query") << QStringLiteral("11111111-2222-4333-8444-555555555555?inc=x");
}

// There is no disableEnqueueing call, so only the error is awaited. qWait(50) gives any request
// that was sent time to reach the server before requestCount is checked.
void TestMusicBrainzQueues::releaseIdShape()
{
    QFETCH(QString, id);
    Release release;
    release.setId(id);
    ReleaseLookupQueue queue;
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(&release);
    QTRY_COMPARE(errors.count(), 1);
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

// Artist::forName returns registry artists, which cleanupTestCase deletes. The queue is never
// closed, so the test waits on processed, not finished. Unlike the release target, the artist
// target carries no query.
void TestMusicBrainzQueues::artistLookup()
{
    Artist *band = Artist::forName(QStringLiteral("The Band"));
    band->setId(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"));
    Artist *prokofiev = Artist::forName(QStringLiteral("Prokofiev"));
    prokofiev->setId(QStringLiteral("0e43fe9d-c472-4b62-be9e-55f971a023e1"));
    ArtistLookupQueue queue;
    QVERIFY(queue.objectName().startsWith(QLatin1String("ArtistLookupQueue")));
    QSignalSpy processed(&queue, &Queue::processed);
    queue.enqueue(band);
    queue.enqueue(prokofiev);
    QTRY_COMPARE_WITH_TIMEOUT(processed.count(), 2, 15000);
    // The alias list and the related artists are skipped whole.
    QCOMPARE(band->sortName(), QStringLiteral("Band, The"));
    QCOMPARE(prokofiev->sortName(), QStringLiteral("Prokofiev, Sergei Sergeyevich"));
    QCOMPARE(m_server->requests().first().target,
             QByteArray("/ws/2/artist/a1b2c3d4-0000-4000-8000-000000000001"));
}

// The preset sort name "Kept" must survive a 404, so a failed lookup leaves the artist as it was.
void TestMusicBrainzQueues::unknownArtist()
{
    Artist *artist = Artist::forName(QStringLiteral("Nobody"));
    artist->setId(QStringLiteral("00000000-0000-4000-8000-000000000404"));
    artist->setSortName(QStringLiteral("Kept"));
    ArtistLookupQueue queue;
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(artist);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 15000);
    QCOMPARE(errors.first().at(0).value<QObject *>(), artist);
    QCOMPARE(artist->sortName(), QStringLiteral("Kept"));
}

// Each row uses its own id, so routes and cache entries do not collide between rows. For the cut
// artist row, "<sort-name>" is 11 characters, so +12 keeps the tag and one character of its text.
void TestMusicBrainzQueues::brokenAnswerAskedAgain_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("broken");
    const QByteArray release = serviceFixture(QStringLiteral("mb-release-two-discs.xml"));
    const QByteArray artist = serviceFixture(QStringLiteral("mb-artist-aliases.xml"));
    QTest::newRow("release cut in half")
        << "release"
        << "c0000000-0000-4000-8000-000000000001" << release.left(release.size() / 2);
    QTest::newRow("release with a doctype")
        << "release"
        << "c0000000-0000-4000-8000-000000000002"
        << QByteArray(release).replace("<metadata", "<!DOCTYPE metadata><metadata");
    QTest::newRow("release not well-formed")
        << "release"
        << "c0000000-0000-4000-8000-000000000003" << QByteArray(release).replace("</track>", "</trac>");
    QTest::newRow("release of another root") << "release"
                                             << "c0000000-0000-4000-8000-000000000004"
                                             << QByteArray("<html><body><p>Service busy</p></body></html>");
    QTest::newRow("artist cut in half")
        << "artist"
        << "c0000000-0000-4000-8000-000000000005" << artist.left(artist.lastIndexOf("<sort-name>") + 12);
    QTest::newRow("artist with a doctype")
        << "artist"
        << "c0000000-0000-4000-8000-000000000006"
        << QByteArray(artist).replace("<metadata", "<!DOCTYPE metadata><metadata");
    QTest::newRow("artist of another root")
        << "artist"
        << "c0000000-0000-4000-8000-000000000007"
        << QByteArray("<artist><sort-name>Wrong, The</sort-name></artist>");
}

// Two runs: the first gets a broken answer, the second the whole one.
void TestMusicBrainzQueues::brokenAnswerAskedAgain()
{
    QFETCH(QString, entity);
    QFETCH(QString, id);
    QFETCH(QByteArray, broken);
    // For example, this gives "/ws/2/release/c0000000-0000-4000-8000-000000000001".
    const QString path = QStringLiteral("/ws/2/") + entity + QLatin1Char('/') + id;
    QByteArray whole =
        serviceFixture(entity == QLatin1String("release") ? QStringLiteral("mb-release-two-discs.xml")
                                                          : QStringLiteral("mb-artist-aliases.xml"));
    // The answer is the one of the release asked for.
    whole.replace(kTwoDiscs.toUtf8(), id.toUtf8());
    // The test relies on the two answers being served in turn: the broken one to the first request
    // and the whole one to the second.
    m_server->setRoute(path, QList<LoopbackServer::Answer>{xml(broken), xml(whole)});

    // Each run builds a fresh queue and item, so the only thing that can carry over from run 1 is
    // what the caches kept.
    for (int run = 1; run <= 2; ++run) {
        std::unique_ptr<Release> release;
        Artist *artist = nullptr;
        std::unique_ptr<Queue> queue;
        QObject *item = nullptr;
        if (entity == QLatin1String("release")) {
            release = std::make_unique<Release>();
            release->setId(id);
            queue = std::make_unique<ReleaseLookupQueue>();
            item = release.get();
        } else {
            // Putting the id into the name gives each row its own registry artist.
            artist = Artist::forName(QStringLiteral("Broken ") + id);
            artist->setId(id);
            queue = std::make_unique<ArtistLookupQueue>();
            item = artist;
        }
        QSignalSpy processed(queue.get(), &Queue::processed);
        QSignalSpy errors(queue.get(), &Queue::error);
        QSignalSpy finished(queue.get(), &Queue::finished);
        queue->enqueue(item);
        queue->disableEnqueueing();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        // The service was asked on both runs: the broken answer was not kept.
        QCOMPARE(m_server->requestCount(path), run);
        if (run == 1) {
            // On the broken run no processed signal fires. The single error names the item and
            // contains the id, and the item gets no tracks or sort name.
            QCOMPARE(processed.count(), 0);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().at(0).value<QObject *>(), item);
            QVERIFY2(errors.first().at(1).toString().contains(id),
                     qPrintable(errors.first().at(1).toString()));
            if (release) {
                QCOMPARE(release->distinctTrackCount(), 0);
            } else {
                QCOMPARE(artist->sortName(), QString());
            }
        } else {
            QCOMPARE(errors.count(), 0);
            // The second run takes the whole answer: 3 tracks for the release, or the fixture's
            // sort name for the artist.
            QCOMPARE(processed.count(), 1);
            if (release) {
                QCOMPARE(release->distinctTrackCount(), 3);
            } else {
                QCOMPARE(artist->sortName(), QStringLiteral("Band, The"));
            }
        }
    }
}

// An entry that an earlier run kept is removed once its answer is refused.
void TestMusicBrainzQueues::brokenCacheEntry()
{
    const QString id = QStringLiteral("c0000000-0000-4000-8000-000000000010");
    const QByteArray whole =
        serviceFixture(QStringLiteral("mb-release-two-discs.xml")).replace(kTwoDiscs.toUtf8(), id.toUtf8());
    m_server->setRoute(QStringLiteral("/ws/2/release/") + id, xml(whole));
    // This rebuilds the release queue's cache key: the URL with the inc query set in StrictMode,
    // so the '+' signs stay literal, passed through CachedHttp::key and LocalCache::hash.
    QUrl url = m_server->url(QStringLiteral("/ws/2/release/") + id);
    url.setQuery(QStringLiteral("inc=") + kInc, QUrl::StrictMode);
    const QString entry = LocalCache::hash(CachedHttp::key(HttpRequest{url}));
    LocalCache *cache = LocalCache::instance(QStringLiteral("mb"));
    // The stored answer is cut just before the second <medium>, so it holds disc 1 only.
    // readRelease refuses such an answer (see the "cut after disc 1" row in tst_releasereader).
    cache->insert(entry, whole.left(whole.indexOf("<medium>", whole.indexOf("</medium>"))));

    // Runs one fresh queue for the release. It returns the error count, or -1 if finished never
    // fired, and writes the track count through the pointer.
    const auto lookUp = [&](int *tracks) {
        Release release;
        release.setId(id);
        ReleaseLookupQueue queue;
        QSignalSpy errors(&queue, &Queue::error);
        QSignalSpy finished(&queue, &Queue::finished);
        queue.enqueue(&release);
        queue.disableEnqueueing();
        // wait returns false if finished fired before the wait began, so the test fails only if
        // the wait timed out and the spy also recorded nothing.
        if (!finished.wait(15000) && finished.isEmpty()) {
            return -1;
        }
        *tracks = release.distinctTrackCount();
        return errors.count();
    };
    int tracks = -1;
    // The first lookup is answered from the local cache, which is why the server sees no request.
    // The answer is refused and the entry is removed.
    QCOMPARE(lookUp(&tracks), 1);
    QCOMPARE(tracks, 0);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(!cache->isCached(entry));
    // With the entry gone, the lookup goes to the server, gets all 3 tracks, and the answer is
    // stored again under the same key.
    QCOMPARE(lookUp(&tracks), 0);
    QCOMPARE(tracks, 3);
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(cache->isCached(entry));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMusicBrainzQueues)
#include "tst_musicbrainzqueues.moc"
