/*
 * Runs the headless program twice over a generated library and checks its JSON summary and the
 * files it leaves behind. The library holds two twelve-track albums plus two extra files, and a
 * local server answers lookups from fixtures keyed by track duration. initTestCase makes the audio
 * with sox, writes one lookup answer per duration and one release document per album, wraps fpcalc
 * so that each run appends a line to a spawn file, and starts the server. Qt Test runs the slots
 * in declaration order, so the second slot, which passes --apply, sees the library the first run
 * already fingerprinted and expects no new runs. It then reads the written tags back with
 * GenericFormat and with a mutagen probe.
 */
#include "model/formats/genericformat.h"
#include "model/tags.h"
#include "pipeline/core.h"

#include "filebytes.h"
#include "headlessrun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Tracks per album; the expected counts are derived from it, e.g. 2 * 12 album tracks + the copy +
// the unknown file = 26 files.
constexpr int kAlbumTracks = 12;
// One artist id shared by every lookup answer and by the artist fixture written through
// HeadlessRun::writeArtist.
const QString kArtistId = QStringLiteral("cd000000-0000-4000-8000-000000000001");

// One generated album: its folder under the music directory, album title, file suffix (sox picks
// the container from it), length of track 1, and the number that seeds its ids and year.
struct AlbumPlan
{
    QString folder;
    QString title;
    QString suffix;
    // Track n lasts firstDuration + n - 1 seconds, so Alpha spans 10..21 and Beta 22..33; no two
    // album files share a length, which lets each answer be found by duration alone.
    int firstDuration;
    int number;
};

const QList<AlbumPlan> &plans()
{
    // Built on first call and shared by initTestCase and the tag checks, so both derive the same
    // paths, titles and ids.
    static const QList<AlbumPlan> list{
        {QStringLiteral("Alpha"), QStringLiteral("Alpha Album"), QStringLiteral("flac"), 10, 1},
        {QStringLiteral("Beta"), QStringLiteral("Beta Album"), QStringLiteral("ogg"), 22, 2}};
    return list;
}

QString releaseId(int album)
{
    // Pads the album number into the 12-digit last group: album 2 gives an id ending in
    // 000000000002.
    return QStringLiteral("e2000000-0000-4000-8000-%1").arg(album, 12, 10, QLatin1Char('0'));
}

QString recordingId(int album, int position)
{
    // album * 100 + position keeps ids distinct across albums while positions stay below 100:
    // album 2, track 7 gives 207, padded to 12 digits.
    return QStringLiteral("e3000000-0000-4000-8000-%1").arg(album * 100 + position, 12, 10, QLatin1Char('0'));
}

QString songTitle(const AlbumPlan &plan, int position)
{
    // E.g. "Beta Song 3"; the same text is expected back in the TITLE tag after applying.
    return QStringLiteral("%1 Song %2").arg(plan.folder).arg(position);
}

bool makeTone(const QString &path, int seconds, int variant)
{
    // The variant picks one of 12 notes and a tremolo rate from 2 to 6, e.g. variant 13 gives D3
    // at rate 5.
    static const char *const notes[] = {"C3", "D3", "E3", "F3", "G3", "A3",
                                        "B3", "C4", "D4", "E4", "F4", "G4"};
    // True only on exit code 0; sox writes 22050 Hz mono, and "--" ends the options so that the
    // path is read as the output file.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pluck"),
                              QLatin1String(notes[variant % 12]), QStringLiteral("tremolo"),
                              QString::number(2 + variant % 5)}) == 0;
}

QByteArray lookupAnswer(const AlbumPlan &plan, int position, int duration)
{
    // Every field comes from the plan, so the answer agrees with releaseXml: the same release id,
    // year 2000 + number, twelve tracks and recording id per position; the group id appends the
    // one-digit album number to eleven zeros.
    return HeadlessRun::lookupAnswer(
        {kArtistId, QStringLiteral("Road Band"),
         QStringLiteral("e4000000-0000-4000-8000-00000000000%1").arg(plan.number), plan.title,
         releaseId(plan.number), 2000 + plan.number, kAlbumTracks, position,
         recordingId(plan.number, position), songTitle(plan, position), duration});
}

