/*
 * Tests the AcoustID lookup queue and its answer reader against a local loopback service that
 * serves answers from the fixture directory. initTestCase starts that service, installs the
 * warning collector and identifies the "rich" track once; fixes, albums, releaseTracks and
 * sharedAlbumAndRelease then read the albums, releases and artists that lookup left in the shared
 * registries, which are emptied only in cleanupTestCase. Because QtTest runs the slots in
 * declaration order, later tests see what earlier ones added. identify drives a real AcoustIDQueue
 * and records its processed and error signals into m_processed and m_errors; init clears those,
 * the collected warnings and the server's request log before each test. Tests that reroute
 * "/v2/lookup" put the fixture handler back with a scope guard, and the reader tests call
 * readAcoustIdAnswer directly on JSON built in place.
 */
#include "services/acoustidqueue.h"

#include "http/cachedhttp.h"
#include "http/http.h"
#include "http/localcache.h"
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/itempointers.h"
#include "services/acoustid.h"
#include "services/acoustidanswer.h"

#include "acoustidstandin.h"
#include "collectedwarnings.h"
#include "filebytes.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

// Needed so that a QList of loopback answers can be a column of a data table, as in
// deadServiceEndsRemainingLookups_data.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

// Builds an id shaped like a UUID from a kind letter and a number. The tests use 'r' for recording
// ids, 'g' for album (group) keys, 'e' for release ids and 'a' for artist ids.
QString mbid(char kind, int n)
{
    // Built once, on the first call. A kind letter not in the table gets an empty prefix from
    // value().
    static const QHash<char, QString> prefixes{{'r', QStringLiteral("a0000000")},
                                               {'g', QStringLiteral("a9000000")},
                                               {'e', QStringLiteral("e1000000")},
                                               {'a', QStringLiteral("ad000000")}};
    // The number is zero-padded to 12 decimal digits. For example, mbid('g', 3) gives
    // "a9000000-0000-4000-8000-000000000003".
    return prefixes.value(kind) + QStringLiteral("-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Reads a file of the AcoustID fixture directory and decodes it as UTF-8. The refused-answer and
// trickling tests serve it themselves instead of going through the fixture handler.
QString fixture(const QString &name)
{
    return QString::fromUtf8(fileBytes(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES "/") + name));
}

} // namespace

// Each slot runs against the same local service and the same registries, so a test that changes a
// route, the read time-out or the stall window restores it before it returns.
class TestAcoustIDQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void fixes_data();
    void fixes();
    void albums_data();
    void albums();
    void releaseTracks_data();
    void releaseTracks();
    void sharedAlbumAndRelease();
    void requestLog();
    void emptyAnswers_data();
    void emptyAnswers();
    void outcomes_data();
    void outcomes();
    void deadServiceEndsRemainingLookups_data();
    void deadServiceEndsRemainingLookups();
    void tricklingServiceGivenUp();
    void sameAnswerInOneQueue_data();
    void sameAnswerInOneQueue();
    void damagedCachedAnswer();
    void refusedAnswersNotKept_data();
    void refusedAnswersNotKept();
    void noFingerprint_data();
    void noFingerprint();
    void missingClientKey();
    void unreachableSaysSoPlainly();
    void trackDeletedWhileAsked();
    void hostileAnswers_data();
    void hostileAnswers();
    void trackCredit_data();
    void trackCredit();
    void fileDisc_data();
    void fileDisc();
    void controlCharacters();
    void unwritableCharacters();
    void numbersBounded_data();
    void numbersBounded();
    void check_data();
    void check();

private:
    // The track owns a fresh Tags object. Its fingerprint and duration are the two values a lookup
    // is keyed on, so tests vary one of them whenever they need a request that the cache has not
    // seen.
    std::unique_ptr<Track> makeTrack(const QString &fingerprint, int duration);
    // Runs the tracks through a queue until it has drained.
    // closeEarly closes the input as soon as the tracks are in.
    bool identify(const std::vector<Track *> &tracks, bool closeEarly = false);

    // The local service and its request log. trackDeletedWhileAsked replaces it with a new one.
    std::unique_ptr<AcoustIdStandIn> m_standIn;
    // Every object the queue in identify reported through Queue::processed, in order. A track that
    // is re-enqueued for a retry is reported again each time.
    QList<QObject *> m_processed;
    // Every object and message the queue reported through Queue::error. identify also uses this
    // list to tell that a track is finished.
    QList<QPair<QObject *, QString>> m_errors;
    // The track of the fixture "rich.json", identified once for the table tests.
    std::unique_ptr<Track> m_rich;
};

void TestAcoustIDQueue::initTestCase()
{
    // Runs before the first queue exists, so that the queue's item pointers can travel in its
    // queued signals.
    registerItemPointerTypes();
    // Serves the fixture answers on a loopback port. configure then points the client at that
    // port, with the test client key.
    m_standIn = std::make_unique<AcoustIdStandIn>(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES));
    QVERIFY(m_standIn->server().isListening());
    m_standIn->configure();
    // Server errors are retried by the client; keep the waits short.
    Http::instance()->setRetryDelay(10);
    // collectWarnings forwards every message to s_previous without checking it, so the old handler
    // must be stored before any message is logged.
    s_previous = qInstallMessageHandler(collectWarnings);
    // Identified once for the whole run. The table tests compare against its three candidates and
    // against the albums and releases they created.
    m_rich = makeTrack(QStringLiteral("rich"), 200);
    QVERIFY(identify({m_rich.get()}));
}

void TestAcoustIDQueue::cleanupTestCase()
{
    // The track and its candidates go first, then the album, release and artist registries they
    // refer to.
    m_rich.reset();
    // The registries belong to a run; this one ends here.
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
}

void TestAcoustIDQueue::init()
{
    // Each test counts only its own warnings, signals and requests. requestLog and the others
    // compare lookupCount against numbers that start at zero here.
    s_warnings.clear();
    m_processed.clear();
    m_errors.clear();
    m_standIn->server().clearLog();
}

void TestAcoustIDQueue::cleanup()
{
    // Re-applies the local service's settings after every test. missingClientKey,
    // unreachableSaysSoPlainly and check change the client key or the service address.
    m_standIn->configure();
}

// Durations here are in the unit the request form sends. requestLog shows a duration of 31 going
// out as "duration=31".
std::unique_ptr<Track> TestAcoustIDQueue::makeTrack(const QString &fingerprint, int duration)
{
    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    track->setFingerprint(fingerprint);
    track->setDuration(duration);
    return track;
}

// Returns true only when every track is answered and the queue has emitted finished once. A
// time-out at either wait returns false, which each caller turns into a failed QVERIFY. The queue
// lives only for this call.
bool TestAcoustIDQueue::identify(const std::vector<Track *> &tracks, bool closeEarly)
{
    AcoustIDQueue queue;
    // Both collectors append to the fixture's lists instead of replacing them. A test that calls
    // identify twice clears m_errors between the calls.
    connect(&queue, &Queue::processed, this, [this](QObject *object) { m_processed << object; });
    connect(&queue, &Queue::error, this,
            [this](QObject *object, const QString &message) { m_errors << qMakePair(object, message); });
    // The spy is attached before the first enqueue, so a finished signal that comes early is still
    // counted.
    QSignalSpy finished(&queue, &Queue::finished);
    for (Track *track : tracks) {
        queue.enqueue(track);
    }
    // The 50 ms wait lets the queue take the tracks in before its input closes. From then on, a
    // retry cannot go back through the input, which is the case the "input closed" row of
    // emptyAnswers checks.
    if (closeEarly) {
        QTest::qWait(50);
        queue.disableEnqueueing();
    }
    // Otherwise closed only once every track has an answer: retries go back through the queue's input.
    const auto answered = [&] {
        for (Track *track : tracks) {
            if (!m_errors.isEmpty() && std::any_of(m_errors.cbegin(), m_errors.cend(),
                                                   [track](const auto &e) { return e.first == track; })) {
                continue;
            }
            if (track->status() == int(TrackStatus::Unknown)) {
                return false;
            }
        }
        return true;
    };
    if (!QTest::qWaitFor(answered, 30000)) {
        return false;
    }
    // Closed only after every answer is in. Closing earlier would refuse the re-enqueues that
    // retries rely on.
    queue.disableEnqueueing();
    // In the closeEarly case finished may already have fired before this line, so a count of one
    // is accepted before waiting up to ten more seconds.
    return finished.count() == 1 || finished.wait(10000);
}

