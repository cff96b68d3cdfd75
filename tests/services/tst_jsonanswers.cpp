/*
 * Checks that the AcoustID reader and the Discogs genre reader refuse the same JSON answers: those
 * nested beyond 64 levels, and those that repeat a member name where an earlier array or object
 * would be dropped. The readers test calls both readers directly on each row. The statuses test
 * writes the answer to a temporary directory, serves it through ServiceStandIn, and then runs an
 * AcoustIDQueue and a DiscogsAlbumQueue over it, checking the track's status, the error signals
 * and the album's genres. Registered albums, releases and artists are deleted once all tests are
 * done.
 */
#include "services/acoustidanswer.h"
#include "services/acoustidqueue.h"
#include "services/discogsalbumqueue.h"
#include "services/discogsgenres.h"

#include "http/http.h"
#include "model/album.h"
#include "model/artist.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/itempointers.h"

#include "filebytes.h"
#include "servicestandin.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A search answer whose first hit has a genre, with a member nested to the given depth in all
// (the answer's own object counts as the first level). Its "ok" status makes it an answer to an
// AcoustID lookup as well.
QByteArray nestedAnswer(int depth)
{
    // The answer's object, the "results" array and the hit object take three levels, so depth 64
    // gives 61 opening and 61 closing brackets; callers pass 3 or more so the count is not
    // negative.
    const int arrays = depth - 3;
    return R"({"status": "ok", "results": [{"genre": ["Rock"], "deep": )" + QByteArray(arrays, '[') +
           QByteArray(arrays, ']') + "}]}";
}

// A search answer with a genre, whose first hit also carries the given members.
QByteArray answerWithMembers(const QByteArray &members)
{
    // The members are pasted in after the "genre" member, so they must start with a member name
    // and must not end with a comma.
    return R"({"status": "ok", "results": [{"genre": ["Rock"], )" + members + "}]}";
}

} // namespace

class TestJsonAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readers_data();
    void readers();
    void statuses_data();
    void statuses();
};

void TestJsonAnswers::initTestCase()
{
    registerItemPointerTypes();
    // Shortens the wait between retried requests for the queue runs in statuses.
    Http::instance()->setRetryDelay(10);
}

void TestJsonAnswers::cleanupTestCase()
{
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
}

void TestJsonAnswers::readers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("read");
    // Real answers nest 15 levels at most; a hostile server's nesting is refused long before Qt's
    // recursive parser runs deep.
    QTest::newRow("64 levels") << nestedAnswer(64) << true;
    QTest::newRow("65 levels") << nestedAnswer(65) << false;
    // Brackets inside a string value are text and add no nesting.
    QTest::newRow("brackets in a text")
        << answerWithMembers(R"("t": ")" + QByteArray(100, '[') + "\"") << true;
    // The escaped quote does not end the string, so the braces after it are still inside the text.
    QTest::newRow("brackets after an escaped quote")
        << answerWithMembers(R"("t": "\")" + QByteArray(100, '{') + "\"") << true;
    // Here the string holds one escaped backslash and ends at the next quote, so the 70 arrays
    // after it count as nesting and exceed the bound.
    QTest::newRow("nesting after an escaped backslash")
        << answerWithMembers(R"("t": "\\", "deep": )" + QByteArray(70, '[') + QByteArray(70, ']')) << false;
    // Qt keeps the last value of a repeated member and would lose an earlier array or object.
    QTest::newRow("repeated member, array first") << answerWithMembers(R"("a": [1], "a": 2)") << false;
    QTest::newRow("repeated member, object first")
        << answerWithMembers(R"("a": {"b": 1}, "a": [2])") << false;
    QTest::newRow("repeated member, third time") << answerWithMembers(R"("a": 1, "a": [2], "a": 3)") << false;
    QTest::newRow("repeated member, escaped name")
        << answerWithMembers(R"("a": [1], "b": 0, "\u0061": 2)") << false;
    QTest::newRow("repeated member, non-ASCII name")
        << answerWithMembers("\"\xc3\xa9\": [1], \"\\u00e9\": 2") << false;
    QTest::newRow("repeated member, top level")
        << QByteArray(R"({"results": [], "results": [{"genre": ["Rock"]}]})") << false;
    // A repeat is let through when only plain values come before the last one, because losing them
    // loses no array or object.
    QTest::newRow("repeated plain value") << answerWithMembers(R"("a": 1, "a": "two")") << true;
    QTest::newRow("repeated member, array last") << answerWithMembers(R"("a": 1, "a": [2])") << true;
    // Names are only compared within one object, so equal names in sibling or nested objects pass.
    QTest::newRow("same name in two objects")
        << answerWithMembers(R"("x": [{"a": [1]}, {"a": [2]}])") << true;
    QTest::newRow("same name one level down") << answerWithMembers(R"("a": {"a": [1]})") << true;
    // The escaped quote makes the first name differ, and "A" differs from "a" because names are
    // compared case-sensitively.
    QTest::newRow("names that differ") << answerWithMembers(R"("a\"": [1], "a": 2, "A": [3])") << true;
    QTest::newRow("broken escape in a name") << answerWithMembers(R"("a": [1], "\u12": [2])") << false;
    // Strings inside an array are values, not member names, so "a" twice there is no repeat.
    QTest::newRow("array values are no names") << answerWithMembers(R"("x": ["a", [1], "a", [2]])") << true;
}

