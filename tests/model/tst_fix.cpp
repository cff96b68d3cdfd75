/*
 * Exercises Fix, the proposal of tag values for one track, against the static registries of
 * albums, releases, artists and options. The getters must answer live from the album, its selected
 * release and the artists at read time, and must give zeros or empties when there is no album.
 * Other tests cover the list of 18 TagChange records a Fix makes on first use, the file values
 * captured at that moment, and the lookup of the release track by recording id or title together
 * with its composer rule. The last test has three threads meet those records for the first time
 * together. cleanup() empties every registry and resets options after each test, so interned
 * objects never carry over into the next test.
 */
#include "model/fix.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"

#include "picturefixture.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestFix : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void withoutAlbum();
    void liveAnswers();
    void artistAnswers();
    void joinedValuesBounded_data();
    void joinedValuesBounded();
    void tagChanges();
    void fileValuesAtFirstUse();
    void tagValueAsTheRecord_data();
    void tagValueAsTheRecord();
    void scoresHigherThan_data();
    void scoresHigherThan();
    void selectReleaseTrack();
    void selectReleaseTrackComposer_data();
    void selectReleaseTrackComposer();
    void concurrentFirstUse();

private:
    // An album with one release of the given shape, selected.
    static Release *selectRelease(Album *album, int trackCount, int diskCount, ReleaseTrack *track = nullptr);
};

// Runs after every test function. Albums, releases and artists live in static registries, so
// without this the objects and option values of one test would still be there in the next.
void TestFix::cleanup()
{
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
    Option::resetAll();
}

// The release is interned before anything points at it, because intern() may return an already
// filed release with the same id and delete the new one. chooseRelease() then makes it the album's
// selection, which trackCount() and diskCount() read.
Release *TestFix::selectRelease(Album *album, int trackCount, int diskCount, ReleaseTrack *track)
{
    auto *release = new Release;
    release->setId(QStringLiteral("release-of-") + album->title());
    release->setTrackCount(trackCount);
    release->setDiskCount(diskCount);
    if (track) {
        release->addTrack(track);
    }
    release = Release::intern(release);
    release->setAlbum(album);
    album->addRelease(release);
    album->chooseRelease();
    return release;
}

void TestFix::withoutAlbum()
{
    // With a track and no album, every album-derived answer is zero, empty or null, except
    // diskNumber, which defaults to 1.
    Track track;
    Fix fix(&track);
    QCOMPARE(fix.track(), &track);
    QCOMPARE(fix.album(), nullptr);
    QCOMPARE(fix.year(), 0);
    QCOMPARE(fix.trackCount(), 0);
    QCOMPARE(fix.diskCount(), 0);
    QCOMPARE(fix.diskNumber(), 1);
    QVERIFY(fix.albumString().isEmpty());
    QVERIFY(fix.albumArtist().isEmpty());
    QVERIFY(fix.albumArtistSort().isEmpty());
    QVERIFY(fix.artistString().isEmpty());
    QVERIFY(fix.artistSort().isEmpty());
    QVERIFY(fix.composer().isEmpty());
    QVERIFY(fix.genre().isEmpty());
    QVERIFY(!fix.compilation());
    QVERIFY(fix.coverArt().isNull());
    QVERIFY(fix.coverArtData().isEmpty());
    QCOMPARE(fix.score(), 0);
    QCOMPARE(fix.weight(), 0.0);
    QVERIFY(fix.recordingId().isEmpty());
    QCOMPARE(fix.composerArtist(), nullptr);
    // Property reads reach the overridden getters.
    QCOMPARE(fix.property("trackCount"), QVariant(0));
}