// index is the candidate's position in m_rich's list, and weight is the AcoustID score it was
// given.
void TestAcoustIDQueue::fixes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("recordingId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("weight");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("artists");
    // The last release's artists stay: the second release of "Album One" has no track artists, so
    // the recording's; "Single Two" has no releases, so none; "Third" falls back to the group's.
    QTest::newRow("Song A on Album One")
        << 0 << mbid('r', 1) << "Song A" << 0.93 << mbid('g', 1) << "Xavier & Yolanda";
    QTest::newRow("Song A on Single Two") << 1 << mbid('r', 1) << "Song A" << 0.93 << mbid('g', 2) << "";
    QTest::newRow("Song B on Third, score 0.75")
        << 2 << mbid('r', 2) << "Song B" << 0.75 << mbid('g', 3) << "Wanda";
}

// Reads only what initTestCase produced; this test sends no request of its own.
void TestAcoustIDQueue::fixes()
{
    QFETCH(int, index);
    QFETCH(QString, recordingId);
    QFETCH(QString, title);
    QFETCH(double, weight);
    QFETCH(QString, album);
    QFETCH(QString, artists);
    // Results below 0.75, without a score or with a score as text, and groups without an id, give none.
    QCOMPARE(m_rich->candidates().size(), 3);
    QCOMPARE(m_rich->status(), int(TrackStatus::ReadyToFix));
    const Fix *fix = m_rich->candidates().at(index);
    QCOMPARE(fix->track(), m_rich.get());
    QCOMPARE(fix->parent(), m_rich.get());
    QCOMPARE(fix->recordingId(), recordingId);
    QCOMPARE(fix->title(), title);
    QCOMPARE(fix->weight(), weight);
    // Album::find returns the registry's object, so the comparison is by identity: the candidate
    // points at the interned album, not at a copy.
    QCOMPARE(fix->album(), Album::find(album));
    QCOMPARE(fix->artistString(), artists);
}

// credit is the album's artist string. releases lists the release ids expected under the album,
// already in sorted order.
void TestAcoustIDQueue::albums_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("secondaryTypes");
    QTest::addColumn<bool>("compilation");
    QTest::addColumn<QString>("credit");
    QTest::addColumn<QStringList>("releases");
    QTest::newRow("own artists, compilation") << mbid('g', 1) << "Album One"
                                              << "Album" << QStringList{"Compilation"} << true
                                              << "Various Artists" << QStringList{mbid('e', 1), mbid('e', 2)};
    QTest::newRow("recording's artists")
        << mbid('g', 2) << "Single Two"
        << "Single" << QStringList() << false << "Xavier & Yolanda" << QStringList();
    QTest::newRow("third") << mbid('g', 3) << "Third"
                           << "EP" << QStringList() << false << "Wanda" << QStringList{mbid('e', 3)};
}

// Every row reads the registry left by m_rich's lookup, keyed by the group id.
void TestAcoustIDQueue::albums()
{
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QString, type);
    QFETCH(QStringList, secondaryTypes);
    QFETCH(bool, compilation);
    QFETCH(QString, credit);
    QFETCH(QStringList, releases);
    const Album *album = Album::find(key);
    QVERIFY(album);
    QCOMPARE(album->title(), title);
    QCOMPARE(album->type(), type);
    QCOMPARE(album->secondaryTypes(), secondaryTypes);
    QCOMPARE(album->compilation(), compilation);
    QCOMPARE(album->artistString(), credit);
    // Each album keeps the tracks it is a candidate for; m_rich must be among them.
    QVERIFY(album->candidateTracks().contains(m_rich.get()));
    // Sorted because the order of releases().keys() is not relied on, while the column is given in
    // sorted order.
    QStringList ids = album->releases().keys();
    ids.sort();
    QCOMPARE(ids, releases);
    // Never interned under an empty or path-like id.
    QVERIFY(!Album::find(QString()));
}

// The year, month and day columns use 0 for a missing part. The two position columns belong to the
// release track of the recording on that release.
void TestAcoustIDQueue::releaseTracks_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("trackCount");
    QTest::addColumn<int>("diskCount");
    QTest::addColumn<QString>("country");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("mediumPosition");
    QTest::addColumn<int>("trackPosition");
    // Two media listed: the one the file's disc number (1, as it has none of its own) names.
    QTest::newRow("two media") << mbid('e', 1) << 12 << 2 << "GB" << 2001 << 5 << 3 << "CD" << 1 << 4;
    QTest::newRow("year only") << mbid('e', 2) << 10 << 1 << "US" << 1999 << 0 << 0 << "Digital Media" << 1
                               << 3;
    // A release with no counts, country, date or format still gives a release track, placed at
    // medium 1, track 1.
    QTest::newRow("bare") << mbid('e', 3) << 0 << 0 << "" << 0 << 0 << 0 << "" << 1 << 1;
}

// Releases e1 and e2 belong to group g1 and e3 to group g3 (see albums_data), so the loop tries
// both groups and keeps the first release found. It dereferences Album::find without a check, so
// both groups must already exist.
void TestAcoustIDQueue::releaseTracks()
{
    QFETCH(QString, id);
    QFETCH(int, trackCount);
    QFETCH(int, diskCount);
    QFETCH(QString, country);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QString, format);
    QFETCH(int, mediumPosition);
    QFETCH(int, trackPosition);
    Release *release = nullptr;
    for (const QString &key : {mbid('g', 1), mbid('g', 3)}) {
        if (!release) {
            release = Album::find(key)->releases().value(id);
        }
    }
    QVERIFY(release);
    QCOMPARE(release->id(), id);
    QCOMPARE(release->trackCount(), trackCount);
    QCOMPARE(release->diskCount(), diskCount);
    QCOMPARE(release->country(), country);
    QCOMPARE(release->year(), year);
    QCOMPARE(release->month(), month);
    QCOMPARE(release->day(), day);
    QCOMPARE(release->format(), format);
    // Release e3 holds recording 2 ("Song B" on "Third"); the others hold recording 1.
    const QString recording = id == mbid('e', 3) ? mbid('r', 2) : mbid('r', 1);
    const ReleaseTrack *releaseTrack = release->track(recording);
    QVERIFY(releaseTrack);
    QCOMPARE(releaseTrack->recordingId(), recording);
    QCOMPARE(releaseTrack->releaseId(), id);
    QCOMPARE(releaseTrack->mediumPosition(), mediumPosition);
    QCOMPARE(releaseTrack->trackPosition(), trackPosition);
}

