/*
 * Builds albums from release-lookup XML answers and checks what a track's fix takes from the
 * selected release: track and disc positions, per-disc and album counts, pregap handling,
 * composers and completeness. addTrack makes each track, stores it in m_tracks and sets it Ready
 * to Fix with its fix pointing at the album. Tests call chooseRelease on the album before
 * selectReleaseTrack on each fix. cleanup drops the tracks first, then empties the album, release
 * and artist registries.
 */
#include "services/releaselookupqueue.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"

#include "fixtures.h"

#include <QTest>

#include <memory>
#include <vector>

// What a fix proposes once its album's selected release has been looked up: positions, counts,
// composers, completeness.
class TestAnswerFixes : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void pregapAlbum_data();
    void pregapAlbum();
    void pregapComposer();
    void mediumOfTheFile_data();
    void mediumOfTheFile();

private:
    // A track whose selected fix is the recording on the album, Ready to Fix.
    Track *addTrack(Album *album, const QString &recordingId, int fileDisc = 1);
    // The album of one release read from the answer.
    Album *albumOf(const QByteArray &answer, const QString &releaseId, int trackCount, int diskCount);

    // Owns the tracks made by addTrack; cleared in cleanup before the registries are emptied.
    std::vector<std::unique_ptr<Track>> m_tracks;
};

namespace {

// Release id of the recorded answer file used by pregapAlbum.
const QString kPregapRelease = QStringLiteral("8eb2b179-643d-3507-b64c-29fcc6745156");

// Collects recording ids in document order. The marker <recording id=" is 15 characters long, so
// the id starts at at + 15 and runs to the next quote. For <recording id="abc"> found at 0, start
// is 15 and the id is "abc". Searching from at + 1 finds the next marker.
QStringList recordingsOf(const QByteArray &answer)
{
    QStringList ids;
    for (int at = answer.indexOf("<recording id=\""); at >= 0;
         at = answer.indexOf("<recording id=\"", at + 1)) {
        const int start = at + 15;
        ids << QString::fromLatin1(answer.mid(start, answer.indexOf('"', start) - start));
    }
    return ids;
}

} // namespace

void TestAnswerFixes::cleanup()
{
    m_tracks.clear();
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
}

Track *TestAnswerFixes::addTrack(Album *album, const QString &recordingId, int fileDisc)
{
    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    track->tags()->setDiskNumber(fileDisc);
    auto *fix = new Fix(track.get());
    fix->setRecordingId(recordingId);
    fix->setAlbum(album);
    track->addFix(fix);
    track->setFix(fix);
    track->setStatus(TrackStatus::ReadyToFix);
    m_tracks.push_back(std::move(track));
    return m_tracks.back().get();
}

Album *TestAnswerFixes::albumOf(const QByteArray &answer, const QString &releaseId, int trackCount,
                                int diskCount)
{
    // The album is named "g-" followed by the release id.
    Album *album = Album::create(QStringLiteral("g-") + releaseId);
    auto *fresh = new Release;
    fresh->setId(releaseId);
    // From here on the interned pointer is used, not fresh.
    Release *release = Release::intern(fresh);
    release->setTrackCount(trackCount);
    release->setDiskCount(diskCount);
    release->setAlbum(album);
    album->addRelease(release);
    // Returns nullptr when the answer cannot be read; callers QVERIFY the result.
    if (!ReleaseLookupQueue::readRelease(answer, release)) {
        return nullptr;
    }
    return album;
}

void TestAnswerFixes::pregapAlbum_data()
{
    QTest::addColumn<int>("releaseCount");
    QTest::addColumn<bool>("withPregap");
    QTest::addColumn<int>("completeness");
    // The identification answer's count may or may not hold the pregap.
    QTest::newRow("11 counted, pregap identified") << 11 << true << int(AlbumCompleteness::Complete);
    QTest::newRow("12 counted, pregap identified") << 12 << true << int(AlbumCompleteness::Complete);
    QTest::newRow("11 counted, no pregap") << 11 << false << int(AlbumCompleteness::Complete);
    QTest::newRow("12 counted, no pregap") << 12 << false << int(AlbumCompleteness::Incomplete);
}

void TestAnswerFixes::pregapAlbum()
{
    QFETCH(int, releaseCount);
    QFETCH(bool, withPregap);
    QFETCH(int, completeness);
    const QByteArray answer = realAnswer(QStringLiteral("mb-release-8eb2b179-recordings.xml"));
    Album *album = albumOf(answer, kPregapRelease, releaseCount, 1);
    QVERIFY(album);
    const QStringList recordings = recordingsOf(answer);
    // The answer lists 12 recordings, the first being the pregap.
    QCOMPARE(recordings.size(), 12);
    // mid(1) drops the pregap recording, so those rows have 11 files.
    for (const QString &id : recordings.mid(withPregap ? 0 : 1)) {
        addTrack(album, id);
    }
    album->chooseRelease();
    for (const std::unique_ptr<Track> &track : m_tracks) {
        track->fix()->selectReleaseTrack();
    }
    if (withPregap) {
        const Fix *pregap = m_tracks.front()->fix();
        QCOMPARE(pregap->trackNumber(), 0);
        QCOMPARE(pregap->diskNumber(), 1);
        // The pregap is track 0 of disc 1 with a count of 11, whichever count the release was
        // given.
        QCOMPARE(pregap->trackCount(), 11);
    }
    // In every row the last file is track 11.
    QCOMPARE(m_tracks.back()->fix()->trackNumber(), 11);
    QCOMPARE(int(album->completenessState()), completeness);
}

