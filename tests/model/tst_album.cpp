/*
 * Qt Test cases that pin the observable behaviour of Album: the registry of albums by key, how
 * track statuses roll up and toggle, how a release is chosen and what completeness, conformity and
 * positions mean against it, folder and sort rules, title and artist name variants, and the cover
 * art file cache. Every test builds its albums, releases and tracks from scratch. The tracks are
 * owned by m_tracks through makeTrack, and cleanup tears everything down after each test in a
 * fixed order. Tracks go first, because a track's fix points at its album. Releases, albums and
 * artists follow, then options are reset and the cover cache folder is removed, so no test sees
 * another's state.
 */
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/foldernode.h"

#include "modelfixture.h"
#include "picturefixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <iterator>
#include <memory>
#include <vector>

using Positions = QList<QPair<int, int>>; // (track, disk) per track
using Variants = QList<QPair<QString, QString>>;

namespace {

// The TrackStatus values as plain ints, so they can sit in the QList<int> data columns and be
// compared directly with the int results of rollUpStatus() and Track::status().
constexpr int kAlreadyFixed = int(TrackStatus::AlreadyFixed);
constexpr int kReadyToFix = int(TrackStatus::ReadyToFix);
constexpr int kNeedsFixing = int(TrackStatus::NeedsFixing);
constexpr int kCannotFix = int(TrackStatus::CannotFix);
constexpr int kDontFix = int(TrackStatus::DontFix);
constexpr int kMixed = int(TrackStatus::Mixed);
constexpr int kUnknown = int(TrackStatus::Unknown);

using PictureFixture::pngBytes;

} // namespace

// One slot per behaviour; the _data slots feed QFETCH rows to the slot of the same name. The
// helpers create the tracks and albums, and the test only keeps raw pointers to them.
class TestAlbum : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void registry();
    void createReplacingKeepsOldAlbumUntilDeleteAll();
    void secondaryTypes();
    void artists();

    void rollUpStatus_data();
    void rollUpStatus();
    void fixSwitch_data();
    void fixSwitch();
    void trackCounts();

    void chooseReleaseYear_data();
    void chooseReleaseYear();
    void chooseReleaseWithoutReleases();
    void chooseReleasePrefersMatchingRelease();
    void chooseReleaseFallsBackToFirstInRanking();
    void chooseReleaseAmongFifty();

    void completenessPercent_data();
    void completenessPercent();
    void conformity_data();
    void conformity();
    void completenessState_data();
    void completenessState();
    void positions_data();
    void positions();
    void duplicatePositions_data();
    void duplicatePositions();
    void mainFolder_data();
    void mainFolder();
    void sortTracksUsesChangeValues();

    void nameVariants_data();
    void nameVariants();

    void coverArtPath_data();
    void coverArtPath();
    void coverFileWritten();
    void coverImageEncodedAsJpeg();
    void coverReadersFollowOption();
    void coverWriteFailureKeepsNothingBroken();
    void emptyCoverDataIsNotWritten();
    void coverDigestFollowsTheFile();

    void toStringFormat();

private:
    // Creates a selected track on album through ModelFixture and parks its ownership in m_tracks.
    // The returned pointer stays valid until m_tracks is cleared, by cleanup or by a test that
    // must drop tracks early.
    Track *makeTrack(Album *album, int status, int trackNumber = 0, int diskNumber = 1,
                     const QString &recordingId = QString());
    // Builds the common setup for position tests: an album keyed "group" with one release of the
    // given track and disk counts, and one track per (track, disk) pair with the given status. No
    // release is chosen yet; that is left to the test or to the method under test.
    Album *albumWithRelease(int releaseTracks, int releaseDisks, const Positions &positions,
                            int status = kReadyToFix);

    // Owns every track a test makes. It is cleared before the albums are deleted, so no surviving
    // fix refers to a deleted album.
    std::vector<std::unique_ptr<Track>> m_tracks;
};

// Runs once before all tests. It checks that the environment moved HOME under the temp folder, so
// cover files written by the cover tests cannot touch a real user cache.
void TestAlbum::initTestCase()
{
    // Naming the environment links its isolation in.
    QVERIFY(!TestEnvironment::home().isEmpty());
    // The cover files must land in the isolated test home, never in a real cache.
    QVERIFY(coverArtCacheDir().startsWith(QDir::homePath()));
    QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
}

void TestAlbum::cleanup()
{
    // Tracks first: their fixes hold album pointers, and Album::deleteAll would otherwise destroy
    // albums that live tracks still refer to.
    m_tracks.clear();
    Release::deleteAll();
    Album::deleteAll();
    Artist::deleteAll();
    // The cover tests switch the "albumart" option off; resetting it keeps that from leaking into
    // later tests.
    Option::resetAll();
    // Removing the cache folder lets each cover test start from "no cover", which coverFileWritten
    // checks before writing.
    QDir(coverArtCacheDir()).removeRecursively();
}

Track *TestAlbum::makeTrack(Album *album, int status, int trackNumber, int diskNumber,
                            const QString &recordingId)
{
    // The fixture returns a unique_ptr; moving it into the vector keeps the track alive for the
    // rest of the test.
    m_tracks.push_back(ModelFixture::selectedTrack(album, status, trackNumber, diskNumber, recordingId));
    return m_tracks.back().get();
}

Album *TestAlbum::albumWithRelease(int releaseTracks, int releaseDisks, const Positions &positions,
                                   int status)
{
    Album *album = Album::create(QStringLiteral("group"));
    auto *release = new Release;
    release->setId(QStringLiteral("release"));
    release->setTrackCount(releaseTracks);
    release->setDiskCount(releaseDisks);
    // From here on the pointer that intern returns is the one used, both for the back link to the
    // album and for the album's release list.
    release = Release::intern(release);
    release->setAlbum(album);
    album->addRelease(release);
    for (const auto &[track, disk] : positions) {
        makeTrack(album, status, track, disk);
    }
    return album;
}