// Two fixes share one album. Every answer below is read after the album was edited, so the values
// must come from the album at read time and not from a copy made in setAlbum().
void TestFix::liveAnswers()
{
    Track first;
    Track second;
    Album *album = Album::create(QStringLiteral("rg-1"));
    album->setTitle(QStringLiteral("Before"));
    auto *a = new Fix(&first);
    auto *b = new Fix(&second);
    a->setAlbum(album);
    b->setAlbum(album);
    // This record is taken while the title is still "Before", and it is checked again after the
    // edits to show that it follows them too.
    TagChange *change = a->tagChange(QStringLiteral("albumString"));
    QCOMPARE(change->proposedValue(), QVariant(QStringLiteral("Before")));

    Artist *ann = Artist::forName(QStringLiteral("Ann"));
    ann->setSortName(QStringLiteral("Ann, The"));
    Artist *bob = Artist::forName(QStringLiteral("Bob"));
    album->setTitle(QStringLiteral("After"));
    // A selected release with 12 tracks on 2 disks is what trackCount() and diskCount() report in
    // the loop.
    selectRelease(album, 12, 2);
    album->setGenres({QStringLiteral("Rock"), QStringLiteral("Pop")});
    album->setYear(1999);
    // The "Compilation" secondary type is what makes compilation() true below.
    album->setSecondaryTypes({QStringLiteral("Compilation")});
    album->setArtists({ann, bob}, QStringLiteral("Ann and Bob"));
    const QByteArray cover = PictureFixture::pngBytes(Qt::yellow);
    album->setCoverArtData(cover);

    for (Fix *fix : {a, b}) {
        QCOMPARE(fix->albumString(), QStringLiteral("After"));
        QCOMPARE(fix->year(), 1999);
        QCOMPARE(fix->property("albumString"), QVariant(QStringLiteral("After")));
        // The genres are joined with a single space: Rock and Pop give "Rock Pop".
        QCOMPARE(fix->genre(), QStringLiteral("Rock Pop"));
        QCOMPARE(fix->compilation(), true);
        QCOMPARE(fix->albumArtist(), QStringLiteral("Ann and Bob"));
        // The album artist is the credit text passed to setArtists, while the sort value is Ann's
        // sort name, the first artist in that credit; Bob has none set.
        QCOMPARE(fix->albumArtistSort(), QStringLiteral("Ann, The"));
        QCOMPARE(fix->trackCount(), 12);
        QCOMPARE(fix->diskCount(), 2);
        QCOMPARE(fix->coverArtData(), cover);
        QCOMPARE(fix->coverArt().pixelColor(0, 0), QColor(Qt::yellow));
    }
    // Only the album changes here, yet b and the record taken before the edits both follow at
    // once.
    album->setYear(2004);
    QCOMPARE(b->year(), 2004);
    QCOMPARE(change->proposedValue(), QVariant(QStringLiteral("After")));

    // The cover answers only while "albumart" is on.
    Option::forKey(QStringLiteral("albumart"))->setValue(false);
    QVERIFY(a->coverArt().isNull());
    QVERIFY(a->coverArtData().isEmpty());
}

void TestFix::artistAnswers()
{
    // Artists set directly on the fix, without an album.
    Track track;
    Fix fix(&track);
    Artist *ann = Artist::forName(QStringLiteral("Ann"));
    ann->setSortName(QStringLiteral("Sort Ann"));
    Artist *bob = Artist::forName(QStringLiteral("Bob"));
    Artist *cy = Artist::forName(QStringLiteral("Cy"));
    fix.setArtists({ann, bob, cy});
    // Three names are joined with commas, and an ampersand goes before the last one.
    QCOMPARE(fix.artistString(), QStringLiteral("Ann, Bob & Cy"));
    // The sort value is the first artist's sort name only.
    QCOMPARE(fix.artistSort(), QStringLiteral("Sort Ann"));
    QCOMPARE(fix.artists().size(), 3);

    // A changed name shows at once.
    ann->setName(QStringLiteral("Anna"));
    QCOMPARE(fix.artistString(), QStringLiteral("Anna, Bob & Cy"));

    cy->setSortName(QStringLiteral("Sort Cy"));
    // composer() and composerSort() read the name and sort name of the composer artist, here Cy.
    fix.setComposerArtist(cy);
    QCOMPARE(fix.composer(), QStringLiteral("Cy"));
    QCOMPARE(fix.composerSort(), QStringLiteral("Sort Cy"));
    QCOMPARE(fix.property("composer"), QVariant(QStringLiteral("Cy")));
}