// Both JSON readers refuse the same answers, and read the others as before.
void TestJsonAnswers::readers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, read);
    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    QString errorText;
    // The return value is 0 for every row, so only the error text tells an accepted answer from a
    // refused one.
    QCOMPARE(readAcoustIdAnswer(track.get(), answer, &errorText), 0);
    QVERIFY2(errorText.isEmpty() == read, qPrintable(errorText));
    bool wellFormed = false;
    // wellFormed is set by discogsGenres and must match read; an accepted answer also yields its
    // first hit's "Rock".
    const QStringList genres = discogsGenres(answer, &wellFormed);
    QCOMPARE(wellFormed, read);
    QCOMPARE(genres, read ? QStringList{QStringLiteral("Rock")} : QStringList());
}

void TestJsonAnswers::statuses_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("read");
    QTest::newRow("deep nesting") << nestedAnswer(200) << false;
    QTest::newRow("repeated member") << answerWithMembers(R"("a": [1], "a": 2)") << false;
    QTest::newRow("within the bound") << nestedAnswer(40) << true;
}

// What a track and an album show when the service sends such an answer over HTTP.
void TestJsonAnswers::statuses()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, read);
    QTemporaryDir fixtures;
    QVERIFY(fixtures.isValid());
    // The data tag, with spaces turned to hyphens, becomes the fingerprint and the fixture file
    // name, so "deep nesting" becomes "deep-nesting".
    const QString fingerprint =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(writeFile(fixtures.filePath(QStringLiteral("acoustid/%1.json").arg(fingerprint)), answer));
    QVERIFY(writeFile(fixtures.filePath(QStringLiteral("discogs/Artist/%1.json").arg(fingerprint)), answer));
    ServiceStandIn standIn(fixtures.path());
    QVERIFY(standIn.isListening());
    standIn.configure();

    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    track->setFingerprint(fingerprint);
    track->setDuration(200);
    {
        AcoustIDQueue queue;
        QSignalSpy errors(&queue, &Queue::error);
        QSignalSpy finished(&queue, &Queue::finished);
        queue.enqueue(track.get());
        // Enqueueing is only disabled once the track has a status, and finished may already have
        // fired by then, hence the count check before waiting on it.
        QTRY_VERIFY_WITH_TIMEOUT(track->status() != int(TrackStatus::Unknown), 30000);
        queue.disableEnqueueing();
        QVERIFY(finished.count() == 1 || finished.wait(10000));
        // Both outcomes end in CannotFix; only the message and the error signal tell a read answer
        // from a refused one.
        QCOMPARE(track->status(), int(TrackStatus::CannotFix));
        QCOMPARE(errors.count(), read ? 0 : 1);
        if (read) {
            QCOMPARE(track->statusMessage(), QStringLiteral("AcoustId has no good matches"));
        } else {
            QVERIFY2(track->statusMessage().startsWith(QStringLiteral("AcoustId answer is not valid JSON: ")),
                     qPrintable(track->statusMessage()));
            // The error signal's second argument carries the same text as the track's status
            // message.
            QCOMPARE(errors.first().at(1).toString(), track->statusMessage());
        }
    }
    // A refused answer is not asked for again: the service sees one lookup in both rows.
    QCOMPARE(standIn.lookupCount(), 1);

    Album *album = Album::create(fingerprint);
    // The artist "Artist" and the fingerprint as title match the discogs/Artist/<fingerprint>.json
    // file the answer was written to.
    album->setArtists({}, QStringLiteral("Artist"));
    album->setTitle(fingerprint);
    {
        DiscogsAlbumQueue queue;
        QSignalSpy processed(&queue, &Queue::processed);
        QSignalSpy errors(&queue, &Queue::error);
        QSignalSpy finished(&queue, &Queue::finished);
        queue.enqueue(album);
        queue.disableEnqueueing();
        QVERIFY(finished.wait(30000));
        // A refused answer leaves the album unprocessed, with one error and, checked after the
        // queue is gone, no genres.
        QCOMPARE(processed.count(), read ? 1 : 0);
        QCOMPARE(errors.count(), read ? 0 : 1);
        if (!read) {
            QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Discogs answer is not valid JSON"));
        }
    }
    QCOMPARE(album->genres(), read ? QStringList{QStringLiteral("Rock")} : QStringList());
}

QTEST_GUILESS_MAIN(TestJsonAnswers)
#include "tst_jsonanswers.moc"