// A fresh album reports zero year and counts, no compilation flag, no cover URL and no chosen
// release. deleteAll destroys the objects (the QPointer goes null) and frees their keys for reuse.
void TestAlbum::registry()
{
    QCOMPARE(Album::count(), 0);
    QCOMPARE(Album::find(QStringLiteral("a")), nullptr);
    Album *a = Album::create(QStringLiteral("a"));
    Album *b = Album::create(QStringLiteral("b"));
    QCOMPARE(Album::count(), 2);
    QCOMPARE(Album::find(QStringLiteral("a")), a);
    QCOMPARE(Album::find(QStringLiteral("b")), b);
    QCOMPARE(a->year(), 0);
    QCOMPARE(a->trackCount(), 0);
    QCOMPARE(a->diskCount(), 0);
    QVERIFY(!a->compilation());
    QVERIFY(a->coverArtUrl().isEmpty());
    QCOMPARE(a->release(), nullptr);

    // QPointer turns null when the QObject it watches is destroyed, which is how deletion, not
    // just removal from the registry, is proven.
    QPointer<Album> guard = a;
    Album::deleteAll();
    QCOMPARE(Album::count(), 0);
    QVERIFY(guard.isNull());
    QCOMPARE(Album::find(QStringLiteral("a")), nullptr);
    QVERIFY(Album::create(QStringLiteral("a")) != nullptr);
    QCOMPARE(Album::count(), 1);
}

void TestAlbum::createReplacingKeepsOldAlbumUntilDeleteAll()
{
    // A fix may still point at the replaced album, so it must stay alive, and
    // it must not leak either.
    QPointer<Album> first = Album::create(QStringLiteral("key"));
    Track *track = makeTrack(first, kReadyToFix);
    // Creating under an existing key replaces what find returns and keeps count at 1. The first
    // album must still answer track->fix()->album().
    Album *second = Album::create(QStringLiteral("key"));
    QCOMPARE(Album::find(QStringLiteral("key")), second);
    QCOMPARE(Album::count(), 1);
    QVERIFY(!first.isNull());
    QCOMPARE(track->fix()->album(), first.data());
    // The track goes before deleteAll, in the same order cleanup keeps, and only after deleteAll
    // is the replaced album gone.
    m_tracks.clear();
    Album::deleteAll();
    QVERIFY(first.isNull());
}

// compilation() follows the secondary types: it is true with "Compilation" among them, and false
// for the lowercase "compilation" or an empty list. The match is case sensitive.
void TestAlbum::secondaryTypes()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setSecondaryTypes({QStringLiteral("Live"), QStringLiteral("Compilation")});
    QVERIFY(album->compilation());
    QCOMPARE(album->secondaryTypes(), (QStringList{QStringLiteral("Live"), QStringLiteral("Compilation")}));
    album->setSecondaryTypes({QStringLiteral("compilation")});
    QVERIFY(!album->compilation());
    album->setSecondaryTypes({});
    QVERIFY(!album->compilation());
}

// setArtist replaces both the list and the display string. The string becomes the artist's name,
// here "Bob", not the earlier "Ann feat. Bob".
void TestAlbum::artists()
{
    Album *album = Album::create(QStringLiteral("a"));
    Artist *ann = Artist::forName(QStringLiteral("Ann"));
    Artist *bob = Artist::forName(QStringLiteral("Bob"));
    album->setArtists({ann, bob}, QStringLiteral("Ann feat. Bob"));
    QCOMPARE(album->artists(), (QList<Artist *>{ann, bob}));
    QCOMPARE(album->artistString(), QStringLiteral("Ann feat. Bob"));
    album->setArtist(bob);
    QCOMPARE(album->artists(), QList<Artist *>{bob});
    QCOMPARE(album->artistString(), QStringLiteral("Bob"));
}

// The rows pin an order-dependent rule. Empty gives Unknown, and all-equal gives that status. A
// ReadyToFix wins only if no two statuses differed before it. {Needs, Needs, Ready} and {Ready,
// Cannot} both give ReadyToFix, while {Needs, Cannot, Ready} meets a difference first and gives
// Mixed.
void TestAlbum::rollUpStatus_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("expected");
    QTest::newRow("no tracks") << QList<int>{} << kUnknown;
    QTest::newRow("ready after equal ones")
        << QList<int>{kNeedsFixing, kNeedsFixing, kReadyToFix} << kReadyToFix;
    QTest::newRow("ready after a difference") << QList<int>{kNeedsFixing, kCannotFix, kReadyToFix} << kMixed;
    QTest::newRow("ready first") << QList<int>{kReadyToFix, kCannotFix} << kReadyToFix;
    QTest::newRow("all already fixed") << QList<int>{kAlreadyFixed, kAlreadyFixed} << kAlreadyFixed;
    QTest::newRow("one track") << QList<int>{kDontFix} << kDontFix;
    QTest::newRow("different") << QList<int>{kAlreadyFixed, kDontFix} << kMixed;
}

void TestAlbum::rollUpStatus()
{
    QFETCH(QList<int>, statuses);
    QFETCH(int, expected);
    Album *album = Album::create(QStringLiteral("a"));
    for (int status : statuses) {
        makeTrack(album, status);
    }
    QCOMPARE(album->rollUpStatus(), expected);
}

