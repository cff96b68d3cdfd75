/*
 * Tests ReleaseLookupQueue::readRelease directly on saved real answers, the written two-disc
 * fixture and hand-built XML, with no network involved. readRelease fills a Release, returns
 * whether the answer was accepted, and can report an error text. Tests check track counts, titles,
 * positions, composers and the Artist registry. Refused input must leave no tracks and no artists,
 * and cleanup empties the registry after every test so Artist::count() starts at 0. The last two
 * tests drive the free functions readPath and readPathAndInvoke, which walk a slash-separated
 * element path from the current position of a QXmlStreamReader and must return it to the level
 * where they started if the path is not found.
 */
#include "services/releaselookupqueue.h"

#include "model/artist.h"
#include "model/release.h"
#include "model/releasetrack.h"

#include "fixtures.h"

#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

// QTest runs the slots in this order, calling cleanup after each one.
class TestReleaseReader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void writtenRelease_data();
    void writtenRelease();
    void composerSortNames();
    void realAnswers_data();
    void realAnswers();
    void malformed_data();
    void malformed();
    void nullRelease();
    void askedRelease_data();
    void askedRelease();
    void largeAnswers_data();
    void largeAnswers();
    void pathFunctions_data();
    void pathFunctions();
    void pathAndInvoke();
};

namespace {

// Maps composers to their names in list order, so they can be compared with a QStringList.
QStringList names(const QList<Artist *> &artists)
{
    QStringList result;
    for (const Artist *artist : artists) {
        result << artist->name();
    }
    return result;
}

// Builds a minimal accepted answer with one medium and one track. Both position elements hold the
// given text, and the recording id is "rec".
QByteArray trackXml(const QByteArray &position)
{
    return "<metadata><release id=\"x\"><medium-list><medium><position>" + position +
           "</position><track-list><track><position>" + position +
           "</position><recording id=\"rec\"><title>T</title></recording></track></track-list></medium>"
           "</medium-list></release></metadata>";
}

} // namespace

void TestReleaseReader::cleanup()
{
    // Emptying the registry after every test lets malformed and nullRelease assert that
    // Artist::count() is 0.
    Artist::deleteAll();
}

