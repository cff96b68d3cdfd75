/*
 * Tests Release: how it ranks against other releases, how it finds tracks by recording id and by
 * title, how it matches a set of tracks, and the intern registry that files one release per id.
 * isPreferredTo ranks by six rules in turn: the distance of the track count from the number of
 * assigned tracks, the date with known parts first, the format, fewer disks, more tracks, and the
 * US before other countries. The registries of releases, albums and artists are static and point
 * at each other. cleanup() therefore empties all of them after each test, and several tests check
 * that emptying one, in any order, leaves no pointer to a freed object. Releases are built from
 * short space-separated descriptions by makeRelease.
 */
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"

#include "modelfixture.h"
#include "testenvironment.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// "tracks=10 date=2001-5-0 format=CD disks=1 country=US"; missing fields keep
// the defaults of a new release.
Release *makeRelease(const QString &description, const QString &id = QString())
{
    auto *release = new Release;
    release->setId(id);
    // Fields are split at spaces, so a format containing a space is written with '_' and turned
    // back into a space below; any other field name is ignored.
    const QStringList fields = description.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        const QString name = field.section(QLatin1Char('='), 0, 0);
        const QString value = field.section(QLatin1Char('='), 1);
        if (name == QLatin1String("tracks")) {
            release->setTrackCount(value.toInt());
        } else if (name == QLatin1String("disks")) {
            release->setDiskCount(value.toInt());
        } else if (name == QLatin1String("date")) {
            // The date is year/month/day, and a missing part reads as 0 through value() and
            // toInt().
            const QStringList parts = value.split(QLatin1Char('/'));
            release->setYear(parts.value(0).toInt());
            release->setMonth(parts.value(1).toInt());
            release->setDay(parts.value(2).toInt());
        } else if (name == QLatin1String("format")) {
            release->setFormat(QString(value).replace(QLatin1Char('_'), QLatin1Char(' ')));
        } else if (name == QLatin1String("country")) {
            release->setCountry(value);
        }
    }
    return release;
}

ReleaseTrack *makeReleaseTrack(const QString &recordingId, const QString &title = QString(), int position = 0)
{
    // By default the title is empty and the position is 0, which leaves a track that can be found
    // only by its recording id.
    auto *track = new ReleaseTrack;
    track->setRecordingId(recordingId);
    track->setTitle(title);
    track->setTrackPosition(position);
    return track;
}

} // namespace

class TestRelease : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void ranking_data();
    void ranking();
    void rankingTakesAssignedTracksFromItsAlbum();
    void rankingIsStrictWeakOrdering();
    void sortingFiftyReleases();

    void trackLookup();
    void tracksReplacedUnderBothKeysAreStillOwned();
    void matchesTracks_data();
    void matchesTracks();

    void internFirstAndSame();
    void internDuplicateIsDeleted();
    void internDuplicateAlreadyGivenToAlbum();
    void internAfterIdChange();
    void deletingRegisteredReleaseUnregisters();
    void deleteAllLeavesNoDanglingPointers_data();
    void deleteAllLeavesNoDanglingPointers();
    void deleteAllInAnyOrder_data();
    void deleteAllInAnyOrder();

    void toStringFormat();

private:
    Track *makeTrack(Album *album, const QString &recordingId, int status);

    std::vector<std::unique_ptr<Track>> m_tracks;
};

void TestRelease::initTestCase()
{
    // Naming the environment links its isolation in.
    QVERIFY(!TestEnvironment::home().isEmpty());
}

void TestRelease::cleanup()
{
    // The tracks owned here are released before the registries are emptied.
    m_tracks.clear();
    Release::deleteAll();
    Album::deleteAll();
    Artist::deleteAll();
}

Track *TestRelease::makeTrack(Album *album, const QString &recordingId, int status)
{
    // m_tracks owns each track until cleanup, so the returned pointer stays valid for the whole
    // test function.
    m_tracks.push_back(ModelFixture::selectedTrack(album, status, 0, 1, recordingId));
    return m_tracks.back().get();
}