// isFixEnabled is false as soon as any track is DontFix. Toggling while enabled turns ReadyToFix
// into DontFix, and toggling while disabled turns DontFix into ReadyToFix. AlreadyFixed,
// NeedsFixing and CannotFix never change, so a list of only those stays enabled after a toggle. No
// tracks counts as enabled.
void TestAlbum::fixSwitch_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QList<int>>("afterToggle");
    QTest::addColumn<bool>("enabledAfter");
    QTest::newRow("no tracks") << QList<int>{} << true << QList<int>{} << true;
    QTest::newRow("one don't fix") << QList<int>{kDontFix, kReadyToFix} << false
                                   << QList<int>{kReadyToFix, kReadyToFix} << true;
    QTest::newRow("all ready") << QList<int>{kReadyToFix, kReadyToFix, kAlreadyFixed} << true
                               << QList<int>{kDontFix, kDontFix, kAlreadyFixed} << false;
    QTest::newRow("others stay") << QList<int>{kNeedsFixing, kCannotFix} << true
                                 << QList<int>{kNeedsFixing, kCannotFix} << true;
}

// tracks() is read in creation order, so the afterToggle column lines up with the statuses column.
void TestAlbum::fixSwitch()
{
    QFETCH(QList<int>, statuses);
    QFETCH(bool, enabled);
    QFETCH(QList<int>, afterToggle);
    Album *album = Album::create(QStringLiteral("a"));
    for (int status : statuses) {
        makeTrack(album, status);
    }
    QCOMPARE(album->isFixEnabled(), enabled);
    album->toggleFix();
    QList<int> after;
    for (const Track *track : album->tracks()) {
        after.append(track->status());
    }
    QCOMPARE(after, afterToggle);
    QFETCH(bool, enabledAfter);
    QCOMPARE(album->isFixEnabled(), enabledAfter);
}

// Of these five statuses, two tracks count as assigned and three as identified. Other tests show
// that AlreadyFixed and ReadyToFix are assigned while DontFix is not.
void TestAlbum::trackCounts()
{
    Album *album = Album::create(QStringLiteral("a"));
    for (int status : {kAlreadyFixed, kReadyToFix, kDontFix, kNeedsFixing, kCannotFix}) {
        makeTrack(album, status);
    }
    QCOMPARE(album->assignedTrackCount(), 2);
    QCOMPARE(album->identifiedTrackCount(), 3);

    // Track::setFix keeps the list in step; a candidate is entered once.
    Track *moved = m_tracks.front().get();
    Album *other = Album::create(QStringLiteral("b"));
    auto *fix = new Fix(moved);
    fix->setAlbum(other);
    moved->setFix(fix);
    QCOMPARE(album->tracks().size(), 4);
    QCOMPARE(other->tracks(), QList<Track *>{moved});
    // Adding the same candidate twice still yields a single entry.
    other->addCandidateTrack(moved);
    other->addCandidateTrack(moved);
    QCOMPARE(other->candidateTracks(), QList<Track *>{moved});
}

// The album year becomes the earliest positive release year, or 0 when none is positive. Negatives
// count as unknown, so {-5, 2001} gives 2001.
void TestAlbum::chooseReleaseYear_data()
{
    QTest::addColumn<QList<int>>("years");
    QTest::addColumn<int>("expected");
    QTest::newRow("earliest positive") << QList<int>{0, 2004, 1999} << 1999;
    QTest::newRow("all unknown") << QList<int>{0, 0} << 0;
    QTest::newRow("one release") << QList<int>{2010} << 2010;
    QTest::newRow("negative is unknown") << QList<int>{-5, 2001} << 2001;
}

void TestAlbum::chooseReleaseYear()
{
    QFETCH(QList<int>, years);
    QFETCH(int, expected);
    Album *album = Album::create(QStringLiteral("a"));
    // 1234 is preset so the test shows chooseRelease overwrites the year even when the result is
    // 0.
    album->setYear(1234);
    for (int i = 0; i < years.size(); ++i) {
        auto *release = new Release;
        release->setId(QStringLiteral("r%1").arg(i));
        release->setYear(years.at(i));
        // Distinct track counts (10, 11, ...) let the check below tell which release's count was
        // copied to the album.
        release->setTrackCount(10 + i);
        release->setDiskCount(1);
        Release::intern(release)->setAlbum(album);
        album->addRelease(release);
    }
    album->chooseRelease();
    QCOMPARE(album->year(), expected);
    QVERIFY(album->release());
    QCOMPARE(album->trackCount(), album->release()->trackCount());
    QCOMPARE(album->diskCount(), 1);
}

// With no releases, chooseRelease warns, using the album's toString text, and leaves release null,
// the year as set and the track count at 0.
void TestAlbum::chooseReleaseWithoutReleases()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Nothing"));
    album->setArtist(Artist::forName(QStringLiteral("Ann")));
    album->setYear(2000);
    QTest::ignoreMessage(QtWarningMsg, "No releases for [@Album Nothing by Ann]");
    album->chooseRelease();
    QCOMPARE(album->release(), nullptr);
    QCOMPARE(album->year(), 2000);
    QCOMPARE(album->trackCount(), 0);

    // Without any release, conformity chooses, warns and fails.
    QTest::ignoreMessage(QtWarningMsg, "No releases for [@Album Nothing by Ann]");
    // The conformity check calls chooseRelease itself when nothing is chosen, hence the second
    // identical warning and a false result.
    QVERIFY(!album->assignedTracksConformToSelectedRelease());
}

