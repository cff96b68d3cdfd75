/*
 * Tests Track, which ties a file's Tags to a processing status, candidate Fixes, a chosen Fix, an
 * editor and a folder. The tests cover status changes and the statusChanged signal, toggleFix
 * between paired statuses, and the needsFixing checks on title, artist, album, track number and
 * year. They also cover joining artist names, moving a track between albums when its Fix changes,
 * the toString text, which objects a Track deletes, and the cover-art digest of its file. Albums
 * and Artists made here live in shared registries, so cleanup() empties them after every test
 * function.
 */
#include "model/track.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/tags.h"
#include "pipeline/foldernode.h"

#include "picturefixture.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestTrack : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void defaults();
    void setStatus();
    void toggleFix_data();
    void toggleFix();
    void toggleTwice();
    void needsFixing_data();
    void needsFixing();
    void needsFixingNumbers_data();
    void needsFixingNumbers();
    void joinArtistNames_data();
    void joinArtistNames();
    void setFix();
    void editor();
    void toString();
    void toStringNamesTheFile_data();
    void toStringNamesTheFile();
    void ownership();
    void coverArtDigest();
};

// QtTest calls this after each test function and each data row, so albums from Album::create and
// artists from Artist::forName do not leak into the next run.
void TestTrack::cleanup()
{
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
}

void TestTrack::defaults()
{
    Track track;
    // status() returns an int, so the enum is cast before comparing.
    QCOMPARE(track.status(), int(TrackStatus::Unknown));
    QVERIFY(track.statusMessage().isEmpty());
    QCOMPARE(track.tags(), nullptr);
    QVERIFY(track.candidates().isEmpty());
    QCOMPARE(track.fix(), nullptr);
    QVERIFY(track.fingerprint().isEmpty());
    QCOMPARE(track.duration(), 0);
    QCOMPARE(track.duplicateOf(), nullptr);
    QVERIFY(track.duplicates().isEmpty());
    QCOMPARE(track.editor(), nullptr);
    QCOMPARE(track.folder(), nullptr);
}

void TestTrack::setStatus()
{
    Track track;
    QSignalSpy spy(&track, &Track::statusChanged);
    // Setting the status the track already has emits nothing.
    track.setStatus(TrackStatus::Unknown);
    QCOMPARE(spy.count(), 0);

    track.setStatus(TrackStatus::ReadyToFix);
    QCOMPARE(spy.count(), 1);
    // The signal carries the track and its previous status, not the new one.
    QCOMPARE(spy.at(0).at(0).value<Track *>(), &track);
    QCOMPARE(spy.at(0).at(1).toInt(), int(TrackStatus::Unknown));
    QCOMPARE(track.status(), int(TrackStatus::ReadyToFix));

    // The int overload behaves like the enum one: no change, no signal.
    track.setStatus(int(TrackStatus::ReadyToFix));
    QCOMPARE(spy.count(), 1);
}

void TestTrack::toggleFix_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // equal to from: no change, no signal

    // The moving rows swap in pairs, 8 with 256 and 2048 with 4096; any status outside a pair
    // stays put.
    QTest::newRow("ready to fix") << 8 << 256;
    QTest::newRow("don't fix") << 256 << 8;
    QTest::newRow("duplicate") << 2048 << 4096;
    QTest::newRow("don't remove") << 4096 << 2048;
    QTest::newRow("needs fixing") << 16 << 16;
    QTest::newRow("unknown") << 1 << 1;
    QTest::newRow("fixed") << 128 << 128;
    QTest::newRow("removed") << 8192 << 8192;
}

void TestTrack::toggleFix()
{
    QFETCH(int, from);
    QFETCH(int, to);
    Track track;
    track.setStatus(from);
    // The spy is attached after setStatus, so only the toggle's own signal is counted.
    QSignalSpy spy(&track, &Track::statusChanged);
    track.toggleFix();
    QCOMPARE(track.status(), to);
    QCOMPARE(spy.count(), from == to ? 0 : 1);
    if (from != to) {
        QCOMPARE(spy.at(0).at(1).toInt(), from);
    }
}

