/*
 * Checks the track-scoring helpers against fixed tables: edit distance, cutting a disc suffix from
 * an album title, telling disc folder names apart, the nearest edit distance from a key to a list
 * of parts, the score scoreFix gives a Fix, and the order sortFixesByScore leaves. The suffix and
 * disc-name checks also hold every row against QRegExp versions kept in this file. Each scoreFix
 * row builds a Track with Tags, an Album with one 10-track Release, extra candidate tracks, an
 * optional FolderNode and a Core music folder. For that reason the owned tracks and the Album,
 * Release and Artist registries are cleared after every test function.
 */
#include "pipeline/scoring.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/foldernode.h"

#include <QtTest>

#include <QRegExp>

#include <memory>
#include <vector>

namespace {

// The disc-suffix cut written with the expressions it was first given in, so
// that the implementation can be held against them.
QString referenceStripDiscSuffix(const QString &text)
{
    QRegExp punctuation(QStringLiteral("[\\:\\-\\(]"), Qt::CaseSensitive, QRegExp::RegExp);
    QRegExp disc(QStringLiteral("\\b(cd|disk|disc)"), Qt::CaseInsensitive, QRegExp::RegExp);
    // Takes the later of the two first matches: in "Greatest Hits - CD 2" the dash is at 14 and
    // "CD" at 16, so the cut is at 16 and trimming gives "Greatest Hits -". When neither pattern
    // matches, both give -1 and so does qMax.
    const int position = qMax(punctuation.indexIn(text), disc.indexIn(text));
    // A position of 0 also keeps the text whole, so "Discotheque" and "-Live" come back unchanged,
    // and text that is not cut keeps its surrounding spaces; only a cut at 1 or later is trimmed.
    return position <= 0 ? text : text.left(position).trimmed();
}

bool referenceIsDiscFolderName(const QString &name)
{
    // The word must start at a boundary, may be followed by one digit, and must end at a boundary:
    // "CD1", "Disc 2", "CD-1" and "Disk One" match, while "cd12", "CD01", "Discs" and "Disc_2" do
    // not, because a second digit, a letter or an underscore carries the word on.
    QRegExp disc(QStringLiteral("\\b(cd|disk|disc)\\b?[0-9]?\\b"), Qt::CaseInsensitive, QRegExp::RegExp);
    return disc.indexIn(name) >= 0;
}

} // namespace

class TestScoring : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function: the owned tracks go first, then the Album, Release and Artist
    // registries that the scoreFix rows fill through Album::create, Release::intern and
    // Artist::forName.
    void cleanup();

    void levenshteinDistance_data();
    void levenshteinDistance();
    void stripDiscSuffix_data();
    void stripDiscSuffix();
    void discFolderName_data();
    void discFolderName();
    void minEditDistance_data();
    void minEditDistance();
    void scoreFix_data();
    void scoreFix();
    void scoreFixWithoutTags();
    void sortFixesByScore();

private:
    // Owns every Track a test makes, including those created with new and pushed here at once,
    // until cleanup.
    std::vector<std::unique_ptr<Track>> m_tracks;
};

void TestScoring::cleanup()
{
    m_tracks.clear();
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
}

// Distances count single edits over UTF-16 code units and are case-sensitive: "kitten" to
// "sitting" takes two substitutions and one insertion, and the emoji row gives 2 because the
// symbol is two code units.
void TestScoring::levenshteinDistance_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::newRow("flaw lawn") << QStringLiteral("flaw") << QStringLiteral("lawn") << 2;
    QTest::newRow("empty abc") << QString() << QStringLiteral("abc") << 3;
    QTest::newRow("abc empty") << QStringLiteral("abc") << QString() << 3;
    QTest::newRow("equal") << QStringLiteral("blue sky") << QStringLiteral("blue sky") << 0;
    QTest::newRow("case counts") << QStringLiteral("Abc") << QStringLiteral("abc") << 1;
    QTest::newRow("kitten sitting") << QStringLiteral("kitten") << QStringLiteral("sitting") << 3;
    QTest::newRow("utf-16 code units") << QStringLiteral("a\U0001F3B5") << QStringLiteral("a") << 2;
}

void TestScoring::levenshteinDistance()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    // Each row is checked in both orders, so the distance must be symmetric, also when one side is
    // a null string.
    QCOMPARE(::levenshteinDistance(a, b), distance);
    QCOMPARE(::levenshteinDistance(b, a), distance);
}