// Runs after releaseTracks in declaration order. It changes release e1 (12 tracks becomes 13), so
// any later test sees the new values.
void TestAcoustIDQueue::sharedAlbumAndRelease()
{
    QCOMPARE(Artist::forName(QStringLiteral("Xavier"))->id(), mbid('a', 1));
    QCOMPARE(Artist::forName(QStringLiteral("Yolanda"))->id(), mbid('a', 2));
    Release *before = Album::find(mbid('g', 1))->releases().value(mbid('e', 1));
    // The fingerprint "shared" with duration 201 is a different lookup from m_rich's "rich" with
    // 200, so it is answered by the service and not by the cache.
    std::unique_ptr<Track> second = makeTrack(QStringLiteral("shared"), 201);
    QVERIFY(identify({second.get()}));
    QCOMPARE(second->status(), int(TrackStatus::ReadyToFix));
    QCOMPARE(second->candidates().size(), 1);
    Album *album = Album::find(mbid('g', 1));
    // The known album is reused unchanged and gains the second track.
    QCOMPARE(second->candidates().first()->album(), album);
    QCOMPARE(album->title(), QStringLiteral("Album One"));
    // The order of the list is the order in which the tracks became candidates: m_rich in
    // initTestCase, then this one.
    QCOMPARE(album->candidateTracks(), (QList<Track *>{m_rich.get(), second.get()}));
    // One release object per id, with a release track per recording seen and the latest values.
    Release *release = album->releases().value(mbid('e', 1));
    // Compared by pointer. The new answer updates the existing release object instead of interning
    // a second one under the same id.
    QCOMPARE(release, before);
    QCOMPARE(release->trackCount(), 13);
    QVERIFY(release->track(mbid('r', 1)));
    QCOMPARE(release->track(mbid('r', 6))->trackPosition(), 5);
    // An entry without an id keeps the artist's known one.
    QCOMPARE(Artist::forName(QStringLiteral("Xavier"))->id(), mbid('a', 1));
}

// The three fingerprints hold '+', '/' and a space, which the form must percent-encode. The
// duration of 31 makes the local service answer with no good matches.
void TestAcoustIDQueue::requestLog()
{
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<Track *> pointers;
    for (int i = 0; i < 3; ++i) {
        tracks.push_back(makeTrack(QStringLiteral("AQAB+z/%1 x").arg(i), 31));
        pointers.push_back(tracks.back().get());
    }
    QVERIFY(identify(pointers));
    // Only requests to the lookup path are counted. init cleared the log, so these are this test's
    // three.
    const QList<LoopbackServer::Request> lookups = m_standIn->server().requests(QStringLiteral("/v2/lookup"));
    QCOMPARE(lookups.size(), 3);
    for (int i = 0; i < lookups.size(); ++i) {
        const LoopbackServer::Request &request = lookups.at(i);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target,
                 QByteArray("/v2/lookup?meta=recordings+releasegroups+releases+tracks+compress"));
        // The form in key order, each entry followed by "&".
        QCOMPARE(request.body, QByteArray("client=TestKey1&duration=31&fingerprint=AQAB%2Bz%2F") +
                                   QByteArray::number(i) + "%20x&format=json&");
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!request.hasHeader("Authorization"));
        if (i > 0) {
            // Three requests a second at most.
            const qint64 gap = request.arrivalMs - lookups.at(i - 1).arrivalMs;
            // At three requests a second the spacing would be about 333 ms, and 320 ms is the
            // lower bound accepted here. QVERIFY2 prints the measured gap when it fails.
            QVERIFY2(gap >= 320, qPrintable(QString::number(gap)));
        }
    }
    for (Track *track : pointers) {
        QCOMPARE(track->status(), int(TrackStatus::CannotFix));
        QCOMPARE(track->statusMessage(), QStringLiteral("AcoustId has no good matches"));
    }
    // The same fingerprint and duration again: the "ai" cache answers the POST.
    std::unique_ptr<Track> again = makeTrack(QStringLiteral("AQAB+z/0 x"), 31);
    QVERIFY(identify({again.get()}));
    QCOMPARE(m_standIn->lookupCount(), 3);
    QCOMPARE(again->statusMessage(), QStringLiteral("AcoustId has no good matches"));
}

void TestAcoustIDQueue::emptyAnswers_data()
{
    QTest::addColumn<bool>("closeEarly");
    QTest::addColumn<int>("processedCount");
    // With the input open, each of the three retries goes back through the queue and is reported
    // as processed again: 1 + 3 = 4.
    QTest::newRow("input open") << false << 4;
    // A closed input refuses re-enqueues: the track is asked again in place and answered once.
    QTest::newRow("input closed") << true << 1;
}

void TestAcoustIDQueue::emptyAnswers()
{
    QFETCH(bool, closeEarly);
    QFETCH(int, processedCount);
    // Each row uses its own duration, so the two rows send different lookups.
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("empty"), closeEarly ? 181 : 180);
    QVERIFY(identify({track.get()}, closeEarly));
    // Empty answers are never cached, so each retry reaches the service: three re-enqueues.
    QCOMPARE(m_standIn->lookupCount(), 4);
    QCOMPARE(m_processed.size(), processedCount);
    QCOMPARE(m_errors.size(), 0);
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    QCOMPARE(track->statusMessage(), QStringLiteral("AcoustId empty response"));
    // The give-up is logged exactly once, however many retries came before it.
    QCOMPARE(s_warnings.filter(QStringLiteral("AcoustId empty response: giving up")).size(), 1);
    QVERIFY(track->candidates().isEmpty());
}

// message is a prefix of the expected status message, error a part of the expected error text, and
// an empty error column means no error signal. cached says whether a second identical lookup is
// answered without a request.
void TestAcoustIDQueue::outcomes_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("cached");
    // An answer that is not JSON is an error, shown on the track and never cached.
    QTest::newRow("not JSON") << "notjson" << int(TrackStatus::CannotFix)
                              << "AcoustId answer is not valid JSON"
                              << "AcoustId answer is not valid JSON" << false;
    // Answered and cached, but every score is below the 0.75 threshold, so no candidate is kept.
    QTest::newRow("all below 0.75") << "low" << int(TrackStatus::CannotFix) << "AcoustId has no good matches"
                                    << "" << true;
    // After the retries: Cannot Fix, with the client's text as the message; a failure is never cached.
    QTest::newRow("server error") << "down" << int(TrackStatus::CannotFix) << ""
                                  << "503" << false;
}

// Every row uses duration 99, and each lookup is made twice. The request counts of the two runs
// show whether the first answer was kept.
void TestAcoustIDQueue::outcomes()
{
    QFETCH(QString, fingerprint);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(bool, cached);
    std::unique_ptr<Track> track = makeTrack(fingerprint, 99);
    QVERIFY(identify({track.get()}));
    QCOMPARE(track->status(), status);
    QVERIFY2(track->statusMessage().startsWith(message), qPrintable(track->statusMessage()));
    // A track ends either through the error signal or through processed, never both. For example,
    // "all below 0.75" gives 0 errors and 1 processed.
    QCOMPARE(m_errors.size(), error.isEmpty() ? 0 : 1);
    QCOMPARE(m_processed.size(), error.isEmpty() ? 1 : 0);
    if (!error.isEmpty()) {
        QVERIFY2(m_errors.first().second.contains(error), qPrintable(m_errors.first().second));
        // What the results page shows is what went wrong.
        QCOMPARE(track->statusMessage(), m_errors.first().second);
    } else {
        QCOMPARE(track->statusMessage(), message);
    }
    const int asked = m_standIn->lookupCount();
    QVERIFY(asked > 0);
    std::unique_ptr<Track> again = makeTrack(fingerprint, 99);
    QVERIFY(identify({again.get()}));
    QCOMPARE(again->status(), status);
    // An uncached outcome repeats every request, retries included. If the server error took 3
    // requests the first time, the total becomes 6.
    QCOMPARE(m_standIn->lookupCount(), cached ? asked : 2 * asked);
}

