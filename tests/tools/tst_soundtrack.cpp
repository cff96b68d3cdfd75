/*
 * Builds an eight-song, two-disc Ogg Vorbis soundtrack with oggenc and writes fixture answers in
 * which each recording appears on a single of its own and on the soundtrack's CD and digital
 * releases. initTestCase runs the headless program once with cover, genre and lyrics options on
 * and --apply, and keeps the summary in m_summary. identifiedAndApplied checks the chosen album
 * and release. records, driven by records_data, reads each written file back through the mutagen
 * probe. The per-song answers carry a red cover and an Electronic genre, while the album answers
 * carry the dark blue cover and kGenres, so the checks show whose data was written.
 * largeFolderNamesItsStep reuses the running server for a separate folder of 1200 files.
 */
#include "filebytes.h"
#include "headlessrun.h"
#include "picturefixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Artist id shared by every lookup answer and by the artist fixture.
const QString kArtistId = QStringLiteral("cd000000-0000-4000-8000-000000000038");
const QString kArtist = QStringLiteral("Ann Composer");
const QString kAlbum = QStringLiteral("Skyward");
// Differs from kAlbum, and the files carry no album tag, so the ALBUM value records expects cannot
// come from the folder or the file.
const QString kFolder = QStringLiteral("Skyward OST");
// Release group of the soundtrack, holding both kCdId and kDigitalId.
const QString kGroupId = QStringLiteral("e8000000-0000-4000-8000-000000000001");
// The two-disc CD, and a later one-disc download of the same songs: its alternative.
const QString kCdId = QStringLiteral("e9000000-0000-4000-8000-000000000001");
const QString kDigitalId = QStringLiteral("e9000000-0000-4000-8000-000000000002");
// Held as two separate GENRE fields in most files and expected as two values after the run.
const QStringList kGenres{QStringLiteral("Stage & Screen"), QStringLiteral("Classical")};

// One song as generated: title, and disc and track number on the two-disc CD.
struct Song
{
    QString title;
    int disc;
    int track;
    // As the file's authors tagged it.
    QStringList fileGenres;
};

const QList<Song> &songs()
{
    // Storm holds a different genre and Homeward none; records_data expects these two to end up
    // with kGenres joined into one value.
    static const QList<Song> list{{QStringLiteral("Dawn"), 1, 1, kGenres},
                                  {QStringLiteral("Ascent"), 1, 2, kGenres},
                                  {QStringLiteral("Canopy"), 1, 3, kGenres},
                                  {QStringLiteral("Storm"), 1, 4, {QStringLiteral("Soundtrack")}},
                                  {QStringLiteral("Lull"), 2, 1, kGenres},
                                  {QStringLiteral("Spire"), 2, 2, kGenres},
                                  {QStringLiteral("Zenith"), 2, 3, kGenres},
                                  {QStringLiteral("Homeward"), 2, 4, {}}};
    return list;
}

int indexOf(const QString &title)
{
    // Linear search by title; -1 when no song matches.
    for (int i = 0; i < songs().size(); ++i) {
        if (songs().at(i).title == title) {
            return i;
        }
    }
    return -1;
}

// Distinct lengths, so that the stand-in answers each file by its duration.
int durationOf(int index)
{
    // Index 0..7 gives 10..17 seconds: Dawn lasts 10, Homeward 17.
    return 10 + index;
}

QString recordingId(int index)
{
    // Index 4 (Lull) gives an id ending in 000000000005.
    return QStringLiteral("ea000000-0000-4000-8000-%1").arg(index + 1, 12, 10, QLatin1Char('0'));
}

QString singleGroupId(int index)
{
    // Release group of the song's own single, padded the same way.
    return QStringLiteral("eb000000-0000-4000-8000-%1").arg(index + 1, 12, 10, QLatin1Char('0'));
}

QString singleReleaseId(int index)
{
    // The single's one release inside that group.
    return QStringLiteral("ec000000-0000-4000-8000-%1").arg(index + 1, 12, 10, QLatin1Char('0'));
}