// release.track is looked up here by recording id, and by title in composerSortNames and
// releaseLookup. The composers column is compared in order.
void TestReleaseReader::writtenRelease_data()
{
    QTest::addColumn<QString>("recordingId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("trackPosition");
    QTest::addColumn<int>("mediumPosition");
    QTest::addColumn<QStringList>("composers");
    // Two performed works with one composer each; the recording-level artist
    // list and the lyricist are not composers of the work.
    QTest::newRow("disc 1 track 1") << "r0000000-0000-4000-8000-000000000001"
                                    << "Song One" << 1 << 1 << QStringList{"Clara Composer", "Bert Bauer"};
    // A composer relation straight under the recording and a medley are not
    // performances of a work.
    QTest::newRow("disc 1 track 2") << "r0000000-0000-4000-8000-000000000002"
                                    << "Song Two" << 2 << 1 << QStringList();
    // This track is the first on disc 2, so its track position is 1 and its medium position is 2.
    QTest::newRow("disc 2 track 1") << "r0000000-0000-4000-8000-000000000003"
                                    << "Song Three" << 1 << 2 << QStringList{"Clara Composer"};
}

void TestReleaseReader::writtenRelease()
{
    QFETCH(QString, recordingId);
    QFETCH(QString, title);
    QFETCH(int, trackPosition);
    QFETCH(int, mediumPosition);
    QFETCH(QStringList, composers);
    Release release;
    // The two-disc fixture holds 3 distinct tracks over two media.
    ReleaseLookupQueue::readRelease(serviceFixture(QStringLiteral("mb-release-two-discs.xml")), &release);
    QCOMPARE(release.distinctTrackCount(), 3);
    const ReleaseTrack *track = release.track(recordingId);
    QVERIFY(track);
    QCOMPARE(track->title(), title);
    QCOMPARE(track->releaseId(), QStringLiteral("11111111-2222-4333-8444-555555555555"));
    QCOMPARE(track->trackPosition(), trackPosition);
    QCOMPARE(track->mediumPosition(), mediumPosition);
    QCOMPARE(names(track->composers()), composers);
    QVERIFY(!release.track(QStringLiteral("Track Title Not Read")));
}

// Composers are registry artists shared between tracks, so one Artist object can appear on several
// tracks.
void TestReleaseReader::composerSortNames()
{
    Release release;
    ReleaseLookupQueue::readRelease(serviceFixture(QStringLiteral("mb-release-two-discs.xml")), &release);
    const ReleaseTrack *first = release.track(QStringLiteral("Song One"));
    QVERIFY(first);
    QCOMPARE(first->composers().at(0)->sortName(), QStringLiteral("Composer, Clara"));
    QCOMPARE(first->composers().at(1)->sortName(), QStringLiteral("Bauer, Bert"));
    // The sort name before any name of its track is dropped, not given to
    // the shared artist of another track.
    QCOMPARE(release.track(QStringLiteral("Song Three"))->composers().at(0), first->composers().at(0));
    // forName on names that appear in the fixture only as lyricist or recording-level composer
    // gives artists with no sort name, so the reader set none for them.
    QCOMPARE(Artist::forName(QStringLiteral("Lyricist Only"))->sortName(), QString());
    QCOMPARE(Artist::forName(QStringLiteral("Recording Level Composer"))->sortName(), QString());
}

// tracks is the release's distinct track count, and mediumTracks is the track count of the medium
// holding the checked track. For the three-disc answer, the 14, 15 and 19 tracks of its media add
// up to 48.
void TestReleaseReader::realAnswers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("recordingId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("trackPosition");
    QTest::addColumn<int>("mediumPosition");
    QTest::addColumn<int>("mediumTracks");
    // Values read off the files by eye.
    QTest::newRow("3 discs, medium 1")
        << "mb-release-fe29e7f0-urk-3discs.xml" << 48 << "21c268a2-d5c6-4065-8a41-1de68fc2e047"
        << "Adieu Sweet Bahnhof" << 2 << 1 << 14;
    QTest::newRow("3 discs, medium 2")
        << "mb-release-fe29e7f0-urk-3discs.xml" << 48 << "6fa74997-07bf-49a1-8afa-f7451e9ccc9e"
        << "Port of Amsterdam" << 1 << 2 << 15;
    QTest::newRow("3 discs, medium 3")
        << "mb-release-fe29e7f0-urk-3discs.xml" << 48 << "a8ed266e-da86-4c2a-8a4c-59485bdf73e2"
        << "The Dream" << 2 << 3 << 19;
    // The escaped < and quote characters in the XML must come back unescaped in the title.
    QTest::newRow("unicode, escaped")
        << "mb-release-212895ca-unicode-jp.xml" << 18 << "de9a07ea-b2af-492f-8232-15e2ed3c968e"
        << "WILD BOY <MISSION\"B\"RE-EDIT>" << 2 << 1 << 18;
    QTest::newRow("artist credits") << "mb-release-833d4c3a-artist-credits.xml" << 21
                                    << "94d01f1a-6361-438f-b87d-d7c4c33f3797"
                                    << "Vega" << 2 << 1 << 21;
    // 11 listed tracks and the pregap before them.
    QTest::newRow("recordings") << "mb-release-8eb2b179-recordings.xml" << 12
                                << "4f16eff1-0df6-4d94-89ba-e1470bc7b61f"
                                << "Blue Blood Blues" << 1 << 1 << 11;
    // The pregap is read as track position 0, which is why 12 tracks are counted for 11 listed.
    QTest::newRow("pregap") << "mb-release-8eb2b179-recordings.xml" << 12
                            << "b29b1ef2-2add-4f4d-8f9d-c134f6f0a442"
                            << "[untitled]" << 0 << 1 << 11;
    QTest::newRow("vinyl A/B") << "mb-release-a81f3c15-vinyl-AB.xml" << 2
                               << "03f1eba5-f447-4dff-b125-2971534e0900"
                               << "Time Warp" << 2 << 1 << 2;
    QTest::newRow("feat credits") << "mb-release-fbe4490e-artist-credits-feat.xml" << 14
                                  << "c66bda20-4efe-4589-b643-f247c17de337"
                                  << "Ecossaise" << 1 << 1 << 14;
    // Every track sits in a data-track-list, which is not read.
    QTest::newRow("data tracks only")
        << "mb-release-9ce41d09-data-tracks-only.xml" << 0 << QString() << QString() << 0 << 0 << 0;
    // A disc-id answer lists releases without media.
    QTest::newRow("disc id list") << "mb-discid-xp5tz6rE-release-list.xml" << 0 << QString() << QString() << 0
                                  << 0 << 0;
}

// Rows with no recording id check only the count, yet readRelease must still accept them, even
// when 0 tracks were read.
void TestReleaseReader::realAnswers()
{
    QFETCH(QString, file);
    QFETCH(int, tracks);
    QFETCH(QString, recordingId);
    QFETCH(QString, title);
    QFETCH(int, trackPosition);
    QFETCH(int, mediumPosition);
    QFETCH(int, mediumTracks);
    const QByteArray bytes = realAnswer(file);
    QVERIFY(!bytes.isEmpty());
    Release release;
    QVERIFY(ReleaseLookupQueue::readRelease(bytes, &release));
    QCOMPARE(release.distinctTrackCount(), tracks);
    if (recordingId.isEmpty()) {
        return;
    }
    const ReleaseTrack *track = release.track(recordingId);
    QVERIFY(track);
    QCOMPARE(track->title(), title);
    QCOMPARE(track->trackPosition(), trackPosition);
    QCOMPARE(track->mediumPosition(), mediumPosition);
    // mediumTrackCount reports the size of the medium holding the track.
    QCOMPARE(track->mediumTrackCount(), mediumTracks);
    // Only the Sea of Cowards answer has a pregap.
    QCOMPARE(release.hasPregap(mediumPosition), file.contains(QLatin1String("8eb2b179")));
}

// accepted is the return of readRelease. tracks and position describe the single track when one is
// kept. Positions from 0 to 999 are kept as read, while negative, non-numeric or larger values
// become 0 but the track stays; for example, "999" gives 999 and "1000" gives 0.
void TestReleaseReader::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<int>("position");
    QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    QTest::newRow("not xml") << QByteArray("<html><body>Bad gateway") << false << 0 << 0;
    QTest::newRow("no namespace") << trackXml("3") << true << 1 << 3;
    // The first replace turns "<" into "<mb:" and "</" into "<mb:/", and the second turns that
    // into "</mb:", so every element carries the prefix.
    QTest::newRow("prefixed namespace")
        << QByteArray(trackXml("3")).replace("<", "<mb:").replace("<mb:/", "</mb:") << true << 1 << 3;
    QTest::newRow("negative") << trackXml("-4") << true << 1 << 0;
    QTest::newRow("not a number") << trackXml("two") << true << 1 << 0;
    QTest::newRow("beyond int") << trackXml("99999999999") << true << 1 << 0;
    // Numbers no release has are no positions.
    QTest::newRow("int max") << trackXml("2147483647") << true << 1 << 0;
    QTest::newRow("beyond a tag's positions") << trackXml("1000") << true << 1 << 0;
    QTest::newRow("largest position") << trackXml("999") << true << 1 << 999;
    // A cut answer keeps nothing: half a track list would pass for the whole release.
    const QByteArray whole = serviceFixture(QStringLiteral("mb-release-two-discs.xml"));
    // indexOf("</medium>") finds the end of disc 1, and the next "<medium>" after it is where disc
    // 2 begins, so left() keeps disc 1 only.
    QTest::newRow("cut after disc 1")
        << whole.left(whole.indexOf("<medium>", whole.indexOf("</medium>"))) << false << 0 << 0;
    QTest::newRow("cut in half") << whole.left(whole.size() / 2) << false << 0 << 0;
    QTest::newRow("cut before the root's end")
        << whole.left(whole.lastIndexOf("</metadata>")) << false << 0 << 0;
    QTest::newRow("not well-formed") << QByteArray(whole).replace("</recording>", "</recordin>") << false << 0
                                     << 0;
    QTest::newRow("doctype before a whole answer")
        << QByteArray(whole).replace("<metadata", "<!DOCTYPE metadata><metadata") << false << 0 << 0;
    // Without the metadata wrapper the release itself is the root, and the answer is refused.
    QTest::newRow("release as root")
        << QByteArray(trackXml("3")).replace("<metadata>", "").replace("</metadata>", "") << false << 0 << 0;
    // An error document from the service is refused rather than read as an empty release.
    QTest::newRow("error answer") << QByteArray(
                                         "<?xml version=\"1.0\"?><error><text>Not Found</text></error>")
                                  << false << 0 << 0;
    QTest::newRow("something after the root") << whole + "<metadata/>" << false << 0 << 0;
    // Elements out of order: the medium's position after its track list.
    QTest::newRow("position late")
        << QByteArray(
               "<metadata><release id=\"x\"><medium-list><medium><track-list><track><position>5</position>"
               "<recording id=\"r\"/></track></track-list><position>2</position></medium></medium-list>"
               "</release></metadata>")
        << true << 1 << 5;
    // The recording without a title still counts under its id.
    QTest::newRow("title not first")
        << QByteArray(
               "<metadata><release><medium-list><medium><track-list><track><recording id=\"r\"><length>1"
               "</length><title>Late</title></recording></track></track-list></medium></medium-list>"
               "</release></metadata>")
        << true << 1 << 0;
    // A DOCTYPE that declares an external entity, used in both an id and a title, makes the answer
    // refused with no track.
    QTest::newRow("external entity")
        << QByteArray(
               "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
               "<metadata><release><medium-list><medium><track-list><track><recording id=\"&e;\"><title>&e;"
               "</title></recording></track></track-list></medium></medium-list></release></metadata>")
        << false << 0 << 0;
    // Entity a is 10 characters long, and each of b to j is ten references to the letter before
    // it. That makes &j; expand to 10^10 characters, and the answer must be refused.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += QByteArray("<!ENTITY ") + c + " \"" +
                  QByteArray(10, '&').replace("&", QByteArray("&") + char(c - 1) + ";") + "\">";
    }
    laughs += "]><metadata><release><medium-list><medium><track-list><track><recording id=\"r\"><title>&j;"
              "</title></recording></track></track-list></medium></medium-list></release></metadata>";
    QTest::newRow("entity expansion") << laughs << false << 0 << 0;
}