// The year is 1990 while the chosen release is from 2000: the album year comes from the earliest
// release over all of them, not from the chosen one.
void TestAlbum::chooseReleasePrefersMatchingRelease()
{
    // The best ranked release lists a recording the album lacks; the second
    // lists exactly the album's recordings and is chosen.
    Album *album = Album::create(QStringLiteral("a"));
    makeTrack(album, kReadyToFix, 1, 1, QStringLiteral("rec1"));
    makeTrack(album, kReadyToFix, 2, 1, QStringLiteral("rec2"));
    // Each release lists two tracks with 2 as track count, so only the recording ids tell the two
    // releases apart.
    auto addRelease = [album](const QString &id, int year, const QStringList &recordings) {
        auto *release = new Release;
        release->setId(id);
        release->setTrackCount(2);
        release->setDiskCount(1);
        release->setYear(year);
        for (const QString &recording : recordings) {
            auto *track = new ReleaseTrack;
            track->setRecordingId(recording);
            track->setTitle(recording.toUpper());
            release->addTrack(track);
        }
        release = Release::intern(release);
        release->setAlbum(album);
        album->addRelease(release);
        return release;
    };
    addRelease(QStringLiteral("early"), 1990, {QStringLiteral("rec1"), QStringLiteral("other")});
    Release *matching =
        addRelease(QStringLiteral("late"), 2000, {QStringLiteral("rec1"), QStringLiteral("rec2")});
    album->chooseRelease();
    QCOMPARE(album->release(), matching);
    QCOMPARE(album->year(), 1990);
    QCOMPARE(album->trackCount(), 2);
}

// No release lists any recordings, so matching cannot decide. The test expects the release whose
// count equals the ten assigned tracks. The year still comes from the earliest release, 2000 - 12
// = 1988.
void TestAlbum::chooseReleaseFallsBackToFirstInRanking()
{
    Album *album = Album::create(QStringLiteral("a"));
    for (int i = 1; i <= 10; ++i) {
        makeTrack(album, kReadyToFix, i, 1, QStringLiteral("rec%1").arg(i));
    }
    Release *ten = nullptr;
    // Years run 2000 - count: 1988, 1990, 1991 and 1989, so the chosen 10-track release is not the
    // earliest.
    const QList<int> counts = {12, 10, 9, 11};
    for (int count : counts) {
        auto *release = new Release;
        release->setId(QStringLiteral("r%1").arg(count));
        release->setTrackCount(count);
        release->setDiskCount(1);
        release->setYear(2000 - count);
        release = Release::intern(release);
        release->setAlbum(album);
        album->addRelease(release);
        if (count == 10) {
            ten = release;
        }
    }
    album->chooseRelease();
    QCOMPARE(album->release(), ten);
    QCOMPARE(album->trackCount(), 10);
    QCOMPARE(album->year(), 1988);
}

// A fixed seed (4) makes the random releases repeat on every run. The check is that no release
// isPreferredTo the chosen one, given the album's assigned count, so chooseRelease must return a
// release that none other beats.
void TestAlbum::chooseReleaseAmongFifty()
{
    // Albums with many releases used to be sorted with an inconsistent
    // comparator; the checked and sanitizer builds watch this sort.
    QRandomGenerator random(4);
    static const char *formats[] = {"CD", "Digital", "Vinyl", "12\" Vinyl", "Cassette", ""};
    for (int round = 0; round < 20; ++round) {
        Album *album = Album::create(QStringLiteral("a%1").arg(round));
        for (int i = 0; i < random.bounded(0, 15); ++i) {
            makeTrack(album, random.bounded(2) ? kReadyToFix : kAlreadyFixed, i + 1);
        }
        for (int i = 0; i < 50; ++i) {
            auto *release = new Release;
            release->setId(QStringLiteral("r%1-%2").arg(round).arg(i));
            // The ranges include the edge values: track count -1, disk count 0, year 0 about a
            // third of the time, and month 0.
            release->setTrackCount(random.bounded(-1, 16));
            release->setDiskCount(random.bounded(0, 3));
            release->setYear(random.bounded(3) ? 1995 + random.bounded(5) : 0);
            release->setMonth(random.bounded(0, 3));
            // std::size(formats) is 6, so the draw covers every entry including the empty format.
            release->setFormat(QString::fromUtf8(formats[random.bounded(int(std::size(formats)))]));
            release->setCountry(random.bounded(2) ? QStringLiteral("US") : QStringLiteral("GB"));
            release = Release::intern(release);
            release->setAlbum(album);
            album->addRelease(release);
        }
        album->chooseRelease();
        const Release *chosen = album->release();
        QVERIFY(chosen);
        const int assigned = album->assignedTrackCount();
        for (const Release *release : album->releases()) {
            QVERIFY2(!release->isPreferredTo(chosen, assigned), qPrintable(release->toString()));
        }
    }
}

// Percent is assigned * 100 / release track count, with integer division: 9 of 12 gives 75 and 2
// of 3 gives 66. A count of 0 gives 0 rather than dividing, and more tracks than listed gives over
// 100 (5 of 4 is 125).
void TestAlbum::completenessPercent_data()
{
    QTest::addColumn<int>("releaseTracks");
    QTest::addColumn<int>("assigned");
    QTest::addColumn<int>("percent");
    QTest::newRow("no track count") << 0 << 3 << 0;
    QTest::newRow("9 of 12") << 12 << 9 << 75;
    QTest::newRow("2 of 3 rounds down") << 3 << 2 << 66;
    QTest::newRow("more than all") << 4 << 5 << 125;
}