QByteArray releaseXml(const AlbumPlan &plan)
{
    QByteArray tracks;
    // One track element per position, each carrying the recording id the lookup answer gives that
    // position, so the release links back to the identified files.
    for (int position = 1; position <= kAlbumTracks; ++position) {
        tracks +=
            QStringLiteral("<track><position>%1</position><recording id=\"%2\"><title>%3</title></recording>"
                           "</track>")
                .arg(position)
                .arg(recordingId(plan.number, position), songTitle(plan, position))
                .toUtf8();
    }
    // Wraps the tracks in a one-medium CD release dated with the same year the lookup answer
    // reports.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata "
               "xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><release id=\"%1\"><title>%2</title>"
               "<date>%3</date><country>GB</country><medium-list count=\"1\"><medium><position>1</position>"
               "<format>CD</format><track-list count=\"%4\">")
               .arg(releaseId(plan.number), plan.title)
               .arg(2000 + plan.number)
               .arg(kAlbumTracks)
               .toUtf8() +
           tracks + "</track-list></medium></medium-list></release></metadata>";
}

using HeadlessRun::strings;

} // namespace

// The whole road through the developer tools: the stand-in program serves every service, the
// headless program runs the Worker and applies, as a user would run them by hand.
class TestRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void identifiesGroupsAndFindsTheDuplicate();
    void secondRunIsCachedAndWritesTheTags();

private:
    // Runs the headless program against the server with the extra arguments over the music folder
    // and parses what it prints as the JSON summary.
    QJsonObject runHeadless(const QStringList &extra);
    // Number of fingerprinter runs so far, read from the spawn file.
    int spawnCount() const;

    // Holds every generated file, fixture and the wrapper's bin folder.
    QTemporaryDir m_dir;
    QString m_music;
    // File the fpcalc wrapper appends to, one line per run.
    QString m_spawns;
    QProcess m_standIn;
    QString m_url;
    // Filled by countFingerprints; cleanupTestCase writes it back into PATH.
    QByteArray m_path;
};

void TestRoad::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The counting wrapper installed below forwards to this binary, so the test stops early with a
    // clear message when it is absent.
    const QString fpcalc = QStandardPaths::findExecutable(QStringLiteral("fpcalc"));
    QVERIFY2(!fpcalc.isEmpty(), "fpcalc is not installed");
    m_music = m_dir.filePath(QStringLiteral("music"));
    const QString fixtures = m_dir.filePath(QStringLiteral("fixtures"));
    // Counts across both albums, so the 24 album files get variants 0..23.
    int variant = 0;
    for (const AlbumPlan &plan : plans()) {
        for (int position = 1; position <= kAlbumTracks; ++position) {
            const int duration = plan.firstDuration + position - 1;
            // Zero-padded position, e.g. music/Beta/07.ogg; the tag checks rebuild the same path.
            const QString path = QStringLiteral("%1/%2/%3.%4")
                                     .arg(m_music, plan.folder)
                                     .arg(position, 2, 10, QLatin1Char('0'))
                                     .arg(plan.suffix);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(makeTone(path, duration, variant++));
            // Stored under the track's length, e.g. duration-22.json for Beta track 1.
            QVERIFY(writeFile(QStringLiteral("%1/acoustid/duration-%2.json").arg(fixtures).arg(duration),
                              lookupAnswer(plan, position, duration)));
        }
        // One release document per album, named by its release id.
        QVERIFY(
            writeFile(QStringLiteral("%1/musicbrainz/release/%2.xml").arg(fixtures, releaseId(plan.number)),
                      releaseXml(plan)));
    }
    QVERIFY(HeadlessRun::writeArtist(fixtures, kArtistId, QStringLiteral("Road Band"),
                                     QStringLiteral("Band, Road")));
    // A byte copy of the first Alpha song, and a file that no answer knows.
    QVERIFY(QDir().mkpath(m_music + QStringLiteral("/Extra")));
    // Same bytes as Alpha/01.flac, hence the same 10 seconds and the same answer: one of the two
    // must come out as the duplicate.
    QVERIFY(QFile::copy(m_music + QStringLiteral("/Alpha/01.flac"),
                        m_music + QStringLiteral("/Extra/copy.flac")));
    // 45 seconds has no duration-45.json, so this file is expected under cannotfix.
    QVERIFY(makeTone(m_music + QStringLiteral("/Extra/unknown.ogg"), 45, 3));

    // The real fingerprinter behind a wrapper that counts its runs.
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    m_spawns = m_dir.filePath(QStringLiteral("spawns"));
    // Puts the counting wrapper in bin and hands back in m_path the PATH value that
    // cleanupTestCase restores.
    QVERIFY(HeadlessRun::countFingerprints(bin, fpcalc, m_spawns, "run", &m_path));

    // Starts the server over the fixtures folder and returns its base URL in m_url.
    QVERIFY(HeadlessRun::startStandIn(m_standIn, QStringLiteral(CORVALEN_STANDIN), fixtures, &m_url));
    QVERIFY(m_url.startsWith(QLatin1String("http://127.0.0.1:")));
}