// Exactly the LYRICS value records expects; the lyrics search answer shows this text only with
// "[...]" appended.
QString lyricsOf(const Song &song)
{
    return QStringLiteral("Words of %1").arg(song.title);
}

// Passes the tool's output through to the test's console and succeeds only on a normal exit with
// code 0 within 60 seconds.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool makeSong(const QString &path, int index)
{
    static const char *const notes[] = {"C3", "E3", "G3", "B3", "D4", "F4", "A4", "C5"};
    QDir().mkpath(QFileInfo(path).absolutePath());
    // sox writes headerless samples next to the target; oggenc must be told the same rate,
    // channels and sample size (-R, -C, -B) because raw input carries none.
    const QString raw = path + QStringLiteral(".raw");
    const QStringList format{
        QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"), QStringLiteral("1"),
        QStringLiteral("-b"), QStringLiteral("16"),    QStringLiteral("-e"), QStringLiteral("signed-integer"),
        QStringLiteral("-L"), QStringLiteral("-t"),    QStringLiteral("raw")};
    // index % 8 and 2 + index % 5 pick note and tremolo rate: index 6 (Zenith) gives A4 at rate 3.
    const bool made = run(QStringLiteral("sox"),
                          QStringList{QStringLiteral("-n")} + format +
                              QStringList{raw, QStringLiteral("synth"), QString::number(durationOf(index)),
                                          QStringLiteral("pluck"), QLatin1String(notes[index % 8]),
                                          QStringLiteral("tremolo"), QString::number(2 + index % 5)});
    // The standard Vorbis encoder, with the tags the file's authors gave it.
    const Song &song = songs().at(index);
    // -Q keeps oggenc quiet and -r reads raw input; title, artist and track number are tagged as
    // the song gives them.
    QStringList arguments{QStringLiteral("-Q"), QStringLiteral("-r"),
                          QStringLiteral("-R"), QStringLiteral("22050"),
                          QStringLiteral("-C"), QStringLiteral("1"),
                          QStringLiteral("-B"), QStringLiteral("16"),
                          QStringLiteral("-o"), path,
                          QStringLiteral("-t"), song.title,
                          QStringLiteral("-a"), kArtist,
                          QStringLiteral("-N"), QString::number(song.track)};
    // First-disc files get no DISCNUMBER; records checks that the run fills it in.
    if (song.disc > 1) {
        arguments << QStringLiteral("-c") << QStringLiteral("DISCNUMBER=%1").arg(song.disc);
    }
    // Each genre becomes its own GENRE comment, so Dawn ends up with two and Homeward with none.
    for (const QString &genre : song.fileGenres) {
        arguments << QStringLiteral("-c") << QStringLiteral("GENRE=") + genre;
    }
    arguments << raw;
    // oggenc is skipped when sox failed; the raw file is removed either way.
    const bool encoded = made && run(QStringLiteral("oggenc"), arguments);
    QFile::remove(raw);
    return encoded;
}

// Each recording is on the soundtrack and on a single of its own; the single is the nearer match
// for a file seen alone, the soundtrack once the whole folder is known.
QByteArray lookupAnswer(int index)
{
    const Song &song = songs().at(index);
    const QJsonObject artist{{QStringLiteral("id"), kArtistId}, {QStringLiteral("name"), kArtist}};
    // A group of type Single holding one release: one medium, one track, dated 2014.
    const QJsonObject single = HeadlessRun::releaseGroup(
        singleGroupId(index), song.title, QStringLiteral("Single"), artist,
        {HeadlessRun::releaseEntry(singleReleaseId(index), QStringLiteral("XW"), 2014,
                                   QStringLiteral("Digital Media"), 1, 1, 1, 1, song.title)});
    const int cdPosition = song.track;
    // Position on the one-disc, eight-track download: Lull, disc 2 track 1, is (2 - 1) * 4 + 1 =
    // 5.
    const int digitalPosition = (song.disc - 1) * 4 + song.track;
    // Album group with the CD (2 media of 4 tracks, 2015) and the download (1 medium of 8, 2017),
    // both placing this recording.
    QJsonObject soundtrack = HeadlessRun::releaseGroup(
        kGroupId, kAlbum, QStringLiteral("Album"), artist,
        {HeadlessRun::releaseEntry(kCdId, QStringLiteral("XW"), 2015, QStringLiteral("CD"), 2, 4, song.disc,
                                   cdPosition, song.title),
         HeadlessRun::releaseEntry(kDigitalId, QStringLiteral("XW"), 2017, QStringLiteral("Digital Media"), 1,
                                   8, 1, digitalPosition, song.title)});
    // Marks the album group with the Soundtrack secondary type.
    soundtrack.insert(QStringLiteral("secondarytypes"), QJsonArray{QStringLiteral("Soundtrack")});
    // Both groups are offered for the one recording, the single first.
    return HeadlessRun::lookupAnswer(recordingId(index), song.title, durationOf(index), artist,
                                     {single, soundtrack});
}

