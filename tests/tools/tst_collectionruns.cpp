#include "model/formats/genericformat.h"
#include "model/tags.h"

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

#include <unistd.h>

namespace {

// The one artist of every lookup answer and of the artist fixture.
const QString kArtistId = QStringLiteral("cd000000-0000-4000-8000-000000000002");

// key picks the song's starting path in initTestCase, note is the plucked pitch that makes its
// audio and fingerprint differ, and number sets its ids and year.
struct Song
{
    QString key;
    QString title;
    QString album;
    QString note;
    int number;
};

const QList<Song> &songs()
{
    static const QList<Song> list{
        {QStringLiteral("a"), QStringLiteral("Song A"), QStringLiteral("Album A"), QStringLiteral("C3"), 1},
        {QStringLiteral("b"), QStringLiteral("Song B"), QStringLiteral("Album B"), QStringLiteral("G4"), 2},
        {QStringLiteral("c"), QStringLiteral("Tune C"), QStringLiteral("Album C"), QStringLiteral("E4"), 3},
        {QStringLiteral("d"), QStringLiteral("Song D"), QStringLiteral("Album D"), QStringLiteral("A3"), 4}};
    return list;
}

QString releaseId(int number)
{
    // The number fills the last 12-digit group, zero-padded: 3 gives
    // e5000000-0000-4000-8000-000000000003.
    return QStringLiteral("e5000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

QString recordingId(int number)
{
    return QStringLiteral("e6000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

bool makeTone(const QString &path, const QString &note)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // -n means no input file, and the tone is mono at 22050 Hz and 20 seconds long; "--" keeps the
    // path from being read as an option.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QStringLiteral("20"), QStringLiteral("pluck"), note,
                              QStringLiteral("tremolo"), QStringLiteral("3")}) == 0;
}

QString fingerprintOf(const QString &fpcalc, const QString &path)
{
    QProcess process;
    process.start(fpcalc, {path});
    process.waitForFinished(60000);
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("FINGERPRINT=")) {
            // 12 is the length of "FINGERPRINT="; an empty result means fpcalc printed no such
            // line or did not finish within a minute.
            return QString::fromLatin1(line.mid(12).trimmed());
        }
    }
    return QString();
}

QByteArray lookupAnswer(const Song &song)
{
    return HeadlessRun::lookupAnswer(
        {kArtistId, QStringLiteral("Run Band"),
         QStringLiteral("e7000000-0000-4000-8000-00000000000%1").arg(song.number), song.album,
         releaseId(song.number), 2010 + song.number, 1, 1, recordingId(song.number), song.title, 20});
}

QByteArray releaseXml(const Song &song)
{
    // Each chained arg call fills the lowest markers left: the first fills %1 and %2, the year
    // fills %3, and the last fills %4 and %5. The recording id is the same one lookupAnswer gives
    // for the same song.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata "
                          "xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><release id=\"%1\"><title>%2</title>"
                          "<date>%3</date><country>GB</country><medium-list count=\"1\"><medium>"
                          "<position>1</position><format>CD</format><track-list count=\"1\"><track>"
                          "<position>1</position><recording id=\"%4\"><title>%5</title></recording></track>"
                          "</track-list></medium></medium-list></release></metadata>")
        .arg(releaseId(song.number), song.album)
        .arg(2010 + song.number)
        .arg(recordingId(song.number), song.title)
        .toUtf8();
}

using HeadlessRun::strings;

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // True only for a normal exit with code 0 within 30 seconds.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// What real collections do between runs, through the headless runner: files
// replaced under fingerprinted paths, a broken download over a backed-up one,
// a folder that cannot be written, then a run over the fixed collection.
class TestCollectionRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sequenceOfRuns();

private:
    QJsonObject runHeadless(const QString &name, const QStringList &extra);
    int spawnCount() const;
    QString title(const QString &relative) const;

    QTemporaryDir m_dir;
    QString m_music;
    QString m_spawns;
    QString m_locked;
    bool m_mounted = false;
    QProcess m_standIn;
    QString m_url;
    QByteArray m_path;
};