void TestAcoustIDQueue::deadServiceEndsRemainingLookups_data()
{
    // requests is how many lookup requests the server should log. ended is how many of the six
    // tracks end with the "stopped answering" reason, always the last ones enqueued.
    QTest::addColumn<QList<LoopbackServer::Answer>>("answers");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("ended");
    // The client's read time-out in ms: short for the shapes that wait it out every time.
    QTest::addColumn<int>("readTimeout");
    // A 503 answer whose Retry-After header takes the given value.
    const auto busy = [](const QByteArray &retryAfter) {
        return LoopbackServer::Answer::text(503, "busy").withHeader("Retry-After", retryAfter);
    };
    LoopbackServer::Answer interim = LoopbackServer::Answer::text(200, "{}");
    // Per the row name, an answer that keeps sending 100 Continue and never reaches a final
    // status.
    interim.interimAnswers = -1;
    LoopbackServer::Answer lines = LoopbackServer::Answer::text(200, "{}");
    // An answer whose head never ends, sent at full speed.
    lines.endlessHead = true;
    // Three lookups fail (each after its client's retries, if any), the other three are not sent.
    const int usual = Http::defaultReadTimeout();
    // A retry time that is far off or in the distant future gives one request per failed lookup,
    // so the client does not retry. Three failed lookups then stop the rest.
    QTest::newRow("503, retry in the year 9999")
        << QList<LoopbackServer::Answer>{busy("Fri, 31 Dec 9999 23:59:59 GMT")} << 3 << 3 << usual;
    QTest::newRow("503, retry in 3000 s") << QList<LoopbackServer::Answer>{busy("3000")} << 3 << 3 << usual;
    // A Retry-After that cannot be read uses all of the client's attempts for each of the three
    // failing lookups.
    QTest::newRow("503, unreadable retry")
        << QList<LoopbackServer::Answer>{busy("whenever")} << 3 * Http::kMaxAttempts << 3 << usual;
    QTest::newRow("endless 100 Continue") << QList<LoopbackServer::Answer>{interim} << 3 << 3 << usual;
    QTest::newRow("endless header lines") << QList<LoopbackServer::Answer>{lines} << 3 << 3 << usual;
    // A service that never answers costs one lookup's attempts, each waited out, and no more: the
    // other five are not sent. A head that trickles in (a byte every tenth of the time-out) and never
    // ends is no answer either.
    LoopbackServer::Answer silent;
    silent.stall = true;
    LoopbackServer::Answer trickle = LoopbackServer::Answer::text(200, "{}");
    trickle.endlessHead = true;
    // One head byte every 200 ms, a tenth of the 2000 ms read time-out, so no single gap runs into
    // the time-out.
    trickle.headByteIntervalMs = 200;
    // Only one lookup is sent, with all its attempts, and the other five end unsent. The 2000 ms
    // read time-out keeps each waited-out attempt short.
    QTest::newRow("never answers") << QList<LoopbackServer::Answer>{silent} << Http::kMaxAttempts << 5
                                   << 2000;
    QTest::newRow("trickles its head")
        << QList<LoopbackServer::Answer>{trickle} << Http::kMaxAttempts << 5 << 2000;
    // Failures that are not in a row never stop the lookups.
    QList<LoopbackServer::Answer> recovering;
    // Enough 503s for two lookups to use all their attempts. The ok answer that follows serves the
    // remaining four lookups, one request each, which gives 2 * kMaxAttempts + 4 requests.
    for (int i = 0; i < 2 * Http::kMaxAttempts; ++i) {
        recovering << busy("whenever");
    }
    recovering << LoopbackServer::Answer::text(200, R"({"status": "ok", "results": []})", "application/json");
    QTest::newRow("two failures, then answers") << recovering << 2 * Http::kMaxAttempts + 4 << 0 << usual;
}

// A service that stopped answering costs a few lookups, not each lookup's retries for the rest of
// the run: the remaining ones end at once, the reason logged once and shown on every track.
void TestAcoustIDQueue::deadServiceEndsRemainingLookups()
{
    QFETCH(QList<LoopbackServer::Answer>, answers);
    QFETCH(int, requests);
    QFETCH(int, ended);
    QFETCH(int, readTimeout);
    LoopbackServer &server = m_standIn->server();
    // Replaces the fixture handler for this path with the row's list of answers.
    server.setRoute(QStringLiteral("/v2/lookup"), answers);
    Http::instance()->setReadTimeout(readTimeout);
    // Runs on every exit, including a failed QCOMPARE, so that the later tests get the usual
    // time-out and the fixture answers back.
    const auto restore = qScopeGuard([&server] {
        Http::instance()->setReadTimeout(Http::defaultReadTimeout());
        server.setHandler(QStringLiteral("/v2/lookup"), [](const LoopbackServer::Request &request) {
            return AcoustIdStandIn::answer(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES), request);
        });
    });
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<Track *> pointers;
    for (int i = 0; i < 6; ++i) {
        // The data tag and the index give each row and each track a fingerprint of its own. For
        // example, "dead-never answers-0".
        tracks.push_back(
            makeTrack(QStringLiteral("dead-%1-%2").arg(QLatin1String(QTest::currentDataTag())).arg(i), 99));
        pointers.push_back(tracks.back().get());
    }
    QVERIFY(identify(pointers));
    // Logged by the server's thread, which may lag behind the client's end of the exchange.
    server.waitForRequests(requests, 5000, QStringLiteral("/v2/lookup"));
    // With a short read time-out, an attempt can end before the server has read it, so only a
    // range from 1 to requests is certain.
    if (readTimeout < Http::defaultReadTimeout()) {
        // Every attempt was waited out: on a loaded machine one may end before the server's thread
        // has read it at all.
        const int logged = m_standIn->lookupCount();
        QVERIFY2(logged >= 1 && logged <= requests, qPrintable(QString::number(logged)));
    } else {
        QCOMPARE(m_standIn->lookupCount(), requests);
    }
    const QString reason = QStringLiteral("AcoustID stopped answering; the remaining lookups were not sent");
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(tracks[size_t(i)]->status(), int(TrackStatus::CannotFix));
        // For example, with ended = 3, tracks 3 to 5 carry the reason, while tracks 0 to 2 keep
        // their own failure message.
        if (i >= 6 - ended) {
            QCOMPARE(tracks[size_t(i)]->statusMessage(), reason);
        } else {
            QVERIFY2(tracks[size_t(i)]->statusMessage() != reason,
                     qPrintable(tracks[size_t(i)]->statusMessage()));
        }
    }
    int told = 0;
    for (const auto &error : qAsConst(m_errors)) {
        told += error.second == reason ? 1 : 0;
    }
    // The reason goes out through the error signal once for the whole run, not once per unsent
    // track.
    QCOMPARE(told, ended > 0 ? 1 : 0);
    // Every track the failing service left without an answer counts as unreached for the run's last
    // line, whether its own lookup failed or was not sent; the answered ones do not.
    const int unreached = int(std::count_if(tracks.cbegin(), tracks.cend(), [](const auto &track) {
        return AcoustIDQueue::isUnreached(track.get());
    }));
    // In the recovering row, the two lookups that used all their attempts are unreached and the
    // four answered ones are not, which gives 2.
    QCOMPARE(unreached, ended > 0 ? 6 : 2);
}