void TestAnswerFixes::pregapComposer()
{
    // A minimal answer whose pregap recording has a composer reached through a work's performance
    // relation.
    const QByteArray answer =
        "<metadata><release id=\"p\"><medium-list><medium><position>1</position>"
        "<pregap><position>0</position><recording id=\"hidden\"><title>Hidden</title>"
        "<relation-list target-type=\"work\"><relation type=\"performance\"><work><relation-list "
        "target-type=\"artist\"><relation type=\"composer\"><artist><name>Pre Composer</name>"
        "<sort-name>Composer, Pre</sort-name></artist></relation></relation-list></work></relation>"
        "</relation-list></recording></pregap>"
        "<track-list count=\"1\"><track><position>1</position><recording id=\"first\"><title>First</title>"
        "</recording></track></track-list></medium></medium-list></release></metadata>";
    // A plain Release on the stack, not interned, is enough for readRelease.
    Release release;
    QVERIFY(ReleaseLookupQueue::readRelease(answer, &release));
    const ReleaseTrack *hidden = release.track(QStringLiteral("hidden"));
    QVERIFY(hidden);
    QCOMPARE(hidden->trackPosition(), 0);
    QCOMPARE(hidden->mediumPosition(), 1);
    QCOMPARE(hidden->composers().size(), 1);
    QCOMPARE(hidden->composers().first()->name(), QStringLiteral("Pre Composer"));
    QCOMPARE(hidden->composers().first()->sortName(), QStringLiteral("Composer, Pre"));
    // hasPregap is per medium position: only medium 1 has one.
    QVERIFY(release.hasPregap(1));
    QVERIFY(!release.hasPregap(2));
}

void TestAnswerFixes::mediumOfTheFile_data()
{
    QTest::addColumn<int>("fileDisc");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("disc");
    QTest::addColumn<int>("trackCount");
    // Each row gives the disc in the file's tags and the expected track number, disc and that
    // disc's count.
    QTest::newRow("file on disc 1") << 1 << 2 << 1 << 17;
    QTest::newRow("file on disc 2") << 2 << 13 << 2 << 13;
    // A disc the recording is not on: the medium filed last.
    QTest::newRow("file on disc 5") << 5 << 13 << 2 << 13;
}

void TestAnswerFixes::mediumOfTheFile()
{
    QFETCH(int, fileDisc);
    QFETCH(int, track);
    QFETCH(int, disc);
    QFETCH(int, trackCount);
    // 17 + 13 tracks; one recording stands on both discs.
    QByteArray answer = "<metadata><release id=\"m\"><medium-list>";
    for (int medium = 1; medium <= 2; ++medium) {
        const int count = medium == 1 ? 17 : 13;
        answer += "<medium><position>" + QByteArray::number(medium) + "</position><track-list count=\"" +
                  QByteArray::number(count) + "\">";
        for (int position = 1; position <= count; ++position) {
            // "shared" sits at disc 1 position 2 and disc 2 position 13. Every other recording is
            // r plus medium * 100 + position, for example r101 or r203.
            const bool shared = (medium == 1 && position == 2) || (medium == 2 && position == 13);
            answer += "<track><position>" + QByteArray::number(position) + "</position><recording id=\"" +
                      (shared ? QByteArray("shared") : "r" + QByteArray::number(medium * 100 + position)) +
                      "\"><title>T</title></recording></track>";
        }
        answer += "</track-list></medium>";
    }
    answer += "</medium-list></release></metadata>";
    // The release holds 30 tracks on 2 discs.
    Album *album = albumOf(answer, QStringLiteral("m"), 30, 2);
    QVERIFY(album);
    // The disc in the file's tags decides which appearance of the shared recording the fix takes.
    Track *file = addTrack(album, QStringLiteral("shared"), fileDisc);
    album->chooseRelease();
    file->fix()->selectReleaseTrack();
    QCOMPARE(file->fix()->trackNumber(), track);
    QCOMPARE(file->fix()->diskNumber(), disc);
    // The disc's own count is written; the album keeps the release's total.
    QCOMPARE(file->fix()->trackCount(), trackCount);
    QCOMPARE(album->trackCount(), 30);
    QCOMPARE(file->fix()->diskCount(), 2);
}

QTEST_GUILESS_MAIN(TestAnswerFixes)
#include "tst_answerfixes.moc"