void TestRoad::cleanupTestCase()
{
    // Restores PATH so the wrapper no longer comes before the real fpcalc for what runs later in
    // this process.
    qputenv("PATH", m_path);
    m_standIn.terminate();
    m_standIn.waitForFinished();
}

int TestRoad::spawnCount() const
{
    // One newline per wrapper run, so this is the number of fingerprints computed so far.
    return fileBytes(m_spawns).count('\n');
}

QJsonObject TestRoad::runHeadless(const QStringList &extra)
{
    const std::optional<QByteArray> output =
        HeadlessRun::tagsOnlyOutput(QStringLiteral(CORVALEN_HEADLESS), m_url, extra, m_music);
    // No output gives an empty object; its missing "finished" makes the caller's check fail and
    // print the report.
    if (!output) {
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*output, &error);
    // A parse error is only logged; document.object() is then empty, and the callers' checks fail
    // on it.
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "summary is no JSON:" << error.errorString();
    }
    return document.object();
}

void TestRoad::identifiesGroupsAndFindsTheDuplicate()
{
    const QJsonObject summary = runHeadless({});
    QVERIFY2(summary.value(QStringLiteral("finished")).toBool(), HeadlessRun::report(summary).constData());
    // One fingerprinter run per file: 24 album tracks, the copy and the unknown file, 26 in all.
    QCOMPARE(spawnCount(), 2 * kAlbumTracks + 2);

    const QJsonObject tracks = summary.value(QStringLiteral("tracks")).toObject();
    QVERIFY2(strings(tracks.value(QStringLiteral("readytofix"))).size() == 2 * kAlbumTracks,
             HeadlessRun::report(summary).constData());
    QCOMPARE(strings(tracks.value(QStringLiteral("cannotfix"))),
             QStringList{QStringLiteral("Extra/unknown.ogg")});
    const QStringList duplicates = strings(tracks.value(QStringLiteral("duplicate")));
    QCOMPARE(duplicates.size(), 1);
    // Either file of the identical pair may be the one reported, so both answers are accepted.
    QVERIFY2(duplicates == QStringList{QStringLiteral("Extra/copy.flac")} ||
                 duplicates == QStringList{QStringLiteral("Alpha/01.flac")},
             qPrintable(duplicates.join(QLatin1Char(' '))));

    // Album title to chosen release id; an album missing from the summary maps to an empty string
    // and fails the comparisons below.
    QMap<QString, QString> releases;
    for (const QJsonValue &entry : summary.value(QStringLiteral("albums")).toArray()) {
        const QJsonObject album = entry.toObject();
        releases.insert(
            album.value(QStringLiteral("title")).toString(),
            album.value(QStringLiteral("release")).toObject().value(QStringLiteral("id")).toString());
    }
    QCOMPARE(releases.value(QStringLiteral("Alpha Album")), releaseId(1));
    QCOMPARE(releases.value(QStringLiteral("Beta Album")), releaseId(2));

    QStringList messages;
    for (const QJsonValue &entry : summary.value(QStringLiteral("log")).toArray()) {
        messages.append(entry.toObject().value(QStringLiteral("message")).toString());
    }
    QCOMPARE(messages.first(), QStringLiteral("Started"));
    // The count includes both extra files: "Found 26 track(s)".
    QVERIFY(messages.contains(QStringLiteral("Found %1 track(s)").arg(2 * kAlbumTracks + 2)));
    QCOMPARE(messages.last(), QStringLiteral("Finished"));
}