void TestFix::joinedValuesBounded_data()
{
    // A part is its index followed by partBytes x characters, so it is a few bytes longer than
    // partBytes. kept is how many leading parts survive the byte bound.
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("partBytes");
    QTest::addColumn<int>("kept");
    // Each part within the bound of one value, the join far beyond it.
    QTest::newRow("400 genres of 60 KB") << "genre" << 400 << 60000 << 1;
    QTest::newRow("150 artists of 30 KB") << "artistString" << 150 << 30000 << 2;
    QTest::newRow("genres that fit") << "genre" << 3 << 20000 << 3;
    QTest::newRow("artists that fit") << "artistString" << 3 << 20000 << 3;
}

// A joined value ends with the last whole part that fits in Fix::kMaxJoinedBytes.
void TestFix::joinedValuesBounded()
{
    QFETCH(QString, property);
    QFETCH(int, parts);
    QFETCH(int, partBytes);
    QFETCH(int, kept);
    Track track;
    Fix fix(&track);
    Album *album = Album::create(QStringLiteral("joined"));
    fix.setAlbum(album);
    QStringList names;
    QList<Artist *> artists;
    for (int i = 0; i < parts; ++i) {
        // The index prefix keeps every part distinct, both as a genre and as an artist name.
        names << QString::number(i) + QString(partBytes, QLatin1Char('x'));
        artists << Artist::forName(names.last());
    }
    QString expected;
    if (property == QLatin1String("genre")) {
        album->setGenres(names);
        // The expected value uses the same joins as the getters, a space for genres and
        // joinArtistNames for artists, over the first kept parts only.
        expected = names.mid(0, kept).join(QLatin1Char(' '));
    } else {
        fix.setArtists(artists);
        expected = joinArtistNames(artists.mid(0, kept));
    }
    // Read through the property system by name, so one check covers both getters.
    const QString value = fix.property(property.toLatin1().constData()).toString();
    QVERIFY(value.toUtf8().size() <= Fix::kMaxJoinedBytes);
    QCOMPARE(value, expected);
}

void TestFix::tagChanges()
{
    Track track;
    Fix fix(&track);
    // Kept as a reference so the last comparison can show that a second call returns an equal
    // list.
    const QList<TagChange *> &changes = fix.tagChanges();
    QCOMPARE(changes.size(), 18);
    for (int i = 0; i < changes.size(); ++i) {
        // There is one record per TagDefinition, in the same order, and each one points back at
        // this fix.
        QCOMPARE(changes.at(i)->definition(), TagDefinition::all().at(i));
        QCOMPARE(changes.at(i)->fix(), &fix);
    }
    // albumString is the fifth definition, so its record sits at index 4.
    QCOMPARE(fix.tagChange(QStringLiteral("albumString")), changes.at(4));
    QCOMPARE(fix.tagChange(QStringLiteral("albumString"))->definition()->name(),
             QStringLiteral("albumString"));
    // Unknown and empty names find no record and give nullptr.
    QCOMPARE(fix.tagChange(QStringLiteral("nope")), nullptr);
    QCOMPARE(fix.tagChange(QString()), nullptr);
    // Made once.
    QCOMPARE(fix.tagChanges(), changes);
}

void TestFix::fileValuesAtFirstUse()
{
    Track track;
    auto *tags = new Tags;
    track.setTags(tags);
    Fix fix(&track);
    // The title is set after the Fix was constructed but before any record exists. It must still
    // show, because file values are captured when the records are first made.
    tags->setTitle(QStringLiteral("Later"));
    tags->setYear(1984);
    QCOMPARE(fix.tagChange(QStringLiteral("title"))->fileValue(), QVariant(QStringLiteral("Later")));
    QCOMPARE(fix.tagChange(QStringLiteral("year"))->fileValue(), QVariant(1984));
    // After the first lookup the file value is fixed, so this later title is not seen.
    tags->setTitle(QStringLiteral("Too late"));
    QCOMPARE(fix.tagChange(QStringLiteral("title"))->fileValue(), QVariant(QStringLiteral("Later")));
}