void TestRelease::ranking_data()
{
    // assigned is the number of assigned tracks passed to isPreferredTo. aFirst and bFirst are the
    // two directions of the comparison, and both are false when the releases are equivalent.
    QTest::addColumn<int>("assigned");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");

    // Rule 1: distance of the track count from the assigned tracks.
    QTest::newRow("exact count beats any date") << 10 << "tracks=10 date=2005"
                                                << "tracks=12 date=1990" << true << false;
    // 9 and 11 are both one away from 10, so rule 1 ties. Date, format and disks tie as well, and
    // the rule of more tracks picks 11.
    QTest::newRow("9 and 11 tie, more tracks decide") << 10 << "tracks=9"
                                                      << "tracks=11" << false << true;
    // The distance ties again, and the date comes before the track count, so 1990 wins.
    QTest::newRow("9 and 11 tie, the date decides") << 10 << "tracks=9 date=1990"
                                                    << "tracks=11 date=2000" << true << false;
    // A count of 0 counts as n away from n assigned tracks. Here 0 and 20 are both 10 away from
    // 10, and more tracks decide.
    QTest::newRow("no count is distance n, like 20 for 10") << 10 << "tracks=0"
                                                            << "tracks=20" << false << true;
    // 0 is 10 away and 15 only 5, so 15 wins despite its later date.
    QTest::newRow("no count loses to a nearer one") << 10 << "tracks=0 date=1990"
                                                    << "tracks=15 date=2000" << false << true;
    // With 0 assigned, rule 1 is skipped and the earlier date wins, even though 10 would be
    // nearer.
    QTest::newRow("no assigned tracks, rule skipped") << 0 << "tracks=10 date=2001"
                                                      << "tracks=12 date=1999" << false << true;
    // INT_MAX is 2147483637 away from 10, while -2147483647 is 2147483657 away, more than an int
    // holds. a stays nearer only if the distance does not wrap.
    QTest::newRow("huge counts do not overflow") << 10 << "tracks=2147483647"
                                                 << "tracks=-2147483647" << true << false;

    // Rule 2: the date, a known part before an unknown one.
    QTest::newRow("May 1999 before 2001") << 10 << "tracks=10 date=2001/0/0"
                                          << "tracks=10 date=1999/5/0" << false << true;
    // A year of 0 is unknown and loses to any known year.
    QTest::newRow("a known year before none") << 10 << "tracks=10 date=0"
                                              << "tracks=10 date=2005" << false << true;
    // With the years equal, a known month beats an unknown one.
    QTest::newRow("a known month before none") << 0 << "date=2001/3"
                                               << "date=2001/0" << true << false;
    QTest::newRow("the earlier day") << 0 << "date=2001/3/2"
                                     << "date=2001/3/1" << false << true;
    QTest::newRow("a negative year is unknown") << 0 << "date=-1"
                                                << "date=2005" << false << true;
    // -1 and 0 both mean an unknown year and nothing else differs, so neither comes first.
    QTest::newRow("negative and zero are alike") << 0 << "date=-1"
                                                 << "date=0" << false << false;

    // Rule 3: the preferred formats; every other format stands with the CD.
    QTest::newRow("CD before Vinyl") << 0 << "format=Vinyl"
                                     << "format=CD" << false << true;
    QTest::newRow("Digital before Vinyl") << 0 << "format=Digital"
                                          << "format=Vinyl" << true << false;
    QTest::newRow("Vinyl before 12-inch vinyl") << 0 << "format=12\"_Vinyl"
                                                << "format=Vinyl" << false << true;
    // A format outside the list ranks like CD, so rule 3 ties and fewer disks decide.
    QTest::newRow("unlisted against CD, fewer disks decide") << 0 << "format=Cassette disks=1"
                                                             << "format=CD disks=2" << true << false;
    QTest::newRow("unlisted against CD, more disks lose") << 0 << "format=Cassette disks=2"
                                                          << "format=CD disks=1" << false << true;
    // Two unlisted formats also tie on rule 3.
    QTest::newRow("unlisted formats, disks decide") << 0 << "format=Cassette disks=2"
                                                    << "format=DVD disks=1" << false << true;
    // An unlisted format ranks like CD and so beats Vinyl, even with more disks.
    QTest::newRow("unlisted before Vinyl") << 0 << "format=Cassette disks=2"
                                           << "format=Vinyl disks=1" << true << false;
    // Lowercase vinyl is not Vinyl, so it counts as unlisted, ties with CD, and one disk beats
    // two.
    QTest::newRow("format text is exact") << 0 << "format=vinyl disks=1"
                                          << "format=CD disks=2" << true << false;

    // Rules 4 to 6.
    QTest::newRow("fewer disks") << 0 << "disks=1"
                                 << "disks=2" << true << false;
    // No tracks are assigned, so rule 1 is skipped and rule 5 prefers 14 tracks.
    QTest::newRow("more tracks") << 0 << "tracks=12"
                                 << "tracks=14" << false << true;
    QTest::newRow("US first") << 0 << "country=GB"
                              << "country=US" << false << true;
    // Only the US is preferred; any two other countries tie.
    QTest::newRow("two other countries are equivalent") << 0 << "country=GB"
                                                        << "country=DE" << false << false;
    QTest::newRow("identical releases are equivalent")
        << 10 << "tracks=10 date=2001/2/3 format=CD country=US"
        << "tracks=10 date=2001/2/3 format=CD country=US" << false << false;
}