void TestReleaseReader::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(int, tracks);
    QFETCH(int, position);
    Release release;
    QString errorText;
    // errorText is filled exactly when the answer is refused.
    QCOMPARE(ReleaseLookupQueue::readRelease(bytes, &release, &errorText), accepted);
    QCOMPARE(errorText.isEmpty(), accepted);
    QCOMPARE(release.distinctTrackCount(), tracks);
    // Nothing of a refused answer reaches the registry either.
    if (!accepted) {
        QCOMPARE(Artist::count(), 0);
    }
    if (tracks == 1) {
        QList<ReleaseTrack *> found;
        // trackXml names its recording "rec" and the hand-built rows name theirs "r", so exactly
        // one of the two keys must match.
        for (const QString &key : {QStringLiteral("rec"), QStringLiteral("r")}) {
            if (ReleaseTrack *t = release.track(key)) {
                found << t;
            }
        }
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->trackPosition(), position);
    }
}

// With a null release, the fixture's composers must not be put into the registry either. The
// return value is not checked.
void TestReleaseReader::nullRelease()
{
    ReleaseLookupQueue::readRelease(serviceFixture(QStringLiteral("mb-release-two-discs.xml")), nullptr);
    QCOMPARE(Artist::count(), 0);
}

namespace {

// Builds one release with the given id and one medium at position 1. Its track-list carries the
// given count attribute and holds one track at the given position.
QByteArray releaseXml(const QByteArray &id, const QByteArray &position, const QByteArray &count = "1")
{
    return "<release id=\"" + id + "\"><medium-list><medium><position>1</position><track-list count=\"" +
           count + "\"><track><position>" + position +
           "</position><recording id=\"rec\"><title>T</title></recording></track></track-list></medium>"
           "</medium-list></release>";
}

} // namespace