void TestFix::tagValueAsTheRecord_data()
{
    QTest::addColumn<QString>("name");
    // clearComments sets the option of that name before the fix is made. With it on, the comment
    // reads as an empty string instead of the file's text.
    QTest::addColumn<bool>("clearComments");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("proposed") << "title" << false << QVariant(QStringLiteral("Proposed"));
    // The year is never set on the fix, so it falls back to the file's 1984.
    QTest::newRow("from the file") << "year" << false << QVariant(1984);
    QTest::newRow("number") << "trackNumber" << false << QVariant(7);
    QTest::newRow("comment kept") << "comment" << false << QVariant(QStringLiteral("From the file"));
    QTest::newRow("comment cleared") << "comment" << true << QVariant(QStringLiteral(""));
    // A name with no record gives an invalid QVariant.
    QTest::newRow("no such tag") << "nope" << false << QVariant();
}

// Before and after the records are made, and with an override on them.
void TestFix::tagValueAsTheRecord()
{
    QFETCH(QString, name);
    QFETCH(bool, clearComments);
    QFETCH(QVariant, expected);
    // The option is left as set here; cleanup() resets it after each row.
    Option::forKey(QStringLiteral("clearComments"))->setValue(clearComments);
    Track track;
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("From the file"));
    tags->setYear(1984);
    tags->setComment(QStringLiteral("From the file"));
    track.setTags(tags);
    Fix fix(&track);
    fix.setTitle(QStringLiteral("Proposed"));
    fix.setTrackNumber(7);

    // Asked before any record exists, so tagValue must already give the answer the record will
    // give once it is made.
    QCOMPARE(fix.tagValue(name), expected);
    TagChange *change = fix.tagChange(name);
    if (!change) {
        QVERIFY(!expected.isValid());
        return;
    }
    // The tagChange() call above made the records. From now on tagValue must agree with the
    // record's value.
    QCOMPARE(change->value(), expected);
    QCOMPARE(fix.tagValue(name), expected);
    // The override has the tag's type: a number for year and trackNumber, text otherwise.
    const QVariant edited = name == QLatin1String("year") || name == QLatin1String("trackNumber")
                                ? QVariant(12)
                                : QVariant(QStringLiteral("Edited"));
    change->setOverride(edited);
    // An override on the record wins over both the proposed value and the file value.
    QCOMPARE(fix.tagValue(name), edited);
}

void TestFix::scoresHigherThan_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<bool>("higher");

    QTest::newRow("equal") << 5 << 5 << false;
    QTest::newRow("higher") << 6 << 5 << true;
    QTest::newRow("lower") << 5 << 6 << false;
    // This is plain integer comparison, so -1 scores higher than -3.
    QTest::newRow("negative") << -1 << -3 << true;
}

void TestFix::scoresHigherThan()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(bool, higher);
    Track track;
    // Both fixes share one track; only their scores differ.
    Fix first(&track);
    Fix second(&track);
    first.setScore(a);
    second.setScore(b);
    QCOMPARE(first.scoresHigherThan(&second), higher);
    // A null fix to compare against never counts as scoring lower.
    QVERIFY(!first.scoresHigherThan(nullptr));
}