void TestAlbum::completenessPercent()
{
    QFETCH(int, releaseTracks);
    QFETCH(int, assigned);
    QFETCH(int, percent);
    Positions positions;
    for (int i = 1; i <= assigned; ++i) {
        positions.append({i, 1});
    }
    Album *album = albumWithRelease(releaseTracks, 1, positions);
    // A DontFix track is not assigned, so it does not add to the numerator.
    makeTrack(album, kDontFix, 99, 1);
    // Before a release is chosen the percent is 0, even though the album has a release.
    QCOMPARE(album->completenessPercent(), 0);
    album->chooseRelease();
    QCOMPARE(album->completenessPercent(), percent);
}

// Conformity needs the assigned count to equal the release track count, and every assigned
// position to be unique with a track in 1..count and a disk in 1..disk count. Tracks on disk 0 are
// not checked for position, but they still count: {4,0},{4,0},{1,1},{2,1} is four tracks for four
// and conforms. Zero listed with none assigned conforms too.
void TestAlbum::conformity_data()
{
    QTest::addColumn<int>("releaseTracks");
    QTest::addColumn<int>("releaseDisks");
    QTest::addColumn<Positions>("positions");
    QTest::addColumn<bool>("conforms");
    QTest::newRow("all positions") << 3 << 1 << Positions{{1, 1}, {2, 1}, {3, 1}} << true;
    QTest::newRow("count differs") << 3 << 1 << Positions{{1, 1}, {2, 1}} << false;
    QTest::newRow("same position twice") << 2 << 1 << Positions{{4, 1}, {4, 1}} << false;
    QTest::newRow("same track number on disk 0")
        << 4 << 1 << Positions{{4, 0}, {4, 0}, {1, 1}, {2, 1}} << true;
    QTest::newRow("track number 0") << 2 << 1 << Positions{{0, 1}, {1, 1}} << false;
    QTest::newRow("track number past the count") << 2 << 1 << Positions{{1, 1}, {3, 1}} << false;
    QTest::newRow("disk past the count") << 2 << 1 << Positions{{1, 1}, {1, 2}} << false;
    QTest::newRow("two disks") << 2 << 2 << Positions{{1, 1}, {1, 2}} << true;
    QTest::newRow("nothing assigned, nothing listed") << 0 << 0 << Positions{} << true;
}

void TestAlbum::conformity()
{
    QFETCH(int, releaseTracks);
    QFETCH(int, releaseDisks);
    QFETCH(Positions, positions);
    QFETCH(bool, conforms);
    Album *album = albumWithRelease(releaseTracks, releaseDisks, positions);
    // Tracks that are not assigned play no part.
    makeTrack(album, kDontFix, 1, 1);
    makeTrack(album, kNeedsFixing, 1, 1);
    QCOMPARE(album->assignedTracksConformToSelectedRelease(), conforms);
    QVERIFY(album->release());
}

// Complete needs a conforming set that also fills the release. Duplicates or a missing track both
// give Incomplete.
void TestAlbum::completenessState_data()
{
    QTest::addColumn<int>("releaseTracks");
    QTest::addColumn<Positions>("positions");
    QTest::addColumn<int>("state");
    QTest::newRow("complete") << 2 << Positions{{1, 1}, {2, 1}} << int(AlbumCompleteness::Complete);
    QTest::newRow("missing a track") << 3 << Positions{{1, 1}, {2, 1}} << int(AlbumCompleteness::Incomplete);
    QTest::newRow("not conforming") << 2 << Positions{{1, 1}, {1, 1}} << int(AlbumCompleteness::Incomplete);
}

void TestAlbum::completenessState()
{
    QFETCH(int, releaseTracks);
    QFETCH(Positions, positions);
    QFETCH(int, state);
    Album *album = albumWithRelease(releaseTracks, 1, positions);
    QCOMPARE(int(album->completenessState()), state);
}

// hasPosition asks whether a position lies within the chosen release's counts. A zero track or
// disk is an unknown position and passes. hasTrackAt is true only where an assigned track sits.
void TestAlbum::positions_data()
{
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("disk");
    QTest::addColumn<bool>("hasPosition");
    QTest::addColumn<bool>("hasTrackAt");
    // The album lists 10 tracks on 2 disks and holds tracks at (3, 1) and (5, 2).
    QTest::newRow("held") << 3 << 1 << true << true;
    QTest::newRow("held on disk 2") << 5 << 2 << true << true;
    QTest::newRow("free") << 4 << 1 << true << false;
    QTest::newRow("track past the count") << 11 << 1 << false << false;
    QTest::newRow("disk past the count") << 1 << 3 << false << false;
    QTest::newRow("last position") << 10 << 2 << true << false;
    QTest::newRow("track 0") << 0 << 1 << true << false;
    QTest::newRow("disk 0") << 3 << 0 << true << false;
}

void TestAlbum::positions()
{
    QFETCH(int, track);
    QFETCH(int, disk);
    QFETCH(bool, hasPosition);
    QFETCH(bool, hasTrackAt);
    Album *album = albumWithRelease(10, 2, Positions{{3, 1}, {5, 2}});
    // A DontFix track at track 0 does not make the "track 0" row report a track.
    makeTrack(album, kDontFix, 0, 1);
    album->chooseRelease();
    QCOMPARE(album->hasPosition(track, disk), hasPosition);
    QCOMPARE(album->hasTrackAt(track, disk), hasTrackAt);
}