// A service that sends its head and then trickles its body is given up as one that never answers:
// one lookup's attempts, each cut at the floor's window, and the other five not sent.
void TestAcoustIDQueue::tricklingServiceGivenUp()
{
    LoopbackServer &server = m_standIn->server();
    LoopbackServer::Answer trickle =
        LoopbackServer::Answer::text(200, fixture(QStringLiteral("rich.json")).toUtf8(), "application/json");
    trickle.chunkSize = 1;
    trickle.chunkIntervalMs = 100;
    server.setRoute(QStringLiteral("/v2/lookup"), trickle);
    // The scope guard below puts kDefaultStallWindow back even if a check fails.
    Http::instance()->setStallWindow(500);
    const auto restore = qScopeGuard([&server] {
        Http::instance()->setStallWindow(Http::kDefaultStallWindow);
        server.setHandler(QStringLiteral("/v2/lookup"), [](const LoopbackServer::Request &request) {
            return AcoustIdStandIn::answer(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES), request);
        });
    });
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<Track *> pointers;
    for (int i = 0; i < 6; ++i) {
        tracks.push_back(makeTrack(QStringLiteral("trickled-%1").arg(i), 99));
        pointers.push_back(tracks.back().get());
    }
    QVERIFY(identify(pointers));
    // Only the first track's lookup is sent, once per attempt. The other five end unsent.
    QCOMPARE(m_standIn->lookupCount(), Http::kMaxAttempts);
    // The first track's own message names the stall. The others carry the stopped-answering
    // reason.
    QVERIFY2(tracks.front()->statusMessage().contains(QLatin1String("(stalled:")),
             qPrintable(tracks.front()->statusMessage()));
    const QString reason = QStringLiteral("AcoustID stopped answering; the remaining lookups were not sent");
    for (size_t i = 1; i < tracks.size(); ++i) {
        QCOMPARE(tracks[i]->statusMessage(), reason);
    }
    for (const auto &track : tracks) {
        QCOMPARE(track->status(), int(TrackStatus::CannotFix));
        // All six count as unreached, the one that was sent as well as the five that were not.
        QVERIFY(AcoustIDQueue::isUnreached(track.get()));
    }
}

// candidates is how many each track gets. rejected says whether the answer fails to read, in which
// case it is requested again for every track.
void TestAcoustIDQueue::sameAnswerInOneQueue_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("candidates");
    QTest::addColumn<bool>("rejected");
    // A re-run meets the same answer for many tracks: each still gets fixes of its own.
    QTest::newRow("good answer") << "rich" << 3 << false;
    // An answer that does not read is rejected for every track, and asked for again each time.
    QTest::newRow("not JSON") << "notjson" << 0 << true;
}

// A first lookup of the fingerprint, then three tracks with the same fingerprint and duration in
// one queue.
void TestAcoustIDQueue::sameAnswerInOneQueue()
{
    QFETCH(QString, fingerprint);
    QFETCH(int, candidates);
    QFETCH(bool, rejected);
    std::unique_ptr<Track> first = makeTrack(fingerprint, 200);
    QVERIFY(identify({first.get()}));
    // The number of requests one track takes with this answer, retries included. The three-track
    // run is compared against it.
    const int askedForOne = m_standIn->lookupCount();
    // Cleared so that the errors and the request count below belong to the three-track run only.
    m_errors.clear();
    m_standIn->server().clearLog();

    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<Track *> pointers;
    for (int i = 0; i < 3; ++i) {
        tracks.push_back(makeTrack(fingerprint, 200));
        pointers.push_back(tracks.back().get());
    }
    QVERIFY(identify(pointers));
    // A good answer is cached by the first run, so no request is made. A rejected one costs each
    // of the three tracks what the first track cost.
    QCOMPARE(m_standIn->lookupCount(), rejected ? 3 * askedForOne : 0);
    QCOMPARE(m_errors.size(), rejected ? 3 : 0);
    for (const auto &track : tracks) {
        QCOMPARE(track->status(), int(rejected ? TrackStatus::CannotFix : TrackStatus::ReadyToFix));
        QCOMPARE(track->candidates().size(), candidates);
        for (int i = 0; i < candidates; ++i) {
            const Fix *fix = track->candidates().at(i);
            // Each track gets Fix objects of its own, owned by it, that match the first track's
            // candidates in order.
            QCOMPARE(fix->track(), track.get());
            QCOMPARE(fix->parent(), track.get());
            QCOMPARE(fix->recordingId(), first->candidates().at(i)->recordingId());
            QCOMPARE(fix->album(), first->candidates().at(i)->album());
            QCOMPARE(fix->weight(), first->candidates().at(i)->weight());
        }
    }
}

void TestAcoustIDQueue::damagedCachedAnswer()
{
    // An entry cut short on disk (a full disk, an older program): read from the cache like any
    // other, it is rejected, dropped, and the service is asked the next time.
    const HttpRequest lookup = AcoustID::instance()->lookupRequest({QStringLiteral("rich"), 201});
    QVERIFY(!lookup.url.isEmpty());
    LocalCache *cache = LocalCache::instance(QStringLiteral("ai"));
    // The entry name the cached client uses for this request: a hash of its cache key.
    const QString entry = LocalCache::hash(CachedHttp::key(lookup));
    cache->insert(entry, QByteArrayLiteral("{\"status\":\"ok\",\"results\":[{\"sc"));
    QVERIFY(cache->isCached(entry));

    std::unique_ptr<Track> track = makeTrack(QStringLiteral("rich"), 201);
    QVERIFY(identify({track.get()}));
    // No request was made: the damaged entry was read from the cache and rejected.
    QCOMPARE(m_standIn->lookupCount(), 0);
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    QVERIFY2(track->statusMessage().startsWith(QLatin1String("AcoustId answer is not valid JSON")),
             qPrintable(track->statusMessage()));
    QCOMPARE(m_errors.size(), 1);
    // A rejected entry is removed, so the next lookup goes to the service.
    QVERIFY(!cache->isCached(entry));

    m_errors.clear();
    std::unique_ptr<Track> again = makeTrack(QStringLiteral("rich"), 201);
    QVERIFY(identify({again.get()}));
    // One request now, and its good answer is cached again under the same entry.
    QCOMPARE(m_standIn->lookupCount(), 1);
    QCOMPARE(again->status(), int(TrackStatus::ReadyToFix));
    QVERIFY(cache->isCached(entry));
}

void TestAcoustIDQueue::refusedAnswersNotKept_data()
{
    // With 0, the body is served with a 200. Otherwise the lookup is redirected with that status
    // to a second server, which serves rich.json.
    QTest::addColumn<int>("redirect");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // The shape of the service's refusals (a bad client key, a bad fingerprint), sent with a 200.
    QTest::newRow("status error with message")
        << 0 << QByteArray(R"({"status": "error", "error": {"code": 4, "message": "invalid API key"}})")
        << "AcoustID answered with an error: invalid API key";
    QTest::newRow("status error without message")
        << 0 << QByteArray(R"({"status": "error"})") << "AcoustID answered with an error";
    // rich.json with its ok status text removed.
    QTest::newRow("no status")
        << 0 << fixture(QStringLiteral("rich.json")).remove(QStringLiteral("\"status\": \"ok\",")).toUtf8()
        << "AcoustID answer has no \"ok\" status";
    // The other origin answers a whole lookup, to a GET as well as to a POST.
    QTest::newRow("302 to another origin") << 302 << QByteArray() << "redirect not followed";
    QTest::newRow("307 to another origin") << 307 << QByteArray() << "redirect not followed";
}