void TestRelease::ranking()
{
    QFETCH(int, assigned);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, aFirst);
    QFETCH(bool, bFirst);

    const std::unique_ptr<Release> first(makeRelease(a));
    const std::unique_ptr<Release> second(makeRelease(b));
    // Both directions are checked, so a row also catches a comparator that answers yes both ways.
    QCOMPARE(first->isPreferredTo(second.get(), assigned), aFirst);
    QCOMPARE(second->isPreferredTo(first.get(), assigned), bFirst);
}

void TestRelease::rankingTakesAssignedTracksFromItsAlbum()
{
    Album *album = Album::create(QStringLiteral("group"));
    for (int i = 0; i < 10; ++i) {
        // Ten tracks alternate between ReadyToFix and AlreadyFixed, and both statuses count as
        // assigned.
        makeTrack(album, QStringLiteral("rec%1").arg(i),
                  i % 2 ? int(TrackStatus::ReadyToFix) : int(TrackStatus::AlreadyFixed));
    }
    // Neither counts as assigned.
    makeTrack(album, QStringLiteral("x"), int(TrackStatus::DontFix));
    makeTrack(album, QStringLiteral("y"), int(TrackStatus::NeedsFixing));

    const std::unique_ptr<Release> ten(makeRelease(QStringLiteral("tracks=10 date=2005")));
    const std::unique_ptr<Release> twelve(makeRelease(QStringLiteral("tracks=12 date=1990")));
    ten->setAlbum(album);
    twelve->setAlbum(album);
    // With no count passed, isPreferredTo takes 10 from the album, so the exact count of ten beats
    // twelve's earlier date.
    QVERIFY(ten->isPreferredTo(twelve.get()));
    QVERIFY(!twelve->isPreferredTo(ten.get()));
    // releaseLessThan agrees with isPreferredTo in the same case.
    QVERIFY(releaseLessThan(ten.get(), twelve.get()));

    // Without an album the count is not known, and the date decides.
    ten->setAlbum(nullptr);
    twelve->setAlbum(nullptr);
    QVERIFY(!ten->isPreferredTo(twelve.get()));
    QVERIFY(twelve->isPreferredTo(ten.get()));
}

namespace {

Release *randomRelease(QRandomGenerator &random)
{
    // The values are small sets with edge cases (negatives, zero, INT_MAX, INT_MIN, empty texts),
    // so ties on one rule are common and the later rules get exercised. 0 is listed twice among
    // the date parts and years, so an unknown part is drawn twice as often as each other value.
    static const int trackCounts[] = {-3, 0, 1, 8, 9, 10, 11, 12, 20, INT_MAX, INT_MIN};
    static const int dateParts[] = {-1, 0, 0, 1, 2, 3};
    static const int years[] = {-1, 0, 0, 1999, 2000, 2001};
    static const char *formats[] = {"CD", "Digital", "Vinyl", "12\" Vinyl", "Cassette", "DVD", ""};
    static const char *countries[] = {"US", "GB", "DE", ""};
    // pick draws uniformly from any fixed array, with std::size giving the bound.
    auto pick = [&random](const auto &values) { return values[random.bounded(int(std::size(values)))]; };

    auto *release = new Release;
    release->setTrackCount(pick(trackCounts));
    // bounded(-1, 4) yields -1 to 3, so negative and zero disk counts occur too.
    release->setDiskCount(random.bounded(-1, 4));
    release->setYear(pick(years));
    release->setMonth(pick(dateParts));
    release->setDay(pick(dateParts));
    release->setFormat(QString::fromUtf8(pick(formats)));
    release->setCountry(QString::fromUtf8(pick(countries)));
    return release;
}

} // namespace