void TestFix::selectReleaseTrack()
{
    Track track;
    Album *album = Album::create(QStringLiteral("rg"));
    album->setTitle(QStringLiteral("Album"));
    Fix fix(&track);
    fix.setAlbum(album);
    fix.setTitle(QStringLiteral("Song"));
    // This recording id is known to no release track, so only the title can match later.
    fix.setRecordingId(QStringLiteral("rec-unknown"));
    fix.setTrackNumber(1);

    // No release selected yet: nothing happens.
    fix.selectReleaseTrack();
    QCOMPARE(fix.trackNumber(), 1);
    QCOMPARE(fix.diskNumber(), 1);

    auto *byTitle = new ReleaseTrack;
    byTitle->setTitle(QStringLiteral("Song"));
    byTitle->setRecordingId(QStringLiteral("rec-2"));
    byTitle->setTrackPosition(7);
    byTitle->setMediumPosition(2);
    // The release has 10 tracks on 2 disks and holds only byTitle, whose recording id differs from
    // the fix's.
    Release *release = selectRelease(album, 10, 2, byTitle);
    QCOMPARE(album->release(), release);

    // The recording id is unknown to the release, the title matches.
    fix.selectReleaseTrack();
    QCOMPARE(fix.trackNumber(), 7);
    QCOMPARE(fix.diskNumber(), 2);

    // The recording id wins over the title.
    auto *byId = new ReleaseTrack;
    byId->setTitle(QStringLiteral("Other"));
    byId->setRecordingId(QStringLiteral("rec-3"));
    byId->setTrackPosition(9);
    byId->setMediumPosition(1);
    release->addTrack(byId);
    // Both rec-3 and the title "Song" now have a release track. The recording id wins, giving
    // track 9 on disk 1 rather than byTitle's 7 on disk 2.
    fix.setRecordingId(QStringLiteral("rec-3"));
    fix.selectReleaseTrack();
    QCOMPARE(fix.trackNumber(), 9);
    QCOMPARE(fix.diskNumber(), 1);

    // Neither known: the positions stay.
    fix.setRecordingId(QStringLiteral("rec-none"));
    fix.setTitle(QStringLiteral("Nothing like it"));
    fix.selectReleaseTrack();
    // No lookup matched, so track 9 from the previous step remains.
    QCOMPARE(fix.trackNumber(), 9);
}

void TestFix::selectReleaseTrackComposer_data()
{
    // The composer is taken only in the first row. There the album credits two artists, the fix
    // credits one, the release track names one composer, and that composer's id is not empty and
    // equals the performer's. Each other row breaks exactly one of these conditions.
    QTest::addColumn<int>("albumArtists");
    QTest::addColumn<int>("fixArtists");
    QTest::addColumn<int>("composers");
    QTest::addColumn<QString>("artistId");
    QTest::addColumn<QString>("composerId");
    QTest::addColumn<bool>("taken");

    QTest::newRow("the artist composed it") << 2 << 1 << 1 << "id-1"
                                            << "id-1" << true;
    QTest::newRow("someone else composed it") << 2 << 1 << 1 << "id-1"
                                              << "id-2" << false;
    QTest::newRow("one album artist") << 1 << 1 << 1 << "id-1"
                                      << "id-1" << false;
    QTest::newRow("two fix artists") << 2 << 2 << 1 << "id-1"
                                     << "id-1" << false;
    QTest::newRow("two composers") << 2 << 1 << 2 << "id-1"
                                   << "id-1" << false;
    QTest::newRow("ids unknown") << 2 << 1 << 1 << ""
                                 << "" << false;
}

void TestFix::selectReleaseTrackComposer()
{
    QFETCH(int, albumArtists);
    QFETCH(int, fixArtists);
    QFETCH(int, composers);
    QFETCH(QString, artistId);
    QFETCH(QString, composerId);
    QFETCH(bool, taken);

    Track track;
    Album *album = Album::create(QStringLiteral("rg"));
    album->setTitle(QStringLiteral("Album"));
    QList<Artist *> albumCredit;
    for (int i = 0; i < albumArtists; ++i) {
        albumCredit.append(Artist::forName(QStringLiteral("Album artist %1").arg(i)));
    }
    album->setArtists(albumCredit, QStringLiteral("Album artists"));

    Artist *performer = Artist::forName(QStringLiteral("Performer"));
    // The ids go on the artist objects themselves, so an empty row id leaves both performer and
    // composer without one.
    performer->setId(artistId);
    QList<Artist *> credit{performer};
    if (fixArtists > 1) {
        credit.append(Artist::forName(QStringLiteral("Guest")));
    }
    Artist *composer = Artist::forName(QStringLiteral("Composer as credited"));
    composer->setId(composerId);

    auto *releaseTrack = new ReleaseTrack;
    releaseTrack->setRecordingId(QStringLiteral("rec"));
    releaseTrack->setTitle(QStringLiteral("Song"));
    releaseTrack->setTrackPosition(2);
    releaseTrack->setMediumPosition(1);
    releaseTrack->addComposer(composer);
    if (composers > 1) {
        releaseTrack->addComposer(Artist::forName(QStringLiteral("Lyricist")));
    }
    selectRelease(album, 10, 1, releaseTrack);

    Fix fix(&track);
    fix.setAlbum(album);
    fix.setArtists(credit);
    fix.setRecordingId(QStringLiteral("rec"));
    // The lookup by recording id sets the position in every row. Whether the composer is taken
    // depends only on the row's conditions.
    fix.selectReleaseTrack();
    QCOMPARE(fix.trackNumber(), 2);
    // When the rule fails, no composer artist is set at all.
    QCOMPARE(fix.composerArtist(), taken ? composer : nullptr);
}