// Only an "ok" answer of the service itself answers a lookup: anything else is an error, logged with
// the service's own message, and kept nowhere, so that the next lookup asks again.
void TestAcoustIDQueue::refusedAnswersNotKept()
{
    QFETCH(int, redirect);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const QByteArray rich = fixture(QStringLiteral("rich.json")).toUtf8();
    // A second loopback server, so that the redirect target is another origin. Its request count
    // shows whether the redirect was followed.
    LoopbackServer elsewhere;
    elsewhere.setRoute(QStringLiteral("/v2/lookup"),
                       LoopbackServer::Answer::text(200, rich, "application/json"));
    LoopbackServer &server = m_standIn->server();
    server.setRoute(QStringLiteral("/v2/lookup"),
                    redirect != 0 ? LoopbackServer::Answer::redirect(
                                        redirect, elsewhere.url(QStringLiteral("/v2/lookup")).toEncoded())
                                  : LoopbackServer::Answer::text(200, body, "application/json"));
    const auto restore = qScopeGuard([&server] {
        server.setHandler(QStringLiteral("/v2/lookup"), [](const LoopbackServer::Request &request) {
            return AcoustIdStandIn::answer(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES), request);
        });
    });
    // A fingerprint per row, so that each row's cache entry is its own.
    const QString fingerprint = QStringLiteral("refused-") + QLatin1String(QTest::currentDataTag());
    const HttpRequest lookup = AcoustID::instance()->lookupRequest({fingerprint, 77});
    const QString entry = LocalCache::hash(CachedHttp::key(lookup));

    std::unique_ptr<Track> track = makeTrack(fingerprint, 77);
    QVERIFY(identify({track.get()}));
    QCOMPARE(m_standIn->lookupCount(), 1);
    // The redirect was not followed: the other server saw no request, although it would answer
    // with a good rich.json.
    QCOMPARE(elsewhere.requestCount(), 0);
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    QVERIFY(track->candidates().isEmpty());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().second.contains(error), qPrintable(m_errors.first().second));
    QCOMPARE(track->statusMessage(), m_errors.first().second);
    // Neither a refusal nor a redirect leaves an entry in the "ai" cache.
    QVERIFY(!LocalCache::instance(QStringLiteral("ai"))->isCached(entry));

    // Nothing was kept: the same lookup against a healthy service is sent and answered.
    server.setRoute(QStringLiteral("/v2/lookup"),
                    LoopbackServer::Answer::text(200, rich, "application/json"));
    m_errors.clear();
    std::unique_ptr<Track> again = makeTrack(fingerprint, 77);
    QVERIFY(identify({again.get()}));
    // The second request reaches the service, which proves nothing was kept from the first.
    QCOMPARE(m_standIn->lookupCount(), 2);
    QCOMPARE(m_errors.size(), 0);
    QCOMPARE(again->status(), int(TrackStatus::ReadyToFix));
}

// An empty fingerprint, or a duration of zero or below, is not sent.
void TestAcoustIDQueue::noFingerprint_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("duration");
    QTest::newRow("no fingerprint") << "" << 100;
    QTest::newRow("no duration") << "rich" << 0;
    QTest::newRow("negative duration") << "rich" << -5;
}

// The track is reported as processed with no request sent.
void TestAcoustIDQueue::noFingerprint()
{
    QFETCH(QString, fingerprint);
    QFETCH(int, duration);
    std::unique_ptr<Track> track = makeTrack(fingerprint, duration);
    QVERIFY(identify({track.get()}));
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    QCOMPARE(track->statusMessage(), QStringLiteral("Cannot create Chromaprint"));
    QCOMPARE(m_processed.size(), 1);
    QCOMPARE(m_standIn->lookupCount(), 0);
}

void TestAcoustIDQueue::unreachableSaysSoPlainly()
{
    // Nothing listens on port 1 of the loopback address: no HTTP answer at all.
    QSettings().setValue(QStringLiteral("acoustIdUrl"), QStringLiteral("http://127.0.0.1:1"));
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("nowhere"), 100);
    QVERIFY(identify({track.get()}));
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    // The status gives a short message, while the error signal carries the technical text.
    QCOMPARE(track->statusMessage(), QStringLiteral("AcoustID could not be reached"));
    // The log keeps the technical text.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().second.contains(QLatin1String("127.0.0.1:1")),
             qPrintable(m_errors.first().second));
}

// With the client key emptied, two tracks are refused without a request. Each track gets its own
// error, but the warning is logged once.
void TestAcoustIDQueue::missingClientKey()
{
    // Sets an empty client key.
    m_standIn->configure(QString());
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("unsent"), 100);
    std::unique_ptr<Track> other = makeTrack(QStringLiteral("unsent too"), 100);
    QVERIFY(identify({track.get(), other.get()}));
    QCOMPARE(m_errors.size(), 2);
    QVERIFY(m_errors.first().second.contains(QLatin1String("AcoustID client key")));
    QCOMPARE(s_warnings.filter(QStringLiteral("AcoustID client key")).size(), 1);
    QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    QCOMPARE(track->statusMessage(), m_errors.first().second);
    QCOMPARE(m_standIn->lookupCount(), 0);
}

// The answer is delayed by 300 ms, and the track is deleted after its request has arrived but
// before the answer comes.
void TestAcoustIDQueue::trackDeletedWhileAsked()
{
    m_standIn->server().setRoute(QStringLiteral("/v2/lookup"), [] {
        LoopbackServer::Answer slow =
            LoopbackServer::Answer::text(200, fixture(QStringLiteral("rich.json")).toUtf8());
        slow.headerDelayMs = 300;
        return slow;
    }());
    // A queue of its own, not identify, because the track is gone before any answer and identify
    // would wait on it.
    AcoustIDQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    auto track = makeTrack(QStringLiteral("deleted"), 100);
    queue.enqueue(track.get());
    // The request must reach the server before the track is deleted.
    QVERIFY(m_standIn->server().waitForRequests(1, 10000, QStringLiteral("/v2/lookup")));
    track.reset();
    // 800 ms is well past the 300 ms delay, so the answer has arrived by the checks below.
    QTest::qWait(800);
    // An answer for a deleted track emits neither processed nor error.
    QCOMPARE(processed.count(), 0);
    QCOMPARE(errors.count(), 0);
    // The route is removed and the local service is replaced by a new one, configured again for
    // the later tests.
    m_standIn->server().removeRoute(QStringLiteral("/v2/lookup"));
    m_standIn = std::make_unique<AcoustIdStandIn>(QStringLiteral(CORVALEN_ACOUSTID_FIXTURES));
    m_standIn->configure();
}

// fixes is how many candidates the reader returns, and valid means no error text is given. Every
// row reads the answer directly, with no request.
void TestAcoustIDQueue::hostileAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("fixes");
    QTest::addColumn<bool>("valid");
    // The start of a group with id g9 and an open releases array. The rows close it with their own
    // brackets.
    const QByteArray group = R"({"id": ")" + mbid('g', 9).toUtf8() + R"(", "releases": [)";
    QTest::newRow("empty object") << QByteArray("{}") << 0 << true;
    QTest::newRow("top-level array") << QByteArray(R"([{"results": []}])") << 0 << false;
    QTest::newRow("results not an array") << QByteArray(R"({"results": {"score": 1}})") << 0 << true;
    QTest::newRow("results of numbers") << QByteArray(R"({"results": [1, "x", null, true]})") << 0 << true;
    QTest::newRow("recordings wrong type")
        << QByteArray(R"({"results": [{"score": 1, "recordings": "x"}]})") << 0 << true;
    QTest::newRow("score as text")
        << QByteArray(R"({"results": [{"score": "1", "recordings": [{"releasegroups": [)" + group +
                      "]}]}]}]}")
        << 0 << true;
    // A number beyond double is no JSON to the parser.
    QTest::newRow("score NaN-like")
        << QByteArray(R"({"results": [{"score": 1e999, "recordings": [{"releasegroups": [)" + group +
                      "]}]}]}]}")
        << 0 << false;
    // Wrong types and out-of-range numbers still give one candidate, with every number read as 0.
    // The recording id, a number here, gives an empty id.
    QTest::newRow("numbers beyond int")
        << QByteArray(
               R"({"results": [{"score": 1, "recordings": [{"id": 5, "title": [], "releasegroups": [)" +
               group + R"({"id": ")" + mbid('e', 9).toUtf8() +
               R"(", "track_count": 1e300, "medium_count": -9e18, "date": {"year": 2.5, "month": "5"},
                          "mediums": [{"position": 4294967297, "tracks": [{"position": -1e20, "artists": [{"name": 7}]}]}]}]}]}]}]})")
        << 1 << true;
    // Neither the "../x" recording id, the group id that ends in '/', nor the empty group id gives
    // a candidate.
    QTest::newRow("ids shaped like paths")
        << QByteArray(R"({"results": [{"score": 1, "recordings": [{"id": "../x", "releasegroups": [
              {"id": "a9000000-0000-4000-8000-00000000000/", "releases": []},
              {"id": "", "releases": []}]}]}]})")
        << 0 << true;
    // 100000 opening brackets, which the parser rejects.
    QTest::newRow("deep nesting") << QByteArray(R"({"results": )") + QByteArray(100000, '[') << 0 << false;
    QTest::newRow("truncated") << QByteArray(R"({"results": [{"score": 1, "recordings": [)") << 0 << false;
    // The explicit size of 14 keeps the leading NUL byte and everything after it.
    QTest::newRow("binary") << QByteArray("\0\xff\xfe{\"results\"", 14) << 0 << false;
}