// Only assigned tracks clash: a ReadyToFix and an AlreadyFixed track at (4, 1) are duplicates,
// while a DontFix at the same place is ignored. The same track number on different disks is no
// clash.
void TestAlbum::duplicatePositions_data()
{
    QTest::addColumn<Positions>("positions");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("duplicates");
    QTest::newRow("two at one position")
        << Positions{{4, 1}, {4, 1}} << QList<int>{kReadyToFix, kAlreadyFixed} << true;
    QTest::newRow("other disks") << Positions{{4, 1}, {4, 2}} << QList<int>{kReadyToFix, kReadyToFix}
                                 << false;
    QTest::newRow("one is not assigned")
        << Positions{{4, 1}, {4, 1}} << QList<int>{kReadyToFix, kDontFix} << false;
    QTest::newRow("all different") << Positions{{1, 1}, {2, 1}, {3, 1}}
                                   << QList<int>{kReadyToFix, kReadyToFix, kReadyToFix} << false;
}

void TestAlbum::duplicatePositions()
{
    QFETCH(Positions, positions);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, duplicates);
    Album *album = Album::create(QStringLiteral("a"));
    for (int i = 0; i < positions.size(); ++i) {
        makeTrack(album, statuses.at(i), positions.at(i).first, positions.at(i).second);
    }
    // The arguments only rule out the unknown position.
    QCOMPARE(album->hasDuplicatePositions(9, 9), duplicates);
    // Even with two assigned tracks at (4, 1), a zero track or a zero disk argument gives false.
    QVERIFY(!album->hasDuplicatePositions(0, 1));
    QVERIFY(!album->hasDuplicatePositions(4, 0));
}

// The main folder is the folder that holds more tracks than any other. Tracks without a folder are
// not counted for it: three tracks without a folder lose to two in B. A tie, three against three,
// gives null.
void TestAlbum::mainFolder_data()
{
    QTest::addColumn<QList<int>>("folders"); // per track: folder index, -1 for none
    QTest::addColumn<int>("expected");       // -1 for null
    QTest::newRow("no tracks") << QList<int>{} << -1;
    QTest::newRow("no folders") << QList<int>{-1, -1} << -1;
    QTest::newRow("three against two") << QList<int>{0, 1, 0, 1, 0} << 0;
    QTest::newRow("three each") << QList<int>{0, 1, 0, 1, 0, 1} << -1;
    QTest::newRow("two against one, and no folder") << QList<int>{-1, 1, 1, 0, -1, -1} << 1;
}

void TestAlbum::mainFolder()
{
    QFETCH(QList<int>, folders);
    QFETCH(int, expected);
    // The child nodes belong to root, which lives on the stack and dies at the end of this
    // function.
    FolderNode root(QStringLiteral("Music"));
    FolderNode *nodes[] = {root.childOrCreate(QStringLiteral("A")), root.childOrCreate(QStringLiteral("B"))};
    Album *album = Album::create(QStringLiteral("a"));
    for (int folder : folders) {
        Track *track = makeTrack(album, kReadyToFix);
        track->setFolder(folder < 0 ? nullptr : nodes[folder]);
    }
    QCOMPARE(album->mainFolder(), expected < 0 ? nullptr : nodes[expected]);
    // Drops the tracks while the folder nodes they point at still exist, before root is destroyed.
    m_tracks.clear();
}

// Sorting is by disk, then by track number as a number (2 before 10). The fix's overridden values
// are used instead of the track's own values.
void TestAlbum::sortTracksUsesChangeValues()
{
    Album *album = Album::create(QStringLiteral("a"));
    Track *d2t1 = makeTrack(album, kReadyToFix, 1, 2);
    Track *d1t10 = makeTrack(album, kReadyToFix, 10, 1);
    Track *d1t2 = makeTrack(album, kReadyToFix, 2, 1);
    Track *overridden = makeTrack(album, kReadyToFix, 7, 2);
    // The user moved this one to the front of disk 1.
    overridden->fix()->tagChange(QStringLiteral("diskNumber"))->setOverride(1);
    overridden->fix()->tagChange(QStringLiteral("trackNumber"))->setOverride(1);
    album->sortTracks();
    QCOMPARE(album->tracks(), (QList<Track *>{overridden, d1t2, d1t10, d2t1}));
}

// Variants pair each artist in the list with pieces of the title. For each separator in the title,
// in order, the title splits at it into two trimmed pieces, so "Live: Tokyo/Osaka" gives Live /
// Tokyo/Osaka, then Live: Tokyo / Osaka. Empty pieces are dropped.
void TestAlbum::nameVariants_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("artists");
    QTest::addColumn<QString>("artistString");
    QTest::addColumn<Variants>("variants");

    const QString ann = QStringLiteral("Ann");
    const QString bob = QStringLiteral("Bob");
    QTest::newRow("colon and slash") << "Live: Tokyo/Osaka" << QStringList{ann, bob} << "Ann & Bob"
                                     << Variants{{ann, "Live"},        {ann, "Tokyo/Osaka"},
                                                 {ann, "Live: Tokyo"}, {ann, "Osaka"},
                                                 {bob, "Live"},        {bob, "Tokyo/Osaka"},
                                                 {bob, "Live: Tokyo"}, {bob, "Osaka"}};
    QTest::newRow("separators in their order")
        << "Hits - Vol. 1" << QStringList{ann} << "Ann"
        << Variants{{ann, "Hits"}, {ann, "Vol. 1"}, {ann, "Hits - Vol"}, {ann, "1"}};
    QTest::newRow("empty pieces dropped")
        << "/Blue//" << QStringList{ann} << "Ann" << Variants{{ann, "Blue"}};
    // Loose keys lowercase the title, fold accents, turn "&" into "and" and remove the artist
    // string in any case. "Déjà Vu & Ann Live" with "ANN" gives "deja vu and live". For "Abbey
    // Road", a key appears only when the artist string is empty.
    QTest::newRow("artist name in the title")
        << "The Best of Ann" << QStringList{ann} << "Ann" << Variants{{ann, "the best of"}};
    QTest::newRow("loose keys fold and join")
        << "Déjà Vu & Ann Live" << QStringList{ann} << "ANN" << Variants{{ann, "deja vu and live"}};
    QTest::newRow("nothing to vary") << "Abbey Road" << QStringList{ann} << "Ann" << Variants{};
    QTest::newRow("empty artist string")
        << "Abbey Road" << QStringList{ann} << "" << Variants{{ann, "abbey road"}};
    // With no artists there is nobody to pair a piece with, so the list is empty even though the
    // title has a separator.
    QTest::newRow("no artists") << "Live: Tokyo" << QStringList{} << "" << Variants{};
}