void TestRoad::secondRunIsCachedAndWritesTheTags()
{
    // Read before the run, so the comparison below sees only this run's spawns.
    const int spawnsBefore = spawnCount();
    const QJsonObject summary = runHeadless({QStringLiteral("--apply")});
    QVERIFY2(summary.value(QStringLiteral("finished")).toBool(), HeadlessRun::report(summary).constData());
    // No new fingerprinter run: every fingerprint this run needs must come from the first run.
    QCOMPARE(spawnCount(), spawnsBefore);
    const QJsonObject applied = summary.value(QStringLiteral("applied")).toObject();
    const QByteArray report = HeadlessRun::report(summary);
    // All 24 album tracks written, none failing, and only the duplicate removed; the unknown file
    // counts in none of these.
    QVERIFY2(applied.value(QStringLiteral("fixed")).toInt() == 2 * kAlbumTracks, report.constData());
    QVERIFY2(applied.value(QStringLiteral("errorfixing")).toInt() == 0, report.constData());
    QVERIFY2(applied.value(QStringLiteral("removed")).toInt() == 1, report.constData());

    // The tags as written, read back by our reader and by mutagen.
    GenericFormat format;
    for (const AlbumPlan &plan : plans()) {
        // Checks track 2 and the last track of each album, e.g. Alpha/02.flac and Alpha/12.flac.
        for (int position : {2, kAlbumTracks}) {
            const QString path = QStringLiteral("%1/%2/%3.%4")
                                     .arg(m_music, plan.folder)
                                     .arg(position, 2, 10, QLatin1Char('0'))
                                     .arg(plan.suffix);
            // Held in a unique_ptr so the Tags object is freed on every exit, including a failed
            // check; a null result fails with the path shown.
            std::unique_ptr<Tags> tags(format.read(path));
            QVERIFY2(tags, qPrintable(path));
            QCOMPARE(tags->title(), songTitle(plan, position));
            QCOMPARE(tags->albumString(), plan.title);
            QCOMPARE(tags->artistString(), QStringLiteral("Road Band"));
            QCOMPARE(tags->trackNumber(), position);
            // 2001 for Alpha and 2002 for Beta, as in both the lookup answer and the release date.
            QCOMPARE(tags->year(), 2000 + plan.number);

            QProcess probe;
            probe.start(QStringLiteral(CORVALEN_MUTAGEN_PYTHON),
                        {QStringLiteral(CORVALEN_TAGPROBE), QStringLiteral("dump"), path});
            // Waits up to 60 seconds for the probe; a non-zero exit shows its stderr.
            QVERIFY(probe.waitForFinished(60000));
            QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
            const QJsonObject dumped = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
            const QJsonObject fields = dumped.value(QStringLiteral("tags")).toObject();
            QCOMPARE(strings(fields.value(QStringLiteral("TITLE"))), QStringList{songTitle(plan, position)});
            QCOMPARE(strings(fields.value(QStringLiteral("ALBUM"))), QStringList{plan.title});
            // Only the part before '/' is compared, so both "2" and "2/12" pass.
            QCOMPARE(
                strings(fields.value(QStringLiteral("TRACKNUMBER"))).value(0).section(QLatin1Char('/'), 0, 0),
                QString::number(position));
        }
    }
    // The duplicate went into the removed folder, not away.
    const QString removed = removedFolderPath();
    QStringList moved;
    // Walks the removed folder recursively, so the count holds whatever subfolder the moved file
    // lands in.
    QDirIterator it(removed, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        moved.append(QFileInfo(it.next()).fileName());
    }
    QCOMPARE(moved.size(), 1);
    // Either file of the identical pair may be the one moved, as in the first test.
    QVERIFY(moved.first() == QLatin1String("copy.flac") || moved.first() == QLatin1String("01.flac"));
}

QTEST_GUILESS_MAIN(TestRoad)
#include "tst_road.moc"