void TestRelease::rankingIsStrictWeakOrdering()
{
    // Every pair and triple of random sets of 50: irreflexive, asymmetric,
    // transitive, and incomparability transitive too.
    QRandomGenerator random(20240611);
    // 50 releases give 125,000 ordered triples per round, and 40 rounds give 5,000,000 in all.
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<Release>> owned;
        for (int i = 0; i < 50; ++i) {
            owned.emplace_back(randomRelease(random));
        }
        // assigned ranges from 0 to 12. It covers the skipped rule 1 as well as counts below and
        // above many of the drawn track counts.
        const int assigned = random.bounded(0, 13);
        auto less = [assigned](const std::unique_ptr<Release> &a, const std::unique_ptr<Release> &b) {
            return a->isPreferredTo(b.get(), assigned);
        };
        // Two releases are equivalent when neither is preferred to the other.
        auto equivalent = [&less](const auto &a, const auto &b) { return !less(a, b) && !less(b, a); };
        // Messages are built only on failure: this runs millions of times.
        for (const auto &a : owned) {
            if (less(a, a)) {
                QFAIL(qPrintable(QStringLiteral("not irreflexive: ") + a->toString()));
            }
            for (const auto &b : owned) {
                if (less(a, b) && less(b, a)) {
                    QFAIL(qPrintable(QStringLiteral("not asymmetric: ") + a->toString() + b->toString()));
                }
                for (const auto &c : owned) {
                    if (less(a, b) && less(b, c) && !less(a, c)) {
                        QFAIL(qPrintable(QStringLiteral("not transitive: ") + a->toString() + b->toString() +
                                         c->toString()));
                    }
                    // Equivalence must be transitive as well; otherwise std::sort may misplace
                    // tied releases.
                    if (equivalent(a, b) && equivalent(b, c) && !equivalent(a, c)) {
                        QFAIL(qPrintable(QStringLiteral("incomparability not transitive: ") + a->toString() +
                                         b->toString() + c->toString()));
                    }
                }
            }
        }
    }
}

void TestRelease::sortingFiftyReleases()
{
    // The checked standard library build verifies the comparator while
    // sorting; the sanitizer build catches what an inconsistent one breaks.
    QRandomGenerator random(77);
    // A fixed seed draws the same releases on every run, so a failure repeats.
    for (int round = 0; round < 100; ++round) {
        std::vector<std::unique_ptr<Release>> owned;
        // A std::vector, whose checked iterators catch a sort running off its ends.
        std::vector<Release *> releases;
        for (int i = 0; i < 50; ++i) {
            owned.emplace_back(randomRelease(random));
            releases.push_back(owned.back().get());
        }
        const int assigned = random.bounded(0, 13);
        auto less = [assigned](const Release *a, const Release *b) { return a->isPreferredTo(b, assigned); };
        std::sort(releases.begin(), releases.end(), less);
        // After std::sort, no release may be strictly preferred to the one before it.
        for (size_t i = 1; i < releases.size(); ++i) {
            QVERIFY(!less(releases[i], releases[i - 1]));
        }
        // stable_sort with the same comparator must also leave the range sorted.
        std::stable_sort(releases.begin(), releases.end(), less);
        QVERIFY(std::is_sorted(releases.begin(), releases.end(), less));
    }
}