void TestTrack::toggleTwice()
{
    Track track;
    track.setStatus(TrackStatus::ReadyToFix);
    QSignalSpy spy(&track, &Track::statusChanged);
    track.toggleFix();
    track.toggleFix();
    QCOMPARE(track.status(), int(TrackStatus::ReadyToFix));
    QCOMPARE(spy.count(), 2);
    // The first emission reports ReadyToFix (8) as the old status, and the second reports 256, the
    // status the first toggle set.
    QCOMPARE(spy.at(0).at(1).toInt(), 8);
    QCOMPARE(spy.at(1).at(1).toInt(), 256);
}

void TestTrack::needsFixing_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<bool>("needs");

    // Converts from UTF-8 so that the non-Latin titles below arrive as real letters.
    const auto t = [](const char *s) { return QString::fromUtf8(s); };
    const QString artist = t("Nina Simone");
    const QString album = t("Pastel Blues");

    QTest::newRow("plain") << t("Song") << artist << album << false;
    // A title counts as a placeholder only when the whole title matches a pattern such as "Track
    // 05", "track #4" or "Untitled"; "Untitled Love Song" passes.
    QTest::newRow("title list") << t("Track 05") << artist << album << true;
    QTest::newRow("track no.") << t("Track No. 3") << artist << album << true;
    QTest::newRow("track #") << t("track #4") << artist << album << true;
    QTest::newRow("audiotrack") << t("AudioTrack 07") << artist << album << true;
    QTest::newRow("untitled") << t("Untitled") << artist << album << true;
    QTest::newRow("whole match only") << t("Untitled Love Song") << artist << album << false;
    // Artist placeholders match case-insensitively but must be the whole string; "--unknown--"
    // passes.
    QTest::newRow("unknown artist") << t("Song") << t("Unknown") << album << true;
    QTest::newRow("upper case") << t("Song") << t("UNKNOWN") << album << true;
    QTest::newRow("not a whole match") << t("Song") << t("--unknown--") << album << false;
    QTest::newRow("various artists") << t("Song") << t("Various Artists") << album << true;
    // "Various Artists" flags only the artist field; as an album it is accepted, while "No Album"
    // is flagged.
    QTest::newRow("artist list is for artists") << t("Song") << artist << t("Various Artists") << false;
    QTest::newRow("album list") << t("Song") << artist << t("No Album") << true;
    QTest::newRow("empty title") << QString() << artist << album << true;
    QTest::newRow("empty artist") << t("Song") << QString() << album << true;
    // A title without letters (spaces and dashes, bare numbers, "(3)", an em dash, symbols) needs
    // fixing; "12 Bar Blues" has letters and passes.
    QTest::newRow("non-word title") << t(" - - ") << artist << album << true;
    QTest::newRow("number title") << t("12") << artist << album << true;
    QTest::newRow("number in brackets") << t("(3)") << artist << album << true;
    QTest::newRow("number with words") << t("12 Bar Blues") << artist << album << false;
    QTest::newRow("em dash") << t("—") << artist << album << true;
    // Letters of any script are word characters.
    QTest::newRow("cyrillic") << t("Калинка") << t("Хор Александрова") << t("Русские песни") << false;
    QTest::newRow("greek") << t("Σαν απόψε") << t("Χάρις Αλεξίου") << t("Η Τσιγγάνα") << false;
    QTest::newRow("greek capitals") << t("ΑΓΑΠΗ") << artist << album << false;
    QTest::newRow("chinese") << t("月亮代表我的心") << t("邓丽君") << t("岛国之情歌") << false;
    QTest::newRow("japanese") << t("さくら") << t("森山直太朗") << t("乾いた唄は魚の餌にちょうどいい")
                              << false;
    QTest::newRow("korean") << t("봄날") << t("방탄소년단") << t("윙스") << false;
    QTest::newRow("devanagari") << t("नमस्ते") << artist << album << false;
    QTest::newRow("arabic") << t("أنا لحبيبي") << t("فيروز") << album << false;
    QTest::newRow("single greek letter") << t("Ω") << artist << album << false;
    // The title patterns are English only, so "Трек 5" is taken as a real title.
    QTest::newRow("cyrillic number") << t("Трек 5") << artist << album << false;
    QTest::newRow("symbols only") << t("★ ♪") << artist << album << true;
}

void TestTrack::needsFixing()
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(bool, needs);

    Track track;
    // The track takes ownership of the Tags, which is why none of these are deleted here.
    auto *tags = new Tags;
    tags->setTitle(title);
    tags->setArtistString(artist);
    tags->setAlbumString(album);
    // A valid track number and year are set so that only the text fields decide the result.
    tags->setTrackNumber(5);
    tags->setYear(2001);
    track.setTags(tags);
    QCOMPARE(track.needsFixing(), needs);
}