void TestScoring::stripDiscSuffix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("no suffix") << QStringLiteral("Blue Sky") << QStringLiteral("Blue Sky");
    QTest::newRow("match at 0") << QStringLiteral("Discotheque") << QStringLiteral("Discotheque");
    QTest::newRow("word beginning with disc") << QStringLiteral("The Discotheque") << QStringLiteral("The");
    QTest::newRow("later match wins")
        << QStringLiteral("Greatest Hits - CD 2") << QStringLiteral("Greatest Hits -");
    QTest::newRow("parenthesis") << QStringLiteral("Summer Songs (Disc 1)")
                                 << QStringLiteral("Summer Songs (");
    QTest::newRow("colon") << QStringLiteral("Live: Disc One") << QStringLiteral("Live:");
    // "X-Ray Tapes" has its dash at 1, so everything after "X" goes even though no disc word is
    // present.
    QTest::newRow("dash only") << QStringLiteral("X-Ray Tapes") << QStringLiteral("X");
    QTest::newRow("spaces kept without match")
        << QStringLiteral("  Blue Sky  ") << QStringLiteral("  Blue Sky  ");
    QTest::newRow("disk") << QStringLiteral("Hits DISK2") << QStringLiteral("Hits");
    QTest::newRow("inside a word") << QStringLiteral("Abcd") << QStringLiteral("Abcd");
    QTest::newRow("leading dash") << QStringLiteral("-Live") << QStringLiteral("-Live");
    QTest::newRow("non-ASCII before cd")
        << QStringLiteral("\u00c9cd Songs") << QStringLiteral("\u00c9cd Songs");
    QTest::newRow("empty") << QString() << QString();
}

void TestScoring::stripDiscSuffix()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(::stripDiscSuffix(text), stripped);
    // The QRegExp reference must agree on every row as well, not only the listed result.
    QCOMPARE(::stripDiscSuffix(text), referenceStripDiscSuffix(text));
}

void TestScoring::discFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("disc");
    QTest::newRow("CD1") << QStringLiteral("CD1") << true;
    QTest::newRow("Disc 2") << QStringLiteral("Disc 2") << true;
    QTest::newRow("cd") << QStringLiteral("cd") << true;
    QTest::newRow("disk3") << QStringLiteral("disk3") << true;
    QTest::newRow("DISC9") << QStringLiteral("DISC9") << true;
    QTest::newRow("CD-1") << QStringLiteral("CD-1") << true;
    QTest::newRow("Disk One") << QStringLiteral("Disk One") << true;
    QTest::newRow("Album CD1") << QStringLiteral("Blue Sky CD1") << true;
    QTest::newRow("Vol.CD1") << QStringLiteral("Vol.CD1") << true;
    QTest::newRow("Discotheque") << QStringLiteral("Discotheque") << false;
    QTest::newRow("Discs") << QStringLiteral("Discs") << false;
    QTest::newRow("CDs") << QStringLiteral("CDs") << false;
    QTest::newRow("cd12") << QStringLiteral("cd12") << false;
    QTest::newRow("CD01") << QStringLiteral("CD01") << false;
    QTest::newRow("Disc2a") << QStringLiteral("Disc2a") << false;
    QTest::newRow("underscore is a word character") << QStringLiteral("Disc_2") << false;
    QTest::newRow("inside a word") << QStringLiteral("Abcd") << false;
    QTest::newRow("letter before") << QStringLiteral("\u00c9disc1") << false;
    QTest::newRow("non-ASCII digit after") << QStringLiteral("cd\u0661") << false;
    QTest::newRow("plain folder") << QStringLiteral("Blue Sky") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestScoring::discFolderName()
{
    QFETCH(QString, name);
    QFETCH(bool, disc);
    QCOMPARE(isDiscFolderName(name), disc);
    // Checked against both the table and the reference pattern, so those two must also agree with
    // each other.
    QCOMPARE(isDiscFolderName(name), referenceIsDiscFolderName(name));
}