QByteArray releaseXml(const QString &id, int media, int mediumTracks, int year)
{
    QByteArray mediums;
    for (int medium = 1; medium <= media; ++medium) {
        mediums += QStringLiteral("<medium><position>%1</position><track-list count=\"%2\">")
                       .arg(medium)
                       .arg(mediumTracks)
                       .toUtf8();
        for (int position = 1; position <= mediumTracks; ++position) {
            // Maps medium and position back to the song index, so both layouts list the same
            // recordings: CD medium 2 position 1 and download position 5 are both index 4, Lull.
            const int index = (medium - 1) * mediumTracks + position - 1;
            mediums += QStringLiteral("<track><position>%1</position><recording id=\"%2\"><title>%3</title>"
                                      "</recording></track>")
                           .arg(position)
                           .arg(recordingId(index), songs().at(index).title)
                           .toUtf8();
        }
        mediums += "</track-list></medium>";
    }
    // Dated with the given year and declaring the given medium count.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata "
                          "xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><release id=\"%1\"><title>%2</title>"
                          "<date>%3</date><country>XW</country><medium-list count=\"%4\">")
               .arg(id, kAlbum)
               .arg(year)
               .arg(media)
               .toUtf8() +
           mediums + "</medium-list></release></metadata>";
}

QByteArray lastFmAnswer(const QString &album, const QString &cover)
{
    // The cover name is one of the two PNG files initTestCase writes under files/; the host part
    // stays the @BASE@ token in the fixture text.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lfm status=\"ok\"><album><name>%1</name>"
               "<artist>%2</artist><image size=\"extralarge\">@BASE@/%3</image></album></lfm>")
        .arg(album, kArtist, cover)
        .toUtf8();
}

QByteArray discogsAnswer(const QStringList &genres)
{
    // One master result holding the given genres as a JSON array.
    return QJsonDocument(QJsonObject{{QStringLiteral("results"),
                                      QJsonArray{QJsonObject{
                                          {QStringLiteral("type"), QStringLiteral("master")},
                                          {QStringLiteral("genre"), QJsonArray::fromStringList(genres)}}}}})
        .toJson();
}

using HeadlessRun::strings;

} // namespace

// A game soundtrack as its authors tagged it (Ogg Vorbis, no disc tag on the first disc, two genre
// fields), through the stand-in and the headless runner with cover, genres and lyrics on, applied.
class TestSoundtrack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void identifiedAndApplied();
    void records_data();
    void records();
    void largeFolderNamesItsStep();

private:
    QTemporaryDir m_dir;
    QString m_music;
    QProcess m_standIn;
    QString m_url;
    // Summary of the one run made in initTestCase, read by every later slot.
    QJsonObject m_summary;
    // Hex MD5 of the album cover bytes, compared with the picture embedded in each file.
    QString m_coverMd5;
};