// When no candidate comes out, the release count must stay unchanged, so a rejected or empty
// answer interns no release.
void TestAcoustIDQueue::hostileAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, fixes);
    QFETCH(bool, valid);
    // Counted before reading, so that the no-candidate rows can check that no release was
    // interned.
    const int releases = Release::count();
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    QString errorText;
    QCOMPARE(readAcoustIdAnswer(track.get(), answer, &errorText), fixes);
    QCOMPARE(errorText.isEmpty(), valid);
    QCOMPARE(track->candidates().size(), fixes);
    if (fixes > 0) {
        Release *release = Album::find(mbid('g', 9))->releases().value(mbid('e', 9));
        QVERIFY(release);
        QCOMPARE(release->trackCount(), 0);
        QCOMPARE(release->diskCount(), 0);
        QCOMPARE(release->year(), 0);
        QCOMPARE(release->month(), 0);
        QCOMPARE(track->candidates().first()->recordingId(), QString());
    } else {
        QCOMPARE(Release::count(), releases);
    }
}

namespace {

// One result, one recording, one group and one release whose media hold the recording.
QByteArray answerWith(const QByteArray &trackArtists, const QByteArray &mediums,
                      const QByteArray &title = "Song")
{
    // Without mediums, the default is one medium at position 1 with 9 tracks, holding the
    // recording at track 2 with the given artists. A non-empty mediums replaces that whole array.
    const QByteArray media =
        mediums.isEmpty()
            ? QByteArray(R"([{"position": 1, "track_count": 9, "tracks": [{"position": 2, "artists": )" +
                         trackArtists + "}]}]")
            : mediums;
    // The recording credits "Recording Artist", which is used when the track artists are empty.
    // Group g50 holds release e50 with 30 tracks on 2 media.
    return R"({"results": [{"score": 1, "recordings": [{"id": ")" + mbid('r', 50).toUtf8() +
           R"(", "title": ")" + title +
           R"(", "artists": [{"name": "Recording Artist"}], "releasegroups": [{"id": ")" +
           mbid('g', 50).toUtf8() + R"(", "releases": [{"id": ")" + mbid('e', 50).toUtf8() +
           R"(", "track_count": 30, "medium_count": 2, "mediums": )" + media + "}]}]}]}]}";
}

} // namespace

// The credit is each name followed by its join phrase. The last name has none, as in "A, B & C".
void TestAcoustIDQueue::trackCredit_data()
{
    QTest::addColumn<QByteArray>("artists");
    QTest::addColumn<QString>("credit");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("heart") << QByteArray(R"([{"name": "m-flo", "joinphrase": "♥"}, {"name": "BoA"}])")
                           << QStringLiteral("m-flo♥BoA") << QStringList{"m-flo", "BoA"};
    QTest::newRow("feat") << QByteArray(R"([{"name": "A", "joinphrase": " feat. "}, {"name": "B"}])")
                          << QStringLiteral("A feat. B") << QStringList{"A", "B"};
    QTest::newRow("three") << QByteArray(
                                  R"([{"name": "A", "joinphrase": ", "}, {"name": "B", "joinphrase": " & "},
                                           {"name": "C"}])")
                           << QStringLiteral("A, B & C") << QStringList{"A", "B", "C"};
    QTest::newRow("one") << QByteArray(R"([{"name": "Solo"}])") << QStringLiteral("Solo")
                         << QStringList{"Solo"};
    // No track artists: the recording's credit.
    QTest::newRow("none") << QByteArray("[]") << QStringLiteral("Recording Artist")
                          << QStringList{"Recording Artist"};
    // Each name within the bound of one value, all of them far beyond it: the credit is bounded
    // as one value, ending with the last name that fits.
    QByteArray many = "[";
    QStringList fitting;
    for (int i = 0; i < 150; ++i) {
        const QByteArray name = QByteArray::number(i) + QByteArray(30000, 'n');
        many += (i ? ", " : "") + QByteArray(R"({"name": ")") + name + R"(", "joinphrase": " & "})";
        if (i < 2) {
            fitting << QString::fromLatin1(name);
        }
    }
    many += "]";
    QTest::newRow("150 long names") << many << fitting.join(QStringLiteral(" & ")) << fitting;
}

// Each row is read through answerWith with the default media, and gives exactly one candidate.
void TestAcoustIDQueue::trackCredit()
{
    QFETCH(QByteArray, artists);
    QFETCH(QString, credit);
    QFETCH(QStringList, names);
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    QCOMPARE(readAcoustIdAnswer(track.get(), answerWith(artists, QByteArray())), 1);
    const Fix *fix = track->candidates().first();
    QCOMPARE(fix->artistString(), credit);
    // The list stays for the sort names.
    QStringList listed;
    // The artist list must match the names that made it into the credit, in order.
    for (const Artist *artist : fix->artists()) {
        listed << artist->name();
    }
    QCOMPARE(listed, names);
}

// The answer lists media 7 and 13, with the recording at tracks 10 and 16 on media of 16 and 14
// tracks. A file disc that matches neither, or no disc (0), falls to the last one listed, 13.
void TestAcoustIDQueue::fileDisc_data()
{
    QTest::addColumn<int>("fileDisc");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("mediumTracks");
    QTest::newRow("disc 7 of a box") << 7 << 7 << 10 << 16;
    QTest::newRow("disc 13") << 13 << 13 << 16 << 14;
    // A disc the recording does not stand on: the last medium listed.
    QTest::newRow("disc 2") << 2 << 13 << 16 << 14;
    QTest::newRow("no disc") << 0 << 13 << 16 << 14;
}

void TestAcoustIDQueue::fileDisc()
{
    QFETCH(int, fileDisc);
    QFETCH(int, medium);
    QFETCH(int, position);
    QFETCH(int, mediumTracks);
    const QByteArray media =
        R"([{"position": 7, "track_count": 16, "format": "CD", "tracks": [{"position": 10, "artists": []}]},
            {"position": 13, "track_count": 14, "format": "CD", "tracks": [{"position": 16, "artists": []}]}])";
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    // The disc number comes from the file's tags, which decide the medium chosen.
    track->tags()->setDiskNumber(fileDisc);
    QCOMPARE(readAcoustIdAnswer(track.get(), answerWith(QByteArray(), media)), 1);
    const Release *release = Album::find(mbid('g', 50))->releases().value(mbid('e', 50));
    QVERIFY(release);
    const ReleaseTrack *releaseTrack = release->track(mbid('r', 50));
    QVERIFY(releaseTrack);
    QCOMPARE(releaseTrack->mediumPosition(), medium);
    QCOMPARE(releaseTrack->trackPosition(), position);
    QCOMPARE(releaseTrack->mediumTrackCount(), mediumTracks);
}