void TestRelease::trackLookup()
{
    // The release on the stack owns the tracks added to it and deletes them when the test returns.
    Release release;
    ReleaseTrack *first = makeReleaseTrack(QStringLiteral("rec-1"), QStringLiteral("Intro"), 1);
    ReleaseTrack *second = makeReleaseTrack(QStringLiteral("rec-2"), QStringLiteral("Intro"), 2);
    ReleaseTrack *untitled = makeReleaseTrack(QStringLiteral("rec-3"));
    release.addTrack(first);
    release.addTrack(second);
    release.addTrack(untitled);

    // track() looks up recording ids and titles in a single call.
    QCOMPARE(release.track(QStringLiteral("rec-1")), first);
    QCOMPARE(release.track(QStringLiteral("rec-3")), untitled);
    // The later of two tracks with one title is found by title.
    QCOMPARE(release.track(QStringLiteral("Intro")), second);
    // Title matching is case-sensitive.
    QCOMPARE(release.track(QStringLiteral("intro")), nullptr);
    // Neither an empty title nor an empty recording id is a key.
    QCOMPARE(release.track(QString()), nullptr);
    QCOMPARE(release.track(QStringLiteral("")), nullptr);
    // distinctTrackCount counts track objects, not keys: three, despite the shared title.
    QCOMPARE(release.distinctTrackCount(), 3);

    // Adding the same object again takes no second ownership.
    release.addTrack(first);
    QCOMPARE(release.distinctTrackCount(), 3);
    // Adding first again files it once more under its title, so the title now finds first.
    QCOMPARE(release.track(QStringLiteral("Intro")), first);
    // A null track is ignored.
    release.addTrack(nullptr);
    QCOMPARE(release.distinctTrackCount(), 3);
}

void TestRelease::tracksReplacedUnderBothKeysAreStillOwned()
{
    // The first track is filed under no key any more once the second took
    // both; it must still be deleted with the release (the leak check of the
    // sanitizer build sees it otherwise).
    auto *release = new Release;
    release->addTrack(makeReleaseTrack(QStringLiteral("rec"), QStringLiteral("Song"), 1));
    ReleaseTrack *later = makeReleaseTrack(QStringLiteral("rec"), QStringLiteral("Song"), 2);
    release->addTrack(later);
    QCOMPARE(release->track(QStringLiteral("rec")), later);
    QCOMPARE(release->track(QStringLiteral("Song")), later);
    // Only the later track is still under a key, yet both must be deleted with the release.
    QCOMPARE(release->distinctTrackCount(), 1);
    delete release;
}

void TestRelease::matchesTracks_data()
{
    QTest::addColumn<QStringList>("releaseTracks"); // "recording|title"
    QTest::addColumn<QStringList>("recordings");    // of the given tracks' fixes
    QTest::addColumn<bool>("matches");

    // Each release entry is "recording|title", and recordings lists one fix recording id per given
    // track.
    QTest::newRow("same tracks") << QStringList{"a|One", "b|Two"} << QStringList{"a", "b"} << true;
    QTest::newRow("same tracks, other order")
        << QStringList{"a|One", "b|Two"} << QStringList{"b", "a"} << true;
    // Titles are a second key for the same track, so three titled tracks still count as three, not
    // six.
    QTest::newRow("titles do not count twice")
        << QStringList{"a|One", "b|Two", "c|Three"} << QStringList{"a", "b", "c"} << true;
    QTest::newRow("fewer tracks given") << QStringList{"a|One", "b|Two"} << QStringList{"a"} << false;
    QTest::newRow("more tracks given") << QStringList{"a|One"} << QStringList{"a", "b"} << false;
    QTest::newRow("unknown recording") << QStringList{"a|One", "b|Two"} << QStringList{"a", "c"} << false;
    // Repeated recording ids collapse into one track, so a and b match three entries.
    QTest::newRow("a recording seen twice is one track")
        << QStringList{"a|", "a|", "b|"} << QStringList{"a", "b"} << true;
    // A release track known only by its title does not match a track with an empty recording id.
    QTest::newRow("empty recording id") << QStringList{"a|", "|Two"} << QStringList{"a", ""} << false;
    // No release tracks against no tracks counts as a match.
    QTest::newRow("nothing against nothing") << QStringList{} << QStringList{} << true;
}

void TestRelease::matchesTracks()
{
    QFETCH(QStringList, releaseTracks);
    QFETCH(QStringList, recordings);
    QFETCH(bool, matches);

    Album *album = Album::create(QStringLiteral("group"));
    Release release;
    for (const QString &entry : releaseTracks) {
        release.addTrack(
            makeReleaseTrack(entry.section(QLatin1Char('|'), 0, 0), entry.section(QLatin1Char('|'), 1)));
    }
    QList<Track *> tracks;
    for (const QString &recording : recordings) {
        // ReadyToFix is one of the statuses that counts as assigned.
        tracks.append(makeTrack(album, recording, int(TrackStatus::ReadyToFix)));
    }
    QCOMPARE(release.matchesTracks(tracks), matches);
}