void TestSoundtrack::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    // makeSong needs oggenc; without it the test stops here with a clear message.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("oggenc")).isEmpty(), "oggenc is not installed");
    m_music = m_dir.filePath(QStringLiteral("music"));
    const QString fixtures = m_dir.filePath(QStringLiteral("fixtures"));
    for (int i = 0; i < songs().size(); ++i) {
        const Song &song = songs().at(i);
        // E.g. music/Skyward OST/Dawn.ogg.
        QVERIFY(makeSong(QStringLiteral("%1/%2/%3.ogg").arg(m_music, kFolder, song.title), i));
        // Keyed by length, so each file gets the answer for its own recording.
        QVERIFY(writeFile(QStringLiteral("%1/acoustid/duration-%2.json").arg(fixtures).arg(durationOf(i)),
                          lookupAnswer(i)));
        // The single has its own cover, genre and page of lyrics: none of them is the soundtrack's.
        QVERIFY(writeFile(QStringLiteral("%1/lastfm/%2/%3.xml").arg(fixtures, kArtist, song.title),
                          lastFmAnswer(song.title, QStringLiteral("single.png"))));
        QVERIFY(writeFile(QStringLiteral("%1/discogs/%2/%3.json").arg(fixtures, kArtist, song.title),
                          discogsAnswer({QStringLiteral("Electronic")})));
        // Spaces in the artist become underscores: wiki/Ann_Composer:Dawn.
        const QString page =
            QStringLiteral("wiki/%1:%2")
                .arg(QString(kArtist).replace(QLatin1Char(' '), QLatin1Char('_')), song.title);
        // The search answer holds only a shortened text and a link to the page; the full words are
        // on the page written next, and records expects them without "[...]".
        QVERIFY(writeFile(QStringLiteral("%1/lyrics/%2/%3.xml").arg(fixtures, kArtist, song.title),
                          QStringLiteral("<?xml version=\"1.0\"?><LyricsResult><lyrics>%1 [...]</lyrics>"
                                         "<url>@BASE@/%2</url></LyricsResult>")
                              .arg(lyricsOf(song), page)
                              .toUtf8()));
        QVERIFY(writeFile(QStringLiteral("%1/files/%2").arg(fixtures, page),
                          QStringLiteral("<html><body><div class='lyricbox'>%1</div></body></html>")
                              .arg(lyricsOf(song))
                              .toUtf8()));
    }
    // Two-disc CD, 4 tracks per disc, 2015.
    QVERIFY(writeFile(QStringLiteral("%1/musicbrainz/release/%2.xml").arg(fixtures, kCdId),
                      releaseXml(kCdId, 2, 4, 2015)));
    // One-disc download of all 8 songs, 2017.
    QVERIFY(writeFile(QStringLiteral("%1/musicbrainz/release/%2.xml").arg(fixtures, kDigitalId),
                      releaseXml(kDigitalId, 1, 8, 2017)));
    QVERIFY(HeadlessRun::writeArtist(fixtures, kArtistId, kArtist, QStringLiteral("Composer, Ann")));
    // Album-level answers are stored under kAlbum, beside the per-song ones stored under each
    // title.
    QVERIFY(writeFile(QStringLiteral("%1/lastfm/%2/%3.xml").arg(fixtures, kArtist, kAlbum),
                      lastFmAnswer(kAlbum, QStringLiteral("skyward.png"))));
    QVERIFY(writeFile(QStringLiteral("%1/discogs/%2/%3.json").arg(fixtures, kArtist, kAlbum),
                      discogsAnswer(kGenres)));
    // Dark blue for the album and red for the single give different bytes, so the MD5 shows which
    // cover was embedded.
    const QByteArray cover = PictureFixture::pngBytes(Qt::darkBlue, 300);
    m_coverMd5 = QString::fromLatin1(QCryptographicHash::hash(cover, QCryptographicHash::Md5).toHex());
    QVERIFY(writeFile(fixtures + QStringLiteral("/files/skyward.png"), cover));
    QVERIFY(
        writeFile(fixtures + QStringLiteral("/files/single.png"), PictureFixture::pngBytes(Qt::red, 300)));

    QVERIFY(HeadlessRun::startStandIn(m_standIn, QStringLiteral(CORVALEN_STANDIN), fixtures, &m_url));
    const QString &url = m_url;

    // The only run over the soundtrack; every later slot reads its summary and the files it wrote.
    const HeadlessRun::Ending ending = HeadlessRun::run(
        QStringLiteral(CORVALEN_HEADLESS),
        {QStringLiteral("--standin"), url, QStringLiteral("--option"), QStringLiteral("albumart=on"),
         QStringLiteral("--option"), QStringLiteral("genre=on"), QStringLiteral("--option"),
         QStringLiteral("lyrics=on"), QStringLiteral("--apply"), m_music});
    QVERIFY(ending.finished);
    QCOMPARE(ending.exitCode, 0);
    m_summary = QJsonDocument::fromJson(ending.output).object();
    // An empty object means the output held no JSON object.
    QVERIFY(!m_summary.isEmpty());
}