void TestAlbum::nameVariants()
{
    QFETCH(QString, title);
    QFETCH(QStringList, artists);
    QFETCH(QString, artistString);
    QFETCH(Variants, variants);
    Album *album = Album::create(QStringLiteral("a"));
    QList<Artist *> list;
    for (const QString &name : artists) {
        list.append(Artist::forName(name));
    }
    album->setArtists(list, artistString);
    album->setTitle(title);
    QCOMPARE(album->nameVariants(), variants);
}

// The artist folder is built from the artist names. "The Beatles" gives "beatles" and two artists
// are joined by "-". No artists, or a name that reduces to nothing usable such as "../..", gives
// "_unknown".
void TestAlbum::coverArtPath_data()
{
    QTest::addColumn<QStringList>("artists");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artistFolder");
    QTest::newRow("no artists") << QStringList{} << "Blue Train"
                                << "_unknown";
    QTest::newRow("one artist") << QStringList{"The Beatles"} << "Abbey Road"
                                << "beatles";
    QTest::newRow("two artists") << QStringList{"Simon", "Garfunkel"} << "Bookends"
                                 << "simon-garfunkel";
    QTest::newRow("no way out of the cache") << QStringList{"../.."} << "../../etc"
                                             << "_unknown";
}

void TestAlbum::coverArtPath()
{
    QFETCH(QStringList, artists);
    QFETCH(QString, title);
    QFETCH(QString, artistFolder);
    Album *album = Album::create(QStringLiteral("a"));
    QList<Artist *> list;
    for (const QString &name : artists) {
        list.append(Artist::forName(name));
    }
    album->setArtists(list, artists.join(QStringLiteral(" & ")));
    album->setTitle(title);
    // A local album has no id: the hash of its whole title names its folder.
    QCOMPARE(album->coverArtPath(), coverArtCacheDir() + artistFolder + QStringLiteral("/title-") +
                                        sha1Hex(title) + QStringLiteral("/_cover"));
    QVERIFY(QFileInfo(album->coverArtPath()).absoluteFilePath().startsWith(coverArtCacheDir()));
}

// Writing cover data emits imageChanged once and puts the exact bytes at coverArtPath. The readers
// then return them and decode the picture.
void TestAlbum::coverFileWritten()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setArtist(Artist::forName(QStringLiteral("Ann")));
    album->setTitle(QStringLiteral("Blue"));
    QVERIFY(!album->hasCoverArt());
    QVERIFY(album->coverImage().isNull());
    QVERIFY(album->coverArtData().isEmpty());

    QSignalSpy spy(album, &Album::imageChanged);
    const QByteArray red = pngBytes(Qt::red);
    album->setCoverArtData(red);
    QCOMPARE(spy.count(), 1);
    QVERIFY(album->hasCoverArt());
    QCOMPARE(album->coverArtPath(), coverArtCacheDir() + QStringLiteral("ann/title-") +
                                        sha1Hex(QStringLiteral("Blue")) + QStringLiteral("/_cover"));
    QFile file(album->coverArtPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), red);
    QCOMPARE(album->coverArtData(), red);
    QCOMPARE(album->coverImage().pixelColor(0, 0), QColor(Qt::red));

    // Replaced in place, and no temporary file is left beside it.
    const QByteArray green = pngBytes(Qt::green, 8);
    album->setCoverArtData(green);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(album->coverArtData(), green);
    // Hidden files are listed too, so a leftover temporary file of any name would make this list
    // longer than one entry.
    QCOMPARE(QDir(QFileInfo(album->coverArtPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("_cover")});

    // Another album with the same artists and title shares the file.
    Album *same = Album::create(QStringLiteral("b"));
    // A lowercase "ann" reaches the same "ann" folder, so the second album finds the green file
    // without writing anything.
    same->setArtist(Artist::forName(QStringLiteral("ann")));
    same->setTitle(QStringLiteral("Blue"));
    QVERIFY(same->hasCoverArt());
    QCOMPARE(same->coverArtData(), green);
}

// An image, as opposed to raw bytes, is stored JPEG encoded; the check looks for the JPEG
// start-of-image marker. The size survives the encoding.
void TestAlbum::coverImageEncodedAsJpeg()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Blue"));
    QSignalSpy spy(album, &Album::imageChanged);
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    album->setCoverArtImage(image);
    QCOMPARE(spy.count(), 1);
    const QByteArray bytes = album->coverArtData();
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF"));
    QCOMPARE(album->coverImage().size(), QSize(16, 8));
}

// With "albumart" off, hasCoverArt still sees the file, but coverImage and coverArtData return
// nothing. Switching the option back on makes the picture readable again.
void TestAlbum::coverReadersFollowOption()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Blue"));
    album->setCoverArtData(pngBytes(Qt::red));
    Option::forKey(QStringLiteral("albumart"))->setValue(false);
    QVERIFY(album->hasCoverArt());
    QVERIFY(album->coverImage().isNull());
    QVERIFY(album->coverArtData().isEmpty());
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
    QVERIFY(!album->coverImage().isNull());

    // A file that is no picture is no cover: it fails the checks a download passes, and goes.
    QFile file(album->coverArtPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    // Reading a file that does not decode logs a warning, returns empty data and deletes the file.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Removing cover file")));
    QVERIFY(album->coverImage().isNull());
    QCOMPARE(album->coverArtData(), QByteArray());
    QVERIFY(!QFile::exists(album->coverArtPath()));
}