// Only the release whose id equals Release::id is read; when it appears twice, the first one wins.
// One nested inside another release does not count. A count outside 0 to 999 falls back to the
// number of tracks listed, here 1.
void TestReleaseReader::askedRelease_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("mediumTracks");
    QTest::newRow("asked") << "<metadata>" + releaseXml("asked", "3") + "</metadata>" << true << 3 << 1;
    // Another release must not lend its positions to the files of the one asked for.
    QTest::newRow("another after") << "<metadata>" + releaseXml("asked", "3") +
                                          releaseXml("other", "7", "9") + "</metadata>"
                                   << true << 3 << 1;
    QTest::newRow("another before") << "<metadata>" + releaseXml("other", "7", "9") +
                                           releaseXml("asked", "3") + "</metadata>"
                                    << true << 3 << 1;
    QTest::newRow("asked twice") << "<metadata>" + releaseXml("asked", "3") + releaseXml("asked", "7", "9") +
                                        "</metadata>"
                                 << true << 3 << 1;
    QTest::newRow("asked one nested in another")
        << "<metadata><release id=\"other\"><relation-list>" + releaseXml("asked", "7", "9") +
               "</relation-list></release></metadata>"
        << false << 0 << 0;
    QTest::newRow("only another") << "<metadata>" + releaseXml("other", "7", "9") + "</metadata>" << false
                                  << 0 << 0;
    QTest::newRow("no release") << QByteArray("<metadata/>") << false << 0 << 0;
    // A count no release has: the tracks listed count instead.
    QTest::newRow("count int max") << "<metadata>" + releaseXml("asked", "3", "2147483647") + "</metadata>"
                                   << true << 3 << 1;
    QTest::newRow("count beyond a tag's")
        << "<metadata>" + releaseXml("asked", "3", "1000") + "</metadata>" << true << 3 << 1;
    QTest::newRow("largest count") << "<metadata>" + releaseXml("asked", "3", "999") + "</metadata>" << true
                                   << 3 << 999;
}