void TestSoundtrack::cleanupTestCase()
{
    m_standIn.terminate();
    m_standIn.waitForFinished();
}

void TestSoundtrack::identifiedAndApplied()
{
    const QByteArray shown = QJsonDocument(m_summary).toJson(QJsonDocument::Compact);
    QVERIFY2(m_summary.value(QStringLiteral("finished")).toBool(), shown.constData());
    const QJsonArray albums = m_summary.value(QStringLiteral("albums")).toArray();
    // One album: all eight files are grouped together rather than spread over their singles.
    QCOMPARE(albums.size(), 1);
    const QJsonObject album = albums.first().toObject();
    QCOMPARE(album.value(QStringLiteral("title")).toString(), kAlbum);
    QCOMPARE(album.value(QStringLiteral("tracks")).toInt(), songs().size());
    // The two-disc CD is chosen over its one-disc alternative.
    QCOMPARE(album.value(QStringLiteral("release")).toObject().value(QStringLiteral("id")).toString(), kCdId);
    QVERIFY2(m_summary.value(QStringLiteral("applied")).toObject().value(QStringLiteral("fixed")).toInt() ==
                 songs().size(),
             shown.constData());
    // No log entry may have level Error.
    for (const QJsonValue &entry : m_summary.value(QStringLiteral("log")).toArray()) {
        QVERIFY2(entry.toObject().value(QStringLiteral("level")).toString() != QLatin1String("Error"),
                 shown.constData());
    }
}

void TestSoundtrack::records_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("track");
    QTest::addColumn<QString>("disc");
    QTest::addColumn<QStringList>("genres");
    // Genres the file held as the album's stay two fields; others become the album's, joined.
    const QStringList joined{kGenres.join(QLatin1Char(' '))};
    QTest::newRow("Dawn") << "Dawn"
                          << "1"
                          << "1" << kGenres;
    QTest::newRow("Ascent") << "Ascent"
                            << "2"
                            << "1" << kGenres;
    QTest::newRow("Canopy") << "Canopy"
                            << "3"
                            << "1" << kGenres;
    // Storm's own genre was not one of the album's, so it gets the joined value.
    QTest::newRow("Storm") << "Storm"
                           << "4"
                           << "1" << joined;
    QTest::newRow("Lull") << "Lull"
                          << "1"
                          << "2" << kGenres;
    QTest::newRow("Spire") << "Spire"
                           << "2"
                           << "2" << kGenres;
    QTest::newRow("Zenith") << "Zenith"
                            << "3"
                            << "2" << kGenres;
    // Homeward had no genre at all and also gets the joined value.
    QTest::newRow("Homeward") << "Homeward"
                              << "4"
                              << "2" << joined;
}