// The expected result is the smallest distance from the key to any part, negated: "sang" is 1 edit
// from "song" and gives -1, an empty key is 2 edits from "xy" and gives -2, and an empty list
// gives 0.
void TestScoring::minEditDistance_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<int>("result");
    QTest::newRow("equal part") << QStringLiteral("song")
                                << QStringList{QStringLiteral("abc"), QStringLiteral("song")} << 0;
    QTest::newRow("nearest part") << QStringLiteral("sang")
                                  << QStringList{QStringLiteral("bluesky"), QStringLiteral("song")} << -1;
    QTest::newRow("no parts") << QStringLiteral("song") << QStringList() << 0;
    QTest::newRow("empty key") << QString() << QStringList{QStringLiteral("abcd"), QStringLiteral("xy")}
                               << -2;
}

void TestScoring::minEditDistance()
{
    QFETCH(QString, key);
    QFETCH(QStringList, parts);
    QFETCH(int, result);
    QCOMPARE(::minEditDistance(key, parts), result);
}

// Each row gives the file's tags and path, the fix's fields, the album's candidate count (its
// release gets 10 tracks in scoreFix), a folder name and its track count, the fix weight, the
// music folder and the expected score.
void TestScoring::scoreFix_data()
{
    QTest::addColumn<QString>("fileTitle");
    QTest::addColumn<QString>("fileAlbum");
    QTest::addColumn<QString>("fileArtist");
    QTest::addColumn<int>("fileTrack");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fixTitle");
    QTest::addColumn<QString>("fixAlbum");
    QTest::addColumn<QString>("fixArtist");
    QTest::addColumn<int>("fixTrack");
    QTest::addColumn<int>("candidates"); // the album has 10 tracks
    QTest::addColumn<QString>("folder"); // null: no folder node
    QTest::addColumn<int>("folderTracks");
    QTest::addColumn<double>("weight");
    QTest::addColumn<QString>("musicFolder");
    QTest::addColumn<int>("score");

    const QString path = QStringLiteral("/music/Ann Lee/Blue Sky/Song.flac");
    const QString song = QStringLiteral("Song");
    const QString sky = QStringLiteral("Blue Sky");
    const QString ann = QStringLiteral("Ann Lee");
    const QString rain = QStringLiteral("Rain");
    const QString music = QStringLiteral("/music");

    auto row = [&](const char *name) -> QTestData & { return QTest::newRow(name); };
    // Every comparison exact, both +20 terms: the highest score there is.
    row("perfect") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 10 << 1.0
                   << music << 40;
    // The weight scales the whole score: 40 * 0.9 = 36.
    row("weight 0.9") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 10 << 0.9
                      << music << 36;
    // A folder holding 12 tracks for an album of 10 costs |10 - 12| = 2.
    row("folder of 12, album of 10") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10
                                     << sky << 12 << 1.0 << music << 38;
    // Disc folder names skip the folder-count term, so 12 tracks in "CD1" or "Disc 2" still score
    // 40, while "Discotheque", not a disc name, loses 2.
    row("folder CD1") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10
                      << QStringLiteral("CD1") << 12 << 1.0 << music << 40;
    row("folder Disc 2") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10
                         << QStringLiteral("Disc 2") << 12 << 1.0 << music << 40;
    row("folder Discotheque") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10
                              << QStringLiteral("Discotheque") << 12 << 1.0 << music << 38;
    // Without a folder node there is no folder-count term to lose.
    row("no folder") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << QString() << 0
                     << 1.0 << music << 40;
    // The folder term sets L exactly: 40 - |10 - tracks|.
    row("L 25, weight 0.9") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 25
                            << 0.9 << music << 22;
    row("L 7, weight 0.75") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 43
                            << 0.75 << music << 5;
    // A negative score is not pulled toward zero by the weight: -10 stays -10 at weight 1, but at
    // 0.75 the row expects -12, further below zero.
    row("L -10, weight 0.75") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 60
                              << 0.75 << music << -12;
    row("L -10, weight 1") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 60
                           << 1.0 << music << -10;
    // 40 - |10 - 50| = 0, which any weight leaves at 0.
    row("L 0") << song << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 50 << 0.75
               << music << 0;
    row("no file title") << QString() << sky << ann << 3 << path << song << sky << ann << 3 << 10 << sky << 10
                         << 1.0 << music << 40;
    row("no file album") << song << QString() << ann << 3 << path << song << QStringLiteral("Other") << ann
                         << 3 << 10 << sky << 10 << 1.0 << music << 35;
    row("no file artist") << song << sky << QString() << 3 << path << song << sky << QStringLiteral("Bo") << 3
                          << 10 << sky << 10 << 1.0 << music << 37;
    row("empty fix title") << song << sky << ann << 3 << path << QString() << sky << ann << 3 << 10 << sky
                           << 10 << 1.0 << music << 32;
    row("title differs") << song << sky << ann << 3 << path << QStringLiteral("Sang") << sky << ann << 3 << 10
                         << sky << 10 << 1.0 << music << 38;
    // Only the fix album has its disc suffix cut, so "Blue Sky (Disc 1)" against "Blue Sky" costs
    // nothing here, while the same suffix on the file album costs 5 in the next row.
    row("fix album stripped") << song << sky << ann << 3 << path << song
                              << QStringLiteral("Blue Sky (Disc 1)") << ann << 3 << 10 << sky << 10 << 1.0
                              << music << 40;
    row("file album not stripped") << song << QStringLiteral("Blue Sky (Disc 1)") << ann << 3 << path << song
                                   << sky << ann << 3 << 10 << sky << 10 << 1.0 << music << 35;
    // Losing either +20 term leaves 20: the track numbers differ, both are 0, or the album has 9
    // candidates for its 10 tracks.
    row("track number differs") << song << sky << ann << 3 << path << song << sky << ann << 4 << 10 << sky
                                << 10 << 1.0 << music << 20;
    row("track number 0") << song << sky << ann << 0 << path << song << sky << ann << 0 << 10 << sky << 10
                          << 1.0 << music << 20;
    row("candidate count differs") << song << sky << ann << 3 << path << song << sky << ann << 3 << 9 << sky
                                   << 10 << 1.0 << music << 20;
    // "rain" is 4 edits from its nearest path part; equal keys count once.
    row("self-titled") << rain << rain << ann << 3 << path << rain << rain << ann << 3 << 10 << sky << 10
                       << 1.0 << music << 36;
    row("artist like title") << rain << sky << rain << 3 << path << rain << sky << rain << 3 << 10 << sky
                             << 10 << 1.0 << music << 36;
    // Dashes split the path into parts, so "Ann Lee - Blue Sky" and "01 - Song" still hold exact
    // matches for every key.
    row("path with dashes") << song << sky << ann << 3
                            << QStringLiteral("/music/Ann Lee - Blue Sky/01 - Song.flac") << song << sky
                            << ann << 3 << 10 << sky << 10 << 1.0 << music << 40;
    // This path yields nothing to compare a key with, and with no parts the path term costs
    // nothing, as minEditDistance gives 0 for an empty list.
    row("no path parts") << song << sky << ann << 3 << QStringLiteral("/music/-- (--)/.flac") << song << sky
                         << ann << 3 << 10 << sky << 10 << 1.0 << music << 40;
    // The music folder prefix is dropped before the path is split, so "Rain" is no longer a part
    // and costs 4; with no music folder "/Rain" stays a part and the score is 40.
    row("music folder removed") << rain << sky << ann << 3
                                << QStringLiteral("/Rain/Ann Lee/Blue Sky/Song.flac") << rain << sky << ann
                                << 3 << 10 << sky << 10 << 1.0 << QStringLiteral("/Rain") << 36;
    row("no music folder") << rain << sky << ann << 3 << QStringLiteral("/Rain/Ann Lee/Blue Sky/Song.flac")
                           << rain << sky << ann << 3 << 10 << sky << 10 << 1.0 << QString() << 40;
}