// The track is tagged with the asked id. A refusal has to name that no release asked for was
// found.
void TestReleaseReader::askedRelease()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(int, position);
    QFETCH(int, mediumTracks);
    Release release;
    release.setId(QStringLiteral("asked"));
    QString errorText;
    QCOMPARE(ReleaseLookupQueue::readRelease(bytes, &release, &errorText), accepted);
    QCOMPARE(errorText.isEmpty(), accepted);
    QCOMPARE(release.distinctTrackCount(), accepted ? 1 : 0);
    if (accepted) {
        const ReleaseTrack *track = release.track(QStringLiteral("rec"));
        QVERIFY(track);
        QCOMPARE(track->releaseId(), QStringLiteral("asked"));
        QCOMPARE(track->trackPosition(), position);
        QCOMPARE(track->mediumTrackCount(), mediumTracks);
    } else {
        QVERIFY2(errorText.contains(QLatin1String("no release asked")), qPrintable(errorText));
    }
}

// size is 50 × 1024 × 1024 = 52,428,800 bytes. The title row keeps its track but not the huge
// title. The row with 200000 unclosed levels is cut short and keeps nothing, and the 50 MB skipped
// annotation yields no tracks.
void TestReleaseReader::largeAnswers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tracks");
    const int size = 50 * 1024 * 1024;
    const QByteArray head = "<metadata><release id=\"x\"><medium-list><medium><track-list>";
    const QByteArray tail = "</track-list></medium></medium-list></release></metadata>";
    QByteArray title = head + "<track><recording id=\"r\"><title>";
    title += QByteArray(size, 'a') + "</title></recording></track>" + tail;
    // Read whole: the track counts, without a title of that size.
    QTest::newRow("50 MB title") << title << 1;
    QByteArray deep = head + "<track><recording id=\"r\"><title>t</title><note>";
    for (int i = 0; i < 200000; ++i) {
        deep += "<n>";
    }
    // Cut short: nothing of it is kept.
    QTest::newRow("200000 levels, never closed") << deep << 0;
    QByteArray skipped = "<metadata><release id=\"x\"><annotation>" + QByteArray(size, 'b') +
                         "</annotation></release></metadata>";
    QTest::newRow("50 MB skipped") << skipped << 0;
}