void TestCollectionRuns::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString fpcalc = QStandardPaths::findExecutable(QStringLiteral("fpcalc"));
    QVERIFY2(!fpcalc.isEmpty(), "fpcalc is not installed");
    m_music = m_dir.filePath(QStringLiteral("music"));
    const QString fixtures = m_dir.filePath(QStringLiteral("fixtures"));
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    for (const Song &song : songs()) {
        // Song B starts outside the music folder, so the first run does not see it.
        const QString path = song.key == QLatin1String("b")   ? outside + QStringLiteral("/song.flac")
                             : song.key == QLatin1String("a") ? m_music + QStringLiteral("/A/song.flac")
                             : song.key == QLatin1String("c") ? m_music + QStringLiteral("/C/tune.flac")
                                                              : m_music + QStringLiteral("/D/locked.flac");
        QVERIFY(makeTone(path, song.note));
        // Answered by fingerprint, so that only the right audio is taken for each song.
        const QString print = fingerprintOf(fpcalc, path);
        // The fingerprint becomes a file name below, so it must be short enough for one.
        QVERIFY(!print.isEmpty() && print.size() < 200);
        QVERIFY(writeFile(QStringLiteral("%1/acoustid/%2.json").arg(fixtures, print), lookupAnswer(song)));
        QVERIFY(
            writeFile(QStringLiteral("%1/musicbrainz/release/%2.xml").arg(fixtures, releaseId(song.number)),
                      releaseXml(song)));
    }
    QVERIFY(HeadlessRun::writeArtist(fixtures, kArtistId, QStringLiteral("Run Band"),
                                     QStringLiteral("Band, Run")));
    // Song B is the older file.
    {
        QFile file(outside + QStringLiteral("/song.flac"));
        // setFileTime needs an open file; setting the modification time three years back makes B
        // the older file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addYears(-3), QFileDevice::FileModificationTime));
    }
    // D lies on a read-only view of itself, as on a share mounted read-only.
    m_locked = m_music + QStringLiteral("/D");
    if (geteuid() == 0) {
        // A bind mount takes ro only on a remount, hence the two steps; m_mounted is true only if
        // both succeed.
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("--bind"), m_locked, m_locked});
        m_mounted = m_mounted && run(QStringLiteral("mount"),
                                     {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), m_locked});
    }
    if (!m_mounted) {
        // Without the read-only folder the refused write of run 2 cannot happen, so the whole case
        // is skipped.
        QSKIP("mounting a read-only folder is not allowed here (needs root)");
    }

    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    m_spawns = m_dir.filePath(QStringLiteral("spawns"));
    // m_path receives the PATH that cleanupTestCase puts back.
    QVERIFY(HeadlessRun::countFingerprints(bin, fpcalc, m_spawns, "\"$1\"", &m_path));

    QVERIFY(HeadlessRun::startStandIn(m_standIn, QStringLiteral(CORVALEN_STANDIN), fixtures, &m_url));
}

void TestCollectionRuns::cleanupTestCase()
{
    if (m_mounted) {
        // -l detaches the mount even while something still uses it.
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_locked});
    }
    if (!m_path.isEmpty()) {
        qputenv("PATH", m_path);
    }
    m_standIn.terminate();
    m_standIn.waitForFinished();
}

int TestCollectionRuns::spawnCount() const
{
    // One line per fingerprint call, so callers compare the counts before and after a run.
    return fileBytes(m_spawns).count('\n');
}

QString TestCollectionRuns::title(const QString &relative) const
{
    GenericFormat format;
    std::unique_ptr<Tags> tags(format.read(m_music + QLatin1Char('/') + relative));
    // A file whose tags cannot be read yields a marker title, so the comparison shows it instead
    // of crashing.
    return tags ? tags->title() : QStringLiteral("(unreadable)");
}

QJsonObject TestCollectionRuns::runHeadless(const QString &name, const QStringList &extra)
{
    const std::optional<QByteArray> output =
        HeadlessRun::tagsOnlyOutput(QStringLiteral(CORVALEN_HEADLESS), m_url, extra, m_music);
    if (!output) {
        // An empty object fails the caller's finished check, since a missing value reads as false.
        return QJsonObject();
    }
    // For showing a sequence by hand: CORVALEN_RUNS_DIR keeps every summary.
    const QString keep = qEnvironmentVariable("CORVALEN_RUNS_DIR");
    if (!keep.isEmpty()) {
        writeFile(keep + QLatin1Char('/') + name + QStringLiteral(".json"), *output);
    }
    return QJsonDocument::fromJson(*output).object();
}