void TestScoring::scoreFix()
{
    QFETCH(QString, fileTitle);
    QFETCH(QString, fileAlbum);
    QFETCH(QString, fileArtist);
    QFETCH(int, fileTrack);
    QFETCH(QString, path);
    QFETCH(QString, fixTitle);
    QFETCH(QString, fixAlbum);
    QFETCH(QString, fixArtist);
    QFETCH(int, fixTrack);
    QFETCH(int, candidates);
    QFETCH(QString, folder);
    QFETCH(int, folderTracks);
    QFETCH(double, weight);
    QFETCH(QString, musicFolder);
    QFETCH(int, score);

    // An empty music folder is reached by switching Core to a file list; the compare below checks
    // that this leaves musicFolder() empty.
    if (musicFolder.isEmpty()) {
        Core::instance()->setFileList(QStringLiteral("/nonexistent/list.txt"));
    } else {
        Core::instance()->setMusicFolder(musicFolder);
    }
    QCOMPARE(Core::instance()->musicFolder(), musicFolder);

    // Pushed into m_tracks at once so cleanup destroys it; the Tags object is handed to the track.
    auto *track = new Track;
    m_tracks.emplace_back(track);
    auto *tags = new Tags;
    tags->setPath(path);
    tags->setTitle(fileTitle);
    tags->setAlbumString(fileAlbum);
    tags->setArtistString(fileArtist);
    tags->setTrackNumber(fileTrack);
    track->setTags(tags);

    Album *album = Album::create(QStringLiteral("scoring"));
    album->setTitle(fixAlbum);
    // One release of 10 tracks, interned and chosen, gives the album, and through it the fix, the
    // count of 10 that the candidate and folder terms are measured against.
    auto *release = new Release;
    release->setId(QStringLiteral("release"));
    release->setTrackCount(10);
    album->addRelease(Release::intern(release));
    album->chooseRelease();
    QCOMPARE(album->trackCount(), 10);

    album->addCandidateTrack(track);
    std::vector<Track *> others;
    // Enough spare tracks for both the candidate list and the folder; index 0 is never used,
    // because the scored track fills the first place in each.
    for (int i = 0; i < qMax(candidates, folderTracks); ++i) {
        m_tracks.emplace_back(new Track);
        others.push_back(m_tracks.back().get());
    }
    for (int i = 1; i < candidates; ++i) {
        album->addCandidateTrack(others[i]);
    }
    QCOMPARE(album->candidateTracks().size(), candidates);

    std::unique_ptr<FolderNode> node;
    if (!folder.isNull()) {
        node = std::make_unique<FolderNode>(folder);
        node->addTrack(track);
        for (int i = 1; i < folderTracks; ++i) {
            node->addTrack(others[i]);
        }
        track->setFolder(node.get());
    }

    auto *fix = new Fix(track);
    fix->setTitle(fixTitle);
    fix->setAlbum(album);
    fix->setArtists({Artist::forName(fixArtist)});
    fix->setTrackNumber(fixTrack);
    fix->setWeight(weight);
    track->addFix(fix);
    // Confirms the fix reads its artist name and track count back as set, so a wrong score points
    // at scoreFix itself.
    QCOMPARE(fix->artistString(), fixArtist);
    QCOMPARE(fix->trackCount(), 10);

    ::scoreFix(fix);
    QCOMPARE(fix->score(), score);
    // The node is destroyed when this function returns while the track lives on in m_tracks until
    // cleanup, so its folder pointer is cleared first.
    track->setFolder(nullptr);
}