void TestFix::concurrentFirstUse()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cover.flac"));
    // The file carries a red cover, while the album's cover is blue. This difference makes the
    // cover one of the two changed records counted at the end.
    QVERIFY(PictureFixture::makeFlac(path, PictureFixture::pngBytes(Qt::red)));

    Album *album = Album::create(QStringLiteral("rg"));
    album->setTitle(QStringLiteral("Shared"));
    album->setCoverArtData(PictureFixture::pngBytes(Qt::blue));

    std::vector<std::unique_ptr<Track>> tracks;
    QList<Fix *> fixes;
    // 100 tracks with three fixes each give 300 fixes sharing one album, and none of their records
    // exist yet.
    for (int i = 0; i < 100; ++i) {
        tracks.push_back(std::make_unique<Track>());
        auto *tags = new Tags;
        tags->setPath(path);
        tags->setTitle(QStringLiteral("Song %1").arg(i));
        tracks.back()->setTags(tags);
        for (int j = 0; j < 3; ++j) {
            auto *fix = new Fix(tracks.back().get());
            fix->setAlbum(album);
            fix->setTitle(QStringLiteral("Song %1").arg(i));
            tracks.back()->addFix(fix);
            fixes.append(fix);
        }
    }

    // The Worker, GUI and Fixer threads meet the records for the first time
    // together; each must see the same complete set.
    constexpr int kThreads = 3;
    std::atomic<int> ready{0};
    std::vector<std::vector<QList<TagChange *>>> seen(kThreads);
    std::vector<std::vector<int>> changed(kThreads);
    const auto use = [&](int thread) {
        // Each thread counts itself in and spins until all three have arrived, so their first uses
        // of the same fixes overlap.
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
            QThread::yieldCurrentThread();
        }
        for (Fix *fix : fixes) {
            // Both ways in: the whole list, and one record by name.
            if (thread == 1) {
                seen[thread].push_back(fix->tagChanges());
            } else {
                // The other threads ask for coverArt and comment by name. These must be the first
                // and the last of the 18 records.
                seen[thread].push_back(
                    {fix->tagChange(QStringLiteral("coverArt")), fix->tagChange(QStringLiteral("comment"))});
            }
            int count = 0;
            // Every thread also counts the changed records, which reads each record's state during
            // the race.
            for (TagChange *change : fix->tagChanges()) {
                count += change->isChanged() ? 1 : 0;
            }
            changed[thread].push_back(count);
        }
    };
    // Plain threads: their join is visible to the thread sanitizer.
    std::thread worker(use, 0);
    std::thread fixer(use, 2);
    // The calling thread plays thread 1, the one that takes the whole list.
    use(1);
    worker.join();
    fixer.join();

    for (int i = 0; i < fixes.size(); ++i) {
        const QList<TagChange *> &all = fixes.at(i)->tagChanges();
        QCOMPARE(all.size(), 18);
        // Every thread must have seen the very objects of the final list, not a second set made in
        // a race.
        QCOMPARE(seen[1][i], all);
        for (int thread : {0, 2}) {
            QCOMPARE(seen[thread][i].at(0), all.at(0));
            // The named lookups of threads 0 and 2 must match the first and last entries of that
            // same list.
            QCOMPARE(seen[thread][i].at(1), all.at(17));
            QCOMPARE(changed[thread][i], changed[1][i]);
        }
        // The cover differs from the file's and the album is new to it.
        QCOMPARE(changed[1][i], 2);
        // Record 0, the cover, is the one reported as Modified.
        QCOMPARE(all.at(0)->state(), TagChangeState::Modified);
    }
}

QTEST_GUILESS_MAIN(TestFix)
#include "tst_fix.moc"