void TestAcoustIDQueue::controlCharacters()
{
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    const QByteArray answer =
        answerWith(R"([{"name": "Es\u001b[31mc", "joinphrase": "\u0000 & "}, {"name": "\u200fعربي"}])",
                   QByteArray(), R"(Ti\u0001tle\u0000 cut\u0085here)");
    QCOMPARE(readAcoustIdAnswer(track.get(), answer), 1);
    const Fix *fix = track->candidates().first();
    QCOMPARE(fix->title(), QStringLiteral("Title cut here"));
    // The directional mark stays.
    QCOMPARE(fix->artistString(), QStringLiteral("Es[31mc & \u200f\u0639\u0631\u0628\u064a"));
    QCOMPARE(fix->artists().first()->name(), QStringLiteral("Es[31mc"));
}

void TestAcoustIDQueue::unwritableCharacters()
{
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    const QByteArray answer =
        answerWith(R"([{"name": "Half\ud800", "joinphrase": "\uffff & "}, {"name": "B"}])", QByteArray(),
                   R"(\udc00Ti\ufffetle\ud83c\udfb5)");
    QCOMPARE(readAcoustIdAnswer(track.get(), answer), 1);
    const Fix *fix = track->candidates().first();
    QCOMPARE(fix->title(), QStringLiteral("\uFFFDTitle\U0001F3B5"));
    QCOMPARE(fix->artistString(), QStringLiteral("Half\uFFFD & B"));
    QCOMPARE(fix->artists().first()->name(), QStringLiteral("Half\uFFFD"));
}

// Values outside the accepted range read as 0, and so do missing ones. Counts and positions are
// kept up to 999, years from 1000 to 9999, and months and days only within 1 to 12 and 1 to 31.
void TestAcoustIDQueue::numbersBounded_data()
{
    QTest::addColumn<QByteArray>("release");
    QTest::addColumn<QByteArray>("medium");
    QTest::addColumn<QList<int>>("read");
    // Read as: release track count, disc count, year, month, day; medium position, its track count,
    // track position.
    const QByteArray plainMedium = R"("position": 1, "track_count": 9, "tracks": [{"position": 2}])";
    QTest::newRow("plain") << QByteArray(R"("track_count": 12, "medium_count": 2,
                                            "date": {"year": 1999, "month": 12, "day": 31})")
                           << plainMedium << QList<int>{12, 2, 1999, 12, 31, 1, 9, 2};
    QTest::newRow("largest") << QByteArray(R"("track_count": 999, "medium_count": 999,
                                              "date": {"year": 9999, "month": 1, "day": 1})")
                             << QByteArray(
                                    R"("position": 999, "track_count": 999, "tracks": [{"position": 999}])")
                             << QList<int>{999, 999, 9999, 1, 1, 999, 999, 999};
    QTest::newRow("int max") << QByteArray(R"("track_count": 2147483647, "medium_count": 2147483647,
                                              "date": {"year": 2147483647, "month": 2147483647,
                                                       "day": 2147483647})")
                             << QByteArray(R"("position": 2147483647, "track_count": 2147483647,
                                              "tracks": [{"position": 2147483647}])")
                             << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("just beyond") << QByteArray(R"("track_count": 1000, "medium_count": 1000,
                                                  "date": {"year": 10000, "month": 13, "day": 32})")
                                 << QByteArray(R"("position": 1000, "track_count": 1000,
                                                  "tracks": [{"position": 1000}])")
                                 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("too early or negative")
        << QByteArray(
               R"("track_count": -1, "medium_count": -5, "date": {"year": 999, "month": 0, "day": -1})")
        << QByteArray(R"("position": -1, "track_count": -9, "tracks": [{"position": -2}])")
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    // A pregap stands at position 0.
    QTest::newRow("pregap") << QByteArray(R"("date": {"year": 1000})")
                            << QByteArray(R"("position": 1, "tracks": [{"position": 0}])")
                            << QList<int>{0, 0, 1000, 0, 0, 1, 0, 0};
}

// The answer is built from the row's release and medium fields. All eight numbers must read as
// listed, with no error text.
void TestAcoustIDQueue::numbersBounded()
{
    QFETCH(QByteArray, release);
    QFETCH(QByteArray, medium);
    QFETCH(QList<int>, read);
    // Ids of its own for each row: releases are kept by id.
    static int s_row = 60;
    const int n = ++s_row;
    const QByteArray answer = R"({"results": [{"score": 1, "recordings": [{"id": ")" + mbid('r', n).toUtf8() +
                              R"(", "title": "Song", "releasegroups": [{"id": ")" + mbid('g', n).toUtf8() +
                              R"(", "releases": [{"id": ")" + mbid('e', n).toUtf8() + R"(", )" + release +
                              R"(, "mediums": [{)" + medium + "}]}]}]}]}]}";
    std::unique_ptr<Track> track = makeTrack(QStringLiteral("x"), 1);
    QString errorText;
    // Numbers out of bounds are not an error of the answer: the candidate is still made and the
    // error text stays empty.
    QCOMPARE(readAcoustIdAnswer(track.get(), answer, &errorText), 1);
    QCOMPARE(errorText, QString());
    const Release *found = Album::find(mbid('g', n))->releases().value(mbid('e', n));
    QVERIFY(found);
    const ReleaseTrack *releaseTrack = found->track(mbid('r', n));
    QVERIFY(releaseTrack);
    const QList<int> actual{found->trackCount(),
                            found->diskCount(),
                            found->year(),
                            found->month(),
                            found->day(),
                            releaseTrack->mediumPosition(),
                            releaseTrack->mediumTrackCount(),
                            releaseTrack->trackPosition()};
    QCOMPARE(actual, read);
}

// The check counts a 400 to a bare lookup as a live service; 200 and 404 count as down.
void TestAcoustIDQueue::check_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("up");
    QTest::newRow("400 is up") << 400 << true;
    QTest::newRow("200 is down") << 200 << false;
    QTest::newRow("404 is down") << 404 << false;
}

// Points the client at a fresh loopback server, then checks that one check sends a single GET to
// "/v2/lookup" and reports the row's result.
void TestAcoustIDQueue::check()
{
    QFETCH(int, status);
    QFETCH(bool, up);
    LoopbackServer service;
    service.setRoute(QStringLiteral("/v2/lookup"), LoopbackServer::Answer::text(status, "{}"));
    QSettings().setValue(QStringLiteral("acoustIdUrl"), service.url(QStringLiteral("")).toString());
    AcoustID *client = AcoustID::instance();
    QCOMPARE(client->objectName(), QStringLiteral("AcoustID"));
    // instance returns the same object on each call.
    QCOMPARE(AcoustID::instance(), client);
    QSignalSpy checked(client, &WebService::checked);
    client->check();
    QVERIFY(checked.wait(10000));
    // The first argument of the checked signal is whether the service is up.
    QCOMPARE(checked.first().first().toBool(), up);
    QCOMPARE(service.requestCount(), 1);
    QCOMPARE(service.requests().first().method, QByteArray("GET"));
    QCOMPARE(service.requests().first().target, QByteArray("/v2/lookup"));
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAcoustIDQueue)
#include "tst_acoustidqueue.moc"