void TestScoring::scoreFixWithoutTags()
{
    // A track with no Tags: scoreFix leaves the preset score of 7 as it is, and a null fix is
    // accepted.
    auto *track = new Track;
    m_tracks.emplace_back(track);
    auto *fix = new Fix(track);
    fix->setScore(7);
    ::scoreFix(fix);
    QCOMPARE(fix->score(), 7);
    ::scoreFix(nullptr);
}

void TestScoring::sortFixesByScore()
{
    auto *track = new Track;
    m_tracks.emplace_back(track);
    QList<Fix *> fixes;
    // Duplicate and negative scores check that the order is descending and that both 5s are kept.
    for (int score : {5, -3, 40, 5, 12, 0}) {
        auto *fix = new Fix(track);
        fix->setScore(score);
        fixes.append(fix);
    }
    ::sortFixesByScore(fixes);
    QList<int> scores;
    for (const Fix *fix : fixes) {
        scores.append(fix->score());
    }
    QCOMPARE(scores, (QList<int>{40, 12, 5, 5, 0, -3}));

    QVERIFY(compareFixScore(fixes.at(0), fixes.at(1)));
    QVERIFY(!compareFixScore(fixes.at(1), fixes.at(0)));
    // compareFixScore is strict, so equal scores and a null on either side give false.
    QVERIFY(!compareFixScore(fixes.at(2), fixes.at(3))); // equal scores
    QVERIFY(!compareFixScore(nullptr, fixes.at(0)));
    QVERIFY(!compareFixScore(fixes.at(0), nullptr));
}

QTEST_GUILESS_MAIN(TestScoring)
#include "tst_scoring.moc"