void TestSoundtrack::records()
{
    QFETCH(QString, title);
    QFETCH(QString, track);
    QFETCH(QString, disc);
    QFETCH(QStringList, genres);
    const QString path = QStringLiteral("%1/%2/%3.ogg").arg(m_music, kFolder, title);
    QProcess probe;
    probe.start(QStringLiteral(CORVALEN_MUTAGEN_PYTHON),
                {QStringLiteral(CORVALEN_TAGPROBE), QStringLiteral("dump"), path});
    QVERIFY(probe.waitForFinished(60000));
    QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
    const QJsonObject dumped = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    // Field names are case-insensitive; the encoder stores them in lower case.
    QJsonObject fields;
    const QJsonObject stored = dumped.value(QStringLiteral("tags")).toObject();
    // Upper-cases every key and appends its values, so "genre" and "GENRE" would land in one GENRE
    // list.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        QJsonArray values = fields.value(it.key().toUpper()).toArray();
        for (const QJsonValue &value : it.value().toArray()) {
            values.append(value);
        }
        fields.insert(it.key().toUpper(), values);
    }
    const QByteArray shown = QJsonDocument(fields).toJson(QJsonDocument::Compact);

    QCOMPARE(strings(fields.value(QStringLiteral("TITLE"))), QStringList{title});
    QCOMPARE(strings(fields.value(QStringLiteral("ALBUM"))), QStringList{kAlbum});
    QCOMPARE(strings(fields.value(QStringLiteral("TRACKNUMBER"))), QStringList{track});
    // TRACKTOTAL counts per disc: four tracks on each CD medium.
    QCOMPARE(strings(fields.value(QStringLiteral("TRACKTOTAL"))), QStringList{QStringLiteral("4")});
    // A disc count comes with its disc number, also on the first disc whose files had no disc tag.
    QVERIFY2(strings(fields.value(QStringLiteral("DISCNUMBER"))) == QStringList{disc}, shown.constData());
    // Both discs are counted, as on the chosen CD.
    QCOMPARE(strings(fields.value(QStringLiteral("DISCTOTAL"))), QStringList{QStringLiteral("2")});
    QVERIFY2(strings(fields.value(QStringLiteral("GENRE"))) == genres, shown.constData());
    // The cover and the lyrics of the soundtrack, the candidate proposed, not of the single.
    const QJsonArray pictures = dumped.value(QStringLiteral("pictures")).toArray();
    QVERIFY2(pictures.size() == 1, shown.constData());
    // The one picture must be the album cover, matched by its MD5.
    QCOMPARE(pictures.first().toObject().value(QStringLiteral("md5")).toString(), m_coverMd5);
    // Every row's title is in songs(), so indexOf never returns -1 here.
    QVERIFY2(strings(fields.value(QStringLiteral("LYRICS"))) ==
                 QStringList{lyricsOf(songs().at(indexOf(title)))},
             shown.constData());
}

// More than a thousand files are taken in steps: the summary says which, and how many are left.
void TestSoundtrack::largeFolderNamesItsStep()
{
    QTemporaryDir music;
    QVERIFY(music.isValid());
    // 1200 one-byte .mp3 files, 400 per folder f0, f1 and f2, named t0000 to t1199.
    for (int i = 0; i < 1200; ++i) {
        const QString folder = music.filePath(QStringLiteral("f%1").arg(i / 400));
        QVERIFY(writeFile(QStringLiteral("%1/t%2.mp3").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "x"));
    }
    // No --apply and no options: only the step report is checked.
    const HeadlessRun::Ending ending = HeadlessRun::run(QStringLiteral(CORVALEN_HEADLESS),
                                                        {QStringLiteral("--standin"), m_url, music.path()});
    QVERIFY(ending.finished);
    QCOMPARE(ending.exitCode, 0);
    const QJsonObject summary = QJsonDocument::fromJson(ending.output).object();
    const QJsonObject step = summary.value(QStringLiteral("step")).toObject();
    // Step 1 of 2 with one left, over all 1200 files found.
    QCOMPARE(step.value(QStringLiteral("number")).toInt(), 1);
    QCOMPARE(step.value(QStringLiteral("of")).toInt(), 2);
    QCOMPARE(step.value(QStringLiteral("left")).toInt(), 1);
    QCOMPARE(step.value(QStringLiteral("files")).toInt(), 1200);
    QCOMPARE(step.value(QStringLiteral("note")).toString(),
             QStringLiteral("Step 1 of 2, 1 left: the tracks and duplicates found are this step's only."));
    // The soundtrack's folder is small enough to be taken whole.
    QVERIFY(m_summary.value(QStringLiteral("step")).isNull());
}

QTEST_GUILESS_MAIN(TestSoundtrack)
#include "tst_soundtrack.moc"