// A non-empty folder at the cover path makes the write fail with a warning. The signal still fires
// once, and afterwards no reader reports a cover.
void TestAlbum::coverWriteFailureKeepsNothingBroken()
{
    // A folder that is not empty where the cover file belongs: the cover cannot be written.
    Album *album = Album::create(QStringLiteral("a"));
    album->setArtist(Artist::forName(QStringLiteral("Ann")));
    album->setTitle(QStringLiteral("Blue"));
    QVERIFY(QDir().mkpath(album->coverArtPath()));
    QFile blocker(album->coverArtPath() + QStringLiteral("/inside"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The spy is attached after the blocking folder is made, so the count of 1 comes from
    // setCoverArtData alone.
    QSignalSpy spy(album, &Album::imageChanged);
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("Error opening file for writing ") + album->coverArtPath()));
    album->setCoverArtData(pngBytes(Qt::red));
    QCOMPARE(spy.count(), 1);
    QVERIFY(!album->hasCoverArt());
    QVERIFY(album->coverImage().isNull());
    QVERIFY(album->coverArtData().isEmpty());
}

void TestAlbum::coverDigestFollowsTheFile()
{
    // Kept for the file as it is: every change of it is seen, by this album and by another one
    // sharing the file.
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Blue"));
    // No file yet, so the digest is empty. The two equal checks after the write show repeated
    // reads stay stable.
    QCOMPARE(album->coverArtDigest(), QByteArray());
    const QByteArray red = pngBytes(Qt::red);
    album->setCoverArtData(red);
    QCOMPARE(album->coverArtDigest(), ImageTagDefinition::digest(red));
    QCOMPARE(album->coverArtDigest(), ImageTagDefinition::digest(red));

    Album *same = Album::create(QStringLiteral("b"));
    same->setTitle(QStringLiteral("Blue"));
    const QByteArray green = pngBytes(Qt::green, 8);
    same->setCoverArtData(green);
    // The second album wrote the shared file, and the first album's digest now follows the green
    // bytes.
    QCOMPARE(album->coverArtDigest(), ImageTagDefinition::digest(green));

    // Written behind the albums' backs, the old time put back: still another file.
    const QByteArray blue = pngBytes(Qt::blue, 8);
    // The old modification time is put back after the rewrite, so the check at 832 proves the
    // digest is not kept on the strength of the timestamp alone.
    const QDateTime stamp = QFileInfo(album->coverArtPath()).lastModified();
    {
        QSaveFile file(album->coverArtPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(blue);
        // QSaveFile writes to a temporary file and only replaces the cover on commit.
        QVERIFY(file.commit());
    }
    {
        QFile file(album->coverArtPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    QCOMPARE(album->coverArtDigest(), ImageTagDefinition::digest(blue));

    // No picture: removed, and no digest.
    {
        QFile file(album->coverArtPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // As with the readers, a file that is no picture is removed with a warning, and the digest is
    // empty both then and after.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Removing cover file")));
    QCOMPARE(album->coverArtDigest(), QByteArray());
    QVERIFY(!QFile::exists(album->coverArtPath()));
    QCOMPARE(album->coverArtDigest(), QByteArray());

    // With the option off the digest is empty even right after a write. It returns as soon as the
    // option is back on, so the file was written all the same.
    Option::forKey(QStringLiteral("albumart"))->setValue(false);
    album->setCoverArtData(red);
    QCOMPARE(album->coverArtDigest(), QByteArray());
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
    QCOMPARE(album->coverArtDigest(), ImageTagDefinition::digest(red));
}

// Empty data is refused with a warning that uses the album's toString, here with no artists after
// "by". The signal still fires, and nothing is stored.
void TestAlbum::emptyCoverDataIsNotWritten()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Blue"));
    QSignalSpy spy(album, &Album::imageChanged);

    QTest::ignoreMessage(QtWarningMsg, "No cover art data for [@Album Blue by ]");
    album->setCoverArtData(QByteArray());
    QCOMPARE(spy.count(), 1);
    QVERIFY(!album->hasCoverArt());

    // An image that cannot be encoded leaves an existing cover alone.
    const QByteArray red = pngBytes(Qt::red);
    album->setCoverArtData(red);
    QTest::ignoreMessage(QtWarningMsg, "No cover art data for [@Album Blue by ]");
    // A null image yields no data to write: it warns and emits, the third signal after the empty
    // write and the red write, and the red cover stays.
    album->setCoverArtImage(QImage());
    QCOMPARE(spy.count(), 3);
    QCOMPARE(album->coverArtData(), red);
}

// toString lists the artists' names joined by ", " and a final " & ", and ignores the artist
// string "whatever".
void TestAlbum::toStringFormat()
{
    Album *album = Album::create(QStringLiteral("a"));
    album->setTitle(QStringLiteral("Bookends"));
    album->setArtists({Artist::forName(QStringLiteral("Ann")), Artist::forName(QStringLiteral("Bob")),
                       Artist::forName(QStringLiteral("Cy"))},
                      QStringLiteral("whatever"));
    QCOMPARE(album->toString(), QStringLiteral("[@Album Bookends by Ann, Bob & Cy]"));
}

// A main function that needs no GUI application. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestAlbum)
#include "tst_album.moc"