void TestTrack::needsFixingNumbers_data()
{
    QTest::addColumn<int>("trackNumber");
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("needs");

    QTest::newRow("both") << 5 << 2001 << false;
    // A zero year, or a track number of zero or less, is enough to need fixing even with good
    // text.
    QTest::newRow("no year") << 5 << 0 << true;
    QTest::newRow("no track number") << 0 << 2001 << true;
    QTest::newRow("negative track number") << -1 << 2001 << true;
}

void TestTrack::needsFixingNumbers()
{
    QFETCH(int, trackNumber);
    QFETCH(int, year);
    QFETCH(bool, needs);

    Track track;
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Song"));
    tags->setArtistString(QStringLiteral("Artist"));
    tags->setAlbumString(QStringLiteral("Album"));
    tags->setTrackNumber(trackNumber);
    tags->setYear(year);
    track.setTags(tags);
    QCOMPARE(track.needsFixing(), needs);
}

void TestTrack::joinArtistNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("joined");

    // None gives a null string, two are joined by " & ", and longer lists use ", " with " & "
    // before the last name.
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("one") << QStringList{"Ann"} << "Ann";
    QTest::newRow("two") << QStringList{"Ann", "Bob"} << "Ann & Bob";
    QTest::newRow("three") << QStringList{"Ann", "Bob", "Cy"} << "Ann, Bob & Cy";
    QTest::newRow("four") << QStringList{"Ann", "Bob", "Cy", "Di"} << "Ann, Bob, Cy & Di";
}

void TestTrack::joinArtistNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, joined);
    QList<Artist *> artists;
    for (const QString &name : names) {
        artists.append(Artist::forName(name));
    }
    // The global qualifier is needed because inside this member the unqualified name would find
    // the slot joinArtistNames.
    QCOMPARE(::joinArtistNames(artists), joined);
}

void TestTrack::setFix()
{
    Track track;
    Album *x = Album::create(QStringLiteral("x"));
    Album *y = Album::create(QStringLiteral("y"));
    // Each Fix is parented to the track. local gets no album and is never added, so candidates()
    // lists only a and b, in the order they were added.
    auto *a = new Fix(&track);
    a->setAlbum(x);
    auto *b = new Fix(&track);
    b->setAlbum(y);
    auto *local = new Fix(&track);
    track.addFix(a);
    track.addFix(b);
    QCOMPARE(track.candidates(), (QList<Fix *>{a, b}));

    track.setFix(a);
    QCOMPARE(track.fix(), a);
    // Choosing a Fix adds the track to that Fix's album.
    QCOMPARE(x->tracks(), QList<Track *>{&track});

    track.setFix(b);
    // Switching to another Fix takes the track out of the old album before adding it to the new
    // one.
    QVERIFY(x->tracks().isEmpty());
    QCOMPARE(y->tracks(), QList<Track *>{&track});

    // The same fix again: removed and appended, not doubled.
    track.setFix(b);
    QCOMPARE(y->tracks(), QList<Track *>{&track});

    track.setFix(local);
    // A Fix without an album leaves the track in no album at all.
    QVERIFY(y->tracks().isEmpty());
    QCOMPARE(track.fix(), local);
}

void TestTrack::editor()
{
    Track track;
    auto *first = new QObject;
    track.setEditor(first);
    QCOMPARE(track.editor(), first);
    delete first;
    // The editor is held weakly: deleting it turns editor() into null without any call on the
    // track.
    QCOMPARE(track.editor(), nullptr);

    // A replaced editor going away later leaves the current one alone.
    auto *old = new QObject;
    QObject current;
    track.setEditor(old);
    track.setEditor(&current);
    delete old;
    QCOMPARE(track.editor(), &current);
    track.clearEditor();
    QCOMPARE(track.editor(), nullptr);
}

void TestTrack::toString()
{
    Track track;
    auto *tags = new Tags;
    tags->setTrackNumber(5);
    tags->setTitle(QStringLiteral("100%1 Song"));
    tags->setAlbumString(QStringLiteral("Album"));
    tags->setArtistString(QStringLiteral("Artist"));
    tags->setPath(QStringLiteral("/m/Music/A/05.flac"));
    track.setTags(tags);
    // The template is "[@Track trackNumber title, album by artistString]", and %1 in the title
    // stays literal.
    QCOMPARE(track.toString(), QStringLiteral("[@Track 5 100%1 Song, Album by Artist]"));
}