void TestRelease::internFirstAndSame()
{
    auto *release = makeRelease(QStringLiteral("tracks=10"), QStringLiteral("r1"));
    // The first intern of an id returns the release itself with 0 occurrences, and each later
    // intern of it adds one.
    QCOMPARE(Release::intern(release), release);
    QCOMPARE(release->occurrences(), 0);
    QCOMPARE(Release::count(), 1);
    QCOMPARE(Release::intern(release), release);
    QCOMPARE(release->occurrences(), 1);
    QCOMPARE(Release::count(), 1);
    QCOMPARE(Release::intern(nullptr), nullptr);
}

void TestRelease::internDuplicateIsDeleted()
{
    Release *first = Release::intern(makeRelease(QStringLiteral("tracks=10"), QStringLiteral("r1")));
    QPointer<Release> second = makeRelease(QStringLiteral("tracks=12"), QStringLiteral("r1"));
    second->addTrack(makeReleaseTrack(QStringLiteral("rec")));
    // A second release under a filed id is deleted and the filed one is returned. The filed
    // release keeps its own data: the track count stays 10, not 12.
    QCOMPARE(Release::intern(second), first);
    QVERIFY(second.isNull());
    QCOMPARE(first->occurrences(), 1);
    QCOMPARE(first->trackCount(), 10);
    QCOMPARE(Release::count(), 1);
}

void TestRelease::internDuplicateAlreadyGivenToAlbum()
{
    Album *album = Album::create(QStringLiteral("group"));
    Release *first = Release::intern(makeRelease(QStringLiteral("tracks=10"), QStringLiteral("r1")));
    QPointer<Release> second = makeRelease(QStringLiteral("tracks=12"), QStringLiteral("r1"));
    second->setAlbum(album);
    album->addRelease(second);
    // The album had filed the duplicate under r1. After intern it holds the filed release instead,
    // so chooseRelease picks that one and no pointer to the deleted object remains.
    QCOMPARE(Release::intern(second), first);
    QVERIFY(second.isNull());
    QCOMPARE(album->releases().size(), 1);
    QCOMPARE(album->releases().value(QStringLiteral("r1")), first);
    album->chooseRelease();
    QCOMPARE(album->release(), first);
}

void TestRelease::internAfterIdChange()
{
    // A release filed under one id and interned again under another is filed
    // once, so deleteAll deletes it once.
    Release *release = Release::intern(makeRelease(QString(), QStringLiteral("old")));
    release->setId(QStringLiteral("new"));
    QCOMPARE(Release::intern(release), release);
    QCOMPARE(Release::count(), 1);

    // A duplicate that was filed under an old id takes its entry with it.
    QPointer<Release> stale = Release::intern(makeRelease(QString(), QStringLiteral("stale")));
    stale->setId(QStringLiteral("new"));
    // The duplicate's entry under "stale" goes with it, so the count stays 1 and deleteAll deletes
    // nothing twice.
    QCOMPARE(Release::intern(stale), release);
    QVERIFY(stale.isNull());
    QCOMPARE(Release::count(), 1);
    Release::deleteAll();
    QCOMPARE(Release::count(), 0);
}

void TestRelease::deletingRegisteredReleaseUnregisters()
{
    Release *release = Release::intern(makeRelease(QString(), QStringLiteral("r1")));
    // Deleting a filed release removes it from the registry, which frees its id for a new release.
    delete release;
    QCOMPARE(Release::count(), 0);
    auto *again = makeRelease(QString(), QStringLiteral("r1"));
    QCOMPARE(Release::intern(again), again);
}

void TestRelease::deleteAllLeavesNoDanglingPointers_data()
{
    QTest::addColumn<bool>("albumsFirst");
    QTest::newRow("releases first") << false;
    QTest::newRow("albums first") << true;
}