void TestReleaseReader::largeAnswers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tracks);
    Release release;
    // Only the kept track count is checked here, not whether the answer was accepted.
    ReleaseLookupQueue::readRelease(bytes, &release);
    QCOMPARE(release.distinctTrackCount(), tracks);
    if (tracks == 1) {
        QCOMPARE(release.track(QStringLiteral("r"))->title(), QString());
    }
}

// Paths start below the metadata element, and each step may carry one [@name='value'] filter. Only
// the first element matching a step's name is entered, so a later medium whose track-list would
// match is never reached. A filter without @ and an empty step both fail.
void TestReleaseReader::pathFunctions_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "release/title" << true << "Two Discs";
    QTest::newRow("attribute") << "release/medium-list/medium/track-list[@count='2']/track/position" << true
                               << "1";
    QTest::newRow("attribute, later medium not searched")
        << "release/medium-list/medium/track-list[@count='1']" << false << QString();
    QTest::newRow("missing") << "release/nothing" << false << QString();
    QTest::newRow("wrong value") << "release/medium-list[@count='3']" << false << QString();
    QTest::newRow("bad expression") << "release/medium-list[count]" << false << QString();
    QTest::newRow("empty step") << "release//title" << false << QString();
}

// On success, the reader sits on the element the path names, so readElementText gives its text. On
// failure it has unwound to the starting level, so the next readNextStartElement stops at the end
// of metadata.
void TestReleaseReader::pathFunctions()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(QString, text);
    QXmlStreamReader x(serviceFixture(QStringLiteral("mb-release-two-discs.xml")));
    QVERIFY(x.readNextStartElement()); // metadata
    if (path.contains(QLatin1String("[count]"))) {
        // The parse warning for the bad expression is expected, and ignoreMessage makes the test
        // fail if it is not printed.
        QTest::ignoreMessage(QtWarningMsg, "Cannot parse expression: medium-list[count]");
    }
    QCOMPARE(readPath(x, path), found);
    if (found) {
        QCOMPARE(x.readElementText(), text);
    } else {
        // Back at the level it started from: the root's end follows.
        QVERIFY(!x.readNextStartElement());
        QCOMPARE(x.name(), QStringLiteral("metadata"));
    }
}

// readPathAndInvoke walks the path and calls the named method on the queue. It returns true only
// when the path is found and, either way, leaves the reader at its starting level.
void TestReleaseReader::pathAndInvoke()
{
    ReleaseLookupQueue queue;
    QXmlStreamReader x(serviceFixture(QStringLiteral("mb-release-two-discs.xml")));
    QVERIFY(x.readNextStartElement());
    QVERIFY(
        readPathAndInvoke(x, QStringLiteral("release/medium-list/medium/position"), &queue, "parseComposer"));
    // It left every level it entered: the root's end is next.
    QVERIFY(!x.readNextStartElement());
    QCOMPARE(x.name(), QStringLiteral("metadata"));
    QXmlStreamReader again(serviceFixture(QStringLiteral("mb-release-two-discs.xml")));
    QVERIFY(again.readNextStartElement());
    QVERIFY(!readPathAndInvoke(again, QStringLiteral("release/nothing"), &queue, "parseComposer"));
}

QTEST_GUILESS_MAIN(TestReleaseReader)
#include "tst_releasereader.moc"