void TestTrack::toStringNamesTheFile_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<QString>("text");
    // With a null or blank title, the file is named by its folder path plus file name ("A/B/03
    // x.flac"); at the root only the file name is shown; a real title replaces both.
    QTest::newRow("no-title") << QString() << true << QStringLiteral("[@Track 0 A/B/03 x.flac,  by ]");
    QTest::newRow("blank-title") << QStringLiteral("  ") << true
                                 << QStringLiteral("[@Track 0 A/B/03 x.flac,  by ]");
    QTest::newRow("top-folder") << QString() << false << QStringLiteral("[@Track 0 03 x.flac,  by ]");
    QTest::newRow("titled") << QStringLiteral("Song") << true << QStringLiteral("[@Track 0 Song,  by ]");
}

void TestTrack::toStringNamesTheFile()
{
    QFETCH(QString, title);
    QFETCH(bool, inTree);
    QFETCH(QString, text);
    FolderNode root(QStringLiteral("Music"));
    // Two levels under root put the file at the relative path "A/B"; otherwise it sits in the root
    // itself.
    FolderNode *folder =
        inTree ? root.childOrCreate(QStringLiteral("A"))->childOrCreate(QStringLiteral("B")) : &root;
    Track track;
    auto *tags = new Tags;
    tags->setTitle(title);
    tags->setPath(QStringLiteral("/m/Music/") + (inTree ? QStringLiteral("A/B/") : QString()) +
                  QStringLiteral("03 x.flac"));
    track.setTags(tags);
    // The relative folder path is passed alongside the node, and the name shown is built from it.
    track.setFolder(folder, inTree ? QStringLiteral("A/B") : QString());
    QCOMPARE(track.toString(), text);

    // A file outside any folder tree (a file list) is named by its whole path.
    track.setFolder(nullptr);
    if (title.trimmed().isEmpty()) {
        // Only untitled rows are checked, since a titled track shows its title whatever the
        // folder.
        QCOMPARE(track.toString(), QStringLiteral("[@Track 0 %1,  by ]").arg(tags->path()));
    }
}

void TestTrack::ownership()
{
    auto *track = new Track;
    // QPointer turns null when its object is deleted, which lets the test observe deletions
    // without touching freed memory.
    QPointer<Tags> tags = new Tags;
    track->setTags(tags);
    QPointer<Fix> fix = new Fix(track);
    QCOMPARE(fix->parent(), track);
    QCOMPARE(fix->track(), track);

    QPointer<Tags> replacement = new Tags;
    // Replacing the Tags deletes the previous one.
    track->setTags(replacement);
    QVERIFY(tags.isNull());

    // Deleting the track also deletes its current Tags and every Fix parented to it.
    delete track;
    QVERIFY(replacement.isNull());
    QVERIFY(fix.isNull());
}

void TestTrack::coverArtDigest()
{
    QTemporaryDir dir;
    const QByteArray png = PictureFixture::pngBytes(Qt::green);
    const QString withCover = dir.filePath(QStringLiteral("cover.flac"));
    const QString plain = dir.filePath(QStringLiteral("plain.flac"));
    // One FLAC embeds the green PNG and the other has no picture.
    QVERIFY(PictureFixture::makeFlac(withCover, png));
    QVERIFY(PictureFixture::makeFlac(plain));

    const auto digestOf = [](const QString &path) {
        Track track;
        auto *tags = new Tags;
        tags->setPath(path);
        track.setTags(tags);
        return track.coverArtDigest();
    };
    // The digest is the SHA-1 of the embedded PNG bytes. A file without a picture, a missing file
    // and a Track without Tags all give an empty digest.
    QCOMPARE(digestOf(withCover), QCryptographicHash::hash(png, QCryptographicHash::Sha1));
    QVERIFY(digestOf(plain).isEmpty());
    QVERIFY(digestOf(dir.filePath(QStringLiteral("missing.flac"))).isEmpty());
    QVERIFY(Track().coverArtDigest().isEmpty());
}

QTEST_GUILESS_MAIN(TestTrack)
#include "tst_track.moc"