void TestRelease::deleteAllLeavesNoDanglingPointers()
{
    QFETCH(bool, albumsFirst);

    // QPointers show, after each deleteAll, which objects are gone.
    QPointer<Album> album = Album::create(QStringLiteral("group"));
    QList<QPointer<Release>> releases;
    for (int i = 0; i < 5; ++i) {
        Release *release =
            Release::intern(makeRelease(QStringLiteral("tracks=3"), QStringLiteral("r%1").arg(i)));
        release->setAlbum(album);
        release->addTrack(makeReleaseTrack(QStringLiteral("rec%1").arg(i), QStringLiteral("Song")));
        album->addRelease(release);
        releases.append(release);
    }
    album->chooseRelease();
    QVERIFY(album->release());

    if (albumsFirst) {
        // Deleting the albums first leaves the releases alive but clears their album pointer.
        Album::deleteAll();
        QVERIFY(album.isNull());
        for (const QPointer<Release> &release : releases) {
            QCOMPARE(release->album(), nullptr);
        }
        Release::deleteAll();
    } else {
        // Deleting the releases first empties the album's release map and its selected release.
        Release::deleteAll();
        QVERIFY(album->releases().isEmpty());
        QCOMPARE(album->release(), nullptr);
        Album::deleteAll();
    }
    QCOMPARE(Release::count(), 0);
    QCOMPARE(Album::count(), 0);
    for (const QPointer<Release> &release : releases) {
        QVERIFY(release.isNull());
    }
}

void TestRelease::deleteAllInAnyOrder_data()
{
    // R releases, A albums, X artists: each registry is emptied on its own,
    // whatever the others still hold (the sanitizer build watches for reads
    // of freed objects and for leaks).
    QTest::addColumn<QString>("order");
    // All six orders of the three registries.
    for (const char *order : {"RAX", "RXA", "ARX", "AXR", "XRA", "XAR"}) {
        QTest::newRow(order) << QString::fromLatin1(order);
    }
}

void TestRelease::deleteAllInAnyOrder()
{
    QFETCH(QString, order);

    QList<QPointer<QObject>> objects;
    for (int a = 0; a < 3; ++a) {
        Album *album = Album::create(QStringLiteral("group%1").arg(a));
        Artist *artist = Artist::forName(QStringLiteral("Artist %1").arg(a));
        Artist *composer = Artist::forName(QStringLiteral("Composer %1").arg(a));
        album->setArtists({artist, composer}, QStringLiteral("Artist & Composer"));
        objects << album << artist << composer;
        for (int r = 0; r < 4; ++r) {
            Release *release =
                makeRelease(QStringLiteral("tracks=2"), QStringLiteral("r%1-%2").arg(a).arg(r));
            ReleaseTrack *track = makeReleaseTrack(QStringLiteral("rec%1").arg(r), QStringLiteral("Song"), 1);
            // The composer is credited both on the album and on a release track, so an artist is
            // reachable from both other registries.
            track->addComposer(composer);
            release->addTrack(track);
            // Interned only after its track is added, so the registry owns the release together
            // with its track.
            release = Release::intern(release);
            release->setAlbum(album);
            album->addRelease(release);
            objects << release;
        }
        album->chooseRelease();
    }

    for (const QChar registry : order) {
        if (registry == QLatin1Char('R')) {
            Release::deleteAll();
        } else if (registry == QLatin1Char('A')) {
            Album::deleteAll();
        } else {
            Artist::deleteAll();
        }
    }
    QCOMPARE(Release::count(), 0);
    QCOMPARE(Album::count(), 0);
    QCOMPARE(Artist::count(), 0);
    // Every album, artist and release made above must be gone.
    for (const QPointer<QObject> &object : objects) {
        QVERIFY(object.isNull());
    }
}

void TestRelease::toStringFormat()
{
    const std::unique_ptr<Release> release(makeRelease(
        QStringLiteral("tracks=12 disks=2 date=1999/5/0 format=CD country=%1"), QStringLiteral("r-%6")));
    // The date is printed as given, including the 0 day. The number 0 and the id come after the
    // description. %1 and %6 are literal text in both strings, since arg() is never called.
    QCOMPARE(release->toString(),
             QStringLiteral("[@Release on 1999-5-0 in %1 as a CD containing 12 tracks in 2 disks, 0, r-%6]"));
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