void TestCollectionRuns::sequenceOfRuns()
{
    // Run 1 fingerprints A/song.flac (song A), C/tune.flac and D/locked.flac.
    const QJsonObject first = runHeadless(QStringLiteral("run1"), {});
    QVERIFY(first.value(QStringLiteral("finished")).toBool());
    // Three, not four, because song B is still outside the music folder.
    QCOMPARE(spawnCount(), 3);
    QCOMPARE(strings(first.value(QStringLiteral("tracks")).toObject().value(QStringLiteral("readytofix"))),
             (QStringList{QStringLiteral("A/song.flac"), QStringLiteral("C/tune.flac"),
                          QStringLiteral("D/locked.flac")}));

    // The user files song A under Archive/ and moves the older song B to A/song.flac (times kept);
    // C/tune.flac is backed up, then overwritten by a broken download.
    QVERIFY(QDir().mkpath(m_music + QStringLiteral("/Archive")));
    QVERIFY(QFile::rename(m_music + QStringLiteral("/A/song.flac"),
                          m_music + QStringLiteral("/Archive/song.flac")));
    QVERIFY(QFile::rename(m_dir.filePath(QStringLiteral("outside/song.flac")),
                          m_music + QStringLiteral("/A/song.flac")));
    QVERIFY(QDir().mkpath(m_music + QStringLiteral("/Backup")));
    QVERIFY(
        QFile::copy(m_music + QStringLiteral("/C/tune.flac"), m_music + QStringLiteral("/Backup/tune.flac")));
    {
        QFile tune(m_music + QStringLiteral("/C/tune.flac"));
        QVERIFY(tune.open(QIODevice::ReadWrite));
        const QByteArray start = tune.read(9000);
        // C keeps only its first 9000 bytes, while the backup made just before holds the whole
        // file.
        QVERIFY(tune.resize(0) && tune.seek(0) && tune.write(start) == start.size());
    }

    // Run 2 applies: every file as it is now, nothing moved aside, one write refused.
    const int beforeSecond = spawnCount();
    const QJsonObject second = runHeadless(QStringLiteral("run2"), {QStringLiteral("--apply")});
    QVERIFY(second.value(QStringLiteral("finished")).toBool());
    // Four new calls, as many as the paths that are new or changed since run 1: A/song.flac,
    // Archive/song.flac, Backup/tune.flac and the cut C/tune.flac; D is unchanged.
    QCOMPARE(spawnCount() - beforeSecond, 4);
    const QJsonObject tracks = second.value(QStringLiteral("tracks")).toObject();
    QVERIFY2(!tracks.contains(QStringLiteral("duplicate")), QJsonDocument(tracks).toJson().constData());
    // The cut file is the only one that cannot be fixed.
    QCOMPARE(strings(tracks.value(QStringLiteral("cannotfix"))), QStringList{QStringLiteral("C/tune.flac")});
    const QJsonObject applied = second.value(QStringLiteral("applied")).toObject();
    QCOMPARE(applied.value(QStringLiteral("fixed")).toInt(), 3);
    QCOMPARE(applied.value(QStringLiteral("removed")).toInt(), 0);
    QCOMPARE(applied.value(QStringLiteral("errorfixing")).toInt(), 1);
    // The refused write is the one on D, carrying the error text of the read-only mount.
    QCOMPARE(strings(applied.value(QStringLiteral("errors"))),
             QStringList{QStringLiteral("D/locked.flac could not be written: Read-only file system")});
    // A/song.flac now holds song B's audio, so its title follows the audio and not the path that
    // song A had before.
    QCOMPARE(title(QStringLiteral("A/song.flac")), QStringLiteral("Song B"));
    QCOMPARE(title(QStringLiteral("Archive/song.flac")), QStringLiteral("Song A"));
    QCOMPARE(title(QStringLiteral("Backup/tune.flac")), QStringLiteral("Tune C"));
    // Nothing moved aside: the removal folder under home is absent or empty.
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/Removed by Corvalen")) ||
            QDir(QDir::homePath() + QStringLiteral("/Removed by Corvalen")).isEmpty());
    bool logged = false;
    for (const QJsonValue &entry : second.value(QStringLiteral("log")).toArray()) {
        const QJsonObject log = entry.toObject();
        // True once any log entry is an Error whose message starts with D/locked.flac.
        logged = logged ||
                 (log.value(QStringLiteral("level")).toString() == QLatin1String("Error") &&
                  log.value(QStringLiteral("message")).toString().startsWith(QLatin1String("D/locked.flac")));
    }
    QVERIFY(logged);

    // Run 3, over the fixed collection without the broken file: fpcalc is not called at all.
    QVERIFY(QFile::remove(m_music + QStringLiteral("/C/tune.flac")));
    const int beforeThird = spawnCount();
    const QJsonObject third = runHeadless(QStringLiteral("run3"), {});
    QVERIFY(third.value(QStringLiteral("finished")).toBool());
    QCOMPARE(spawnCount() - beforeThird, 0);
    const QJsonObject fixed = third.value(QStringLiteral("tracks")).toObject();
    QCOMPARE(strings(fixed.value(QStringLiteral("alreadyfixed"))),
             (QStringList{QStringLiteral("A/song.flac"), QStringLiteral("Archive/song.flac"),
                          QStringLiteral("Backup/tune.flac")}));
    // D is still ready to fix because its write was refused in run 2.
    QCOMPARE(strings(fixed.value(QStringLiteral("readytofix"))),
             QStringList{QStringLiteral("D/locked.flac")});
}

QTEST_GUILESS_MAIN(TestCollectionRuns)
#include "tst_collectionruns.moc"
