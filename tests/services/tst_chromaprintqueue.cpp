/*
 * Runs ChromaprintQueue over audio files made with sox and checks the fingerprints and durations
 * it sets on tracks, the entries it keeps in the "cp" LocalCache, and how it fails. Each test puts
 * a shell script named fpcalc first on the PATH. By default that script logs a line to a spawns
 * file and hands over to the real fpcalc, so spawnCount tells how many times the program ran;
 * other scripts print broken output, fail or hang to drive the error paths. runQueue runs a fresh
 * queue on its own thread and collects its signals on the test thread. init empties the cache and
 * the log, and cleanup restores PATH and the fingerprint timeout, so no test sees another's state.
 */
#include "services/chromaprintqueue.h"

#include "http/localcache.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "services/acoustid.h"
#include "services/chromaprintentry.h"

#include "collectedwarnings.h"
#include "objectthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Returns true only when sox exits with 0. "-n" means there is no input file, so the sound is
// synthesised, mono at 22050 Hz, for the given number of seconds. The "--" before the path keeps a
// name such as "-x.ogg" from being read as an option.
bool makeTone(const QString &path, int seconds, const QString &note = QStringLiteral("C4"))
{
    // A plucked melody rather than a steady tone, so that fpcalc finds something to print.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pluck"),
                              note, QStringLiteral("tremolo"), QStringLiteral("3")}) == 0;
}

// The file is opened first because QFile sets a time only on an open file; the result is false if
// either step fails.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace

class TestChromaprintQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void parseOutput_data();
    void parseOutput();
    void realFingerprinter_data();
    void realFingerprinter();
    void cachedPassSpawnsNothing();
    void otherFileUnderThePath_data();
    void otherFileUnderThePath();
    void failingPrograms_data();
    void failingPrograms();
    void programThatNeverEnds();
    void missingProgram();

private:
    // Filled by the queue's processed and error signals, in the order they arrive.
    struct Outcome
    {
        QList<Track *> processed;
        QList<QPair<Track *, QString>> errors;
    };
    // Runs the tracks through a queue on a thread of its own, as a run does.
    bool runQueue(const std::vector<std::unique_ptr<Track>> &tracks, Outcome *outcome);
    std::unique_ptr<Track> trackFor(const QString &path, int length);
    // A bin folder placed first on the PATH holding an "fpcalc" made of the script text.
    void installProgram(const QByteArray &script);
    // Counts the lines of the spawns file, one per run of the wrapper script; gives 0 when the
    // file does not exist.
    int spawnCount() const;

    QTemporaryDir m_dir;
    // The PATH found at start, restored after each test so that no script stays in front of the
    // real fpcalc.
    QByteArray m_path;
    QString m_bin;
    // Paths of the three sample files made in initTestCase, lasting 12, 180 and 9 seconds.
    QString m_short;
    QString m_long;
    QString m_dash;
};

void TestChromaprintQueue::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = qgetenv("PATH");
    // Looked up here, before any script is installed, so a missing fpcalc stops the whole case at
    // once.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    m_short = m_dir.filePath(QStringLiteral("short.ogg"));
    m_long = m_dir.filePath(QStringLiteral("three minutes.flac"));
    // A name beginning with a dash checks that the path reaches fpcalc as a file and not as an
    // option.
    m_dash = m_dir.filePath(QStringLiteral("-x.ogg"));
    QVERIFY(makeTone(m_short, 12));
    QVERIFY(makeTone(m_long, 180));
    QVERIFY(makeTone(m_dash, 9));
    m_bin = m_dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_bin));
    s_previous = qInstallMessageHandler(collectWarnings);
}

void TestChromaprintQueue::init()
{
    s_warnings.clear();
    // Every test starts with an empty "cp" cache, so a fingerprint comes from a run of the program
    // unless the test put an entry there itself.
    QDir(LocalCache::instance(QStringLiteral("cp"))->directory()).removeRecursively();
    // The real program behind a wrapper that counts its runs.
    installProgram("echo run >> '" + m_dir.filePath(QStringLiteral("spawns")).toUtf8() + "'\nexec " +
                   QStandardPaths::findExecutable(QStringLiteral("fpcalc")).toUtf8() + " \"$@\"\n");
    // The log is removed so the count starts at 0. The real fpcalc is found by the lookup above
    // because cleanup has taken the previous wrapper's folder off the PATH; a wrapper that found
    // itself would exec itself instead.
    QFile::remove(m_dir.filePath(QStringLiteral("spawns")));
}

void TestChromaprintQueue::cleanup()
{
    // installProgram and missingProgram both change PATH; putting back the saved value undoes
    // either one.
    qputenv("PATH", m_path);
    // programThatNeverEnds shortens the timeout, so the default kFingerprintTimeoutMs is set back
    // for the tests after it.
    AcoustID::setFingerprintTimeout(AcoustID::kFingerprintTimeoutMs);
}

void TestChromaprintQueue::installProgram(const QByteArray &script)
{
    // Truncate replaces an earlier test's script in full rather than leaving its tail.
    QFile program(m_bin + QStringLiteral("/fpcalc"));
    QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
    program.write("#!/bin/sh\n" + script);
    program.close();
    // The owner's execute bit lets the system run the script through its shebang line.
    QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Putting the bin folder first makes this script the first fpcalc found, ahead of the real one
    // on the saved PATH.
    qputenv("PATH", m_bin.toLocal8Bit() + ':' + m_path);
}

int TestChromaprintQueue::spawnCount() const
{
    QFile log(m_dir.filePath(QStringLiteral("spawns")));
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return log.readAll().count('\n');
}

std::unique_ptr<Track> TestChromaprintQueue::trackFor(const QString &path, int length)
{
    // Only a path and a tag length are set; the tests below show the queue falling back on this
    // length when a cache entry keeps no duration.
    auto track = std::make_unique<Track>();
    auto *tags = new Tags;
    tags->setPath(path);
    tags->setLength(length);
    track->setTags(tags);
    return track;
}

bool TestChromaprintQueue::runQueue(const std::vector<std::unique_ptr<Track>> &tracks, Outcome *outcome)
{
    auto *queue = new ChromaprintQueue;
    bool finished = false;
    // The lambdas take this test object as their context, so they run on the test thread and fill
    // outcome there while the queue works on its own thread.
    connect(queue, &Queue::processed, this,
            [outcome](QObject *object) { outcome->processed << static_cast<Track *>(object); });
    connect(queue, &Queue::error, this, [outcome](QObject *object, const QString &message) {
        outcome->errors << qMakePair(static_cast<Track *>(object), message);
    });
    // Queued even when the end is reported on this thread (disableEnqueueing() of a queue
    // already drained), so that it comes after the answers the queue's thread posted.
    connect(
        queue, &Queue::finished, this, [&finished] { finished = true; }, Qt::QueuedConnection);
    ObjectThread thread(queue);
    thread.start();
    for (const std::unique_ptr<Track> &track : tracks) {
        queue->enqueue(track.get());
    }
    // Called once every track is in; it tells the queue no more will come.
    queue->disableEnqueueing();
    // qWaitFor runs the event loop, which delivers the queued answers and then the finished flag;
    // it gives up after 60 s.
    const bool drained = QTest::qWaitFor([&finished] { return finished; }, 60000);
    // True only when both thread.end() and the wait succeed.
    return thread.end() && drained;
}

void TestChromaprintQueue::parseOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("duration");
    QTest::newRow("both") << QByteArray("DURATION=215\nFINGERPRINT=AQAAx\n") << "AQAAx" << 215;
    QTest::newRow("other order") << QByteArray("FINGERPRINT=AQAAx\nDURATION=215\n") << "AQAAx" << 215;
    // Blanks around a value are trimmed.
    QTest::newRow("blanks") << QByteArray("DURATION= 12 \nFINGERPRINT= AQ \n") << "AQ" << 12;
    // A CR before the LF is dropped along with the line end.
    QTest::newRow("carriage returns") << QByteArray("DURATION=7\r\nFINGERPRINT=AQ\r\n") << "AQ" << 7;
    QTest::newRow("no duration") << QByteArray("FINGERPRINT=AQ\n") << "AQ" << 0;
    QTest::newRow("duration not a number") << QByteArray("DURATION=x1\nFINGERPRINT=AQ\n") << "AQ" << 0;
    // A last line with no newline after it is not taken, so the fingerprint stays empty while the
    // duration on the whole line before it counts.
    QTest::newRow("last line cut short") << QByteArray("DURATION=5\nFINGERPRINT=AQ") << "" << 5;
    // A key given twice keeps the later value: 6, not 5.
    QTest::newRow("later line wins") << QByteArray("DURATION=5\nDURATION=6\n") << "" << 6;
    // The explicit length of 29 keeps the NUL and everything after it in the array. The
    // fingerprint ends at the NUL, giving "AB", and the duration line after it is still read.
    QTest::newRow("nul byte") << QByteArray("FINGERPRINT=AB\0CD\nDURATION=3\n", 29) << "AB" << 3;
    // Keys other than DURATION and FINGERPRINT are skipped.
    QTest::newRow("other lines") << QByteArray("FILE=x\nDURATION=4\nX=1\n") << "" << 4;
    QTest::newRow("nothing") << QByteArray() << "" << 0;
}

void TestChromaprintQueue::parseOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, fingerprint);
    QFETCH(int, duration);
    const Chromaprint result = AcoustID::parseOutput(output);
    QCOMPARE(result.fingerprint, fingerprint);
    QCOMPARE(result.duration, duration);
}

void TestChromaprintQueue::realFingerprinter_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("seconds");
    // Debian's fpcalc exits with 3 for files under 120 s and still prints a good fingerprint.
    QTest::newRow("short") << "short.ogg" << 12;
    QTest::newRow("three minutes") << "three minutes.flac" << 180;
    QTest::newRow("name like an option") << "-x.ogg" << 9;
}

void TestChromaprintQueue::realFingerprinter()
{
    QFETCH(QString, file);
    QFETCH(int, seconds);
    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back(trackFor(m_dir.filePath(file), seconds));
    Outcome outcome;
    QVERIFY(runQueue(tracks, &outcome));
    QCOMPARE(outcome.errors.size(), 0);
    QCOMPARE(outcome.processed.size(), 1);
    const Track *track = tracks.front().get();
    QVERIFY(track->fingerprint().startsWith(QLatin1String("AQA")));
    // The duration is a whole number, so one second either way is allowed; the value measured is
    // printed on failure.
    QVERIFY2(qAbs(track->duration() - seconds) <= 1, qPrintable(QString::number(track->duration())));
    QCOMPARE(spawnCount(), 1);
    LocalCache *cache = LocalCache::instance(QStringLiteral("cp"));
    // The cache key is LocalCache::hash of the track's path.
    const QString entry = LocalCache::hash(m_dir.filePath(file));
    QVERIFY(cache->isCached(entry));
    // The entry names the file it was made from, and keeps the duration measured.
    FileIdentity identity;
    QString fingerprint;
    int duration = 0;
    QVERIFY(ChromaprintEntry::decode(cache->value(entry), &identity, &fingerprint, &duration));
    QCOMPARE(fingerprint, track->fingerprint());
    QCOMPARE(duration, track->duration());
    // The identity kept is that of the file as it now is on disk, so a later change to the file
    // can be told from the entry.
    QVERIFY(identity == FileIdentity::of(m_dir.filePath(file)));
}

void TestChromaprintQueue::cachedPassSpawnsNothing()
{
    const QStringList files{m_short, m_long, m_dash};
    std::vector<std::unique_ptr<Track>> first;
    for (const QString &file : files) {
        // A tag length of 5 that no file has, so the durations kept can only have come from
        // fpcalc.
        first.push_back(trackFor(file, 5));
    }
    Outcome outcome;
    QVERIFY(runQueue(first, &outcome));
    QCOMPARE(outcome.processed.size(), 3);
    // One run of the program per file, since init emptied the cache.
    QCOMPARE(spawnCount(), 3);

    // The second run is answered by the "cp" cache, with the durations fpcalc measured, whatever
    // length the tags give now (none at all for the second file).
    std::vector<std::unique_ptr<Track>> second;
    for (const QString &file : files) {
        second.push_back(trackFor(file, file == m_long ? 0 : 77));
    }
    Outcome again;
    QVERIFY(runQueue(second, &again));
    QCOMPARE(again.processed.size(), 3);
    // Still three: the second pass started the program for none of the files.
    QCOMPARE(spawnCount(), 3);
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(second[size_t(i)]->fingerprint(), first[size_t(i)]->fingerprint());
        QCOMPARE(second[size_t(i)]->duration(), first[size_t(i)]->duration());
    }

    // Entries of the older form keep no duration: the tags' length stands in, and without one
    // the file is fingerprinted anew.
    LocalCache *cache = LocalCache::instance(QStringLiteral("cp"));
    for (const QString &file : files) {
        // Replaces each entry with one encoded without a duration argument, keeping the identity
        // and the fingerprint from the first pass.
        cache->insert(LocalCache::hash(file),
                      ChromaprintEntry::encode(FileIdentity::of(file),
                                               first[size_t(files.indexOf(file))]->fingerprint()));
    }
    // A file written since its entry, and a file whose tags give no length, are fingerprinted anew.
    QFile touched(m_short);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // A modification time one minute ahead makes the file differ from the identity its entry
    // names.
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    std::vector<std::unique_ptr<Track>> third;
    third.push_back(trackFor(m_short, 77));
    third.push_back(trackFor(m_long, 0));
    third.push_back(trackFor(m_dash, 77));
    Outcome changed;
    QVERIFY(runQueue(third, &changed));
    QCOMPARE(changed.processed.size(), 3);
    // Two more runs: m_short because its time changed, and m_long because its entry has no
    // duration and its tags give 0. m_dash is answered from the cache.
    QCOMPARE(spawnCount(), 5);
    QVERIFY(qAbs(third[0]->duration() - 12) <= 1);
    QVERIFY(qAbs(third[1]->duration() - 180) <= 1);
    // With no duration in its entry, m_dash takes the 77 from its tags rather than the 9 seconds
    // it really lasts.
    QCOMPARE(third[2]->duration(), 77);
}

void TestChromaprintQueue::otherFileUnderThePath_data()
{
    QTest::addColumn<QString>("how");
    // The user files song A away and puts an older song B under its path, times kept.
    QTest::newRow("moved in (mv)") << "move";
    QTest::newRow("copied in (cp -p)") << "copy";
    // An entry of the old form names no file: it is not trusted.
    QTest::newRow("entry without identity") << "old-entry";
}

void TestChromaprintQueue::otherFileUnderThePath()
{
    QFETCH(QString, how);
    const QString songA = m_dir.filePath(QStringLiteral("A/song.flac"));
    const QString songB = m_dir.filePath(QStringLiteral("older/song.flac"));
    // The temporary folder lasts for the whole case, so files left by the row before are removed
    // first.
    QDir(m_dir.filePath(QStringLiteral("A"))).removeRecursively();
    QDir(m_dir.filePath(QStringLiteral("older"))).removeRecursively();
    QFile::remove(m_dir.filePath(QStringLiteral("archived.flac")));
    QVERIFY(QDir().mkpath(QFileInfo(songA).absolutePath()));
    QVERIFY(QDir().mkpath(QFileInfo(songB).absolutePath()));
    QVERIFY(makeTone(songA, 12, QStringLiteral("C3")));
    // Different notes make the two songs give different fingerprints.
    QVERIFY(makeTone(songB, 12, QStringLiteral("G4")));
    // songB is dated 300 days back, earlier than songA's entry will be.
    QVERIFY(setModified(songB, QDateTime::currentDateTime().addDays(-300)));

    std::vector<std::unique_ptr<Track>> first;
    first.push_back(trackFor(songA, 12));
    Outcome outcome;
    QVERIFY(runQueue(first, &outcome));
    // Only songA's run so far; init reset the count for this row.
    QCOMPARE(spawnCount(), 1);
    const QString printA = first.front()->fingerprint();
    QVERIFY(!printA.isEmpty());

    if (how == QLatin1String("old-entry")) {
        // A bare fingerprint with no identity header is stored under songA's path.
        LocalCache::instance(QStringLiteral("cp"))->insert(LocalCache::hash(songA), printA.toUtf8());
    } else {
        // songA is moved aside before songB takes its path, so the path now leads to another file.
        QVERIFY(QFile::rename(songA, m_dir.filePath(QStringLiteral("archived.flac"))));
        if (how == QLatin1String("move")) {
            // A rename keeps songB's own file and its old time.
            QVERIFY(QFile::rename(songB, songA));
        } else {
            QVERIFY(QFile::copy(songB, songA));
            // A copy is a new file; setting its time to songB's gives it the same old date that a
            // move would.
            QVERIFY(setModified(songA, QFileInfo(songB).lastModified()));
        }
        // Either way, the file under the path now looks older than the entry, so its age alone
        // does not show that it was replaced.
        QVERIFY(QFileInfo(songA).lastModified() < QDateTime::currentDateTime().addDays(-200));
    }

    std::vector<std::unique_ptr<Track>> second;
    second.push_back(trackFor(songA, 12));
    Outcome again;
    QVERIFY(runQueue(second, &again));
    QCOMPARE(again.processed.size(), 1);
    // The entry was not used: the program ran a second time.
    QCOMPARE(spawnCount(), 2);
    // In the old-entry row songA itself is still under the path, so only the other rows compare
    // the prints.
    if (how != QLatin1String("old-entry")) {
        QVERIFY(second.front()->fingerprint() != printA);
    }

    // The new entry is trusted for the file it was made from.
    std::vector<std::unique_ptr<Track>> third;
    third.push_back(trackFor(songA, 12));
    QVERIFY(runQueue(third, &again));
    // No new run: the entry written in the second pass names the file now under the path.
    QCOMPARE(spawnCount(), 2);
    QCOMPARE(third.front()->fingerprint(), second.front()->fingerprint());
}

void TestChromaprintQueue::failingPrograms_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");
    // These scripts exit with 0, so the queue fails them for what they print. A fingerprint
    // without a duration fails even though the tags give 12 seconds.
    QTest::newRow("fingerprint without duration")
        << QByteArray("echo FINGERPRINT=AQAAx\n") << "Cannot create Chromaprint";
    QTest::newRow("zero duration") << QByteArray("printf 'DURATION=0\\nFINGERPRINT=AQ\\n'\n")
                                   << "Cannot create Chromaprint";
    // A duration with no fingerprint gives a message of its own.
    QTest::newRow("duration without fingerprint") << QByteArray("echo DURATION=12\n") << "Empty Chromaprint";
    // A fingerprint of blanks is trimmed to nothing and counts as empty.
    QTest::newRow("blank fingerprint")
        << QByteArray("printf 'DURATION=12\\nFINGERPRINT=   \\n'\n") << "Empty Chromaprint";
    QTest::newRow("error, no output")
        << QByteArray("echo broken >&2\nexit 1\n") << "Cannot create Chromaprint";
}

void TestChromaprintQueue::failingPrograms()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    installProgram(script);
    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back(trackFor(m_short, 12));
    Outcome outcome;
    QVERIFY(runQueue(tracks, &outcome));
    QCOMPARE(outcome.processed.size(), 0);
    QCOMPARE(outcome.errors.size(), 1);
    QCOMPARE(outcome.errors.first().second, message);
    // The track is marked CannotFix and carries the same message the error signal gave.
    QCOMPARE(tracks.front()->status(), int(TrackStatus::CannotFix));
    QCOMPARE(tracks.front()->statusMessage(), message);
    // Failures are not cached: the next run tries again.
    QVERIFY(!LocalCache::instance(QStringLiteral("cp"))->isCached(LocalCache::hash(m_short)));
}

void TestChromaprintQueue::programThatNeverEnds()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    // $$ is the shell's pid, and exec makes sleep take over that same process, so the pid written
    // is the one the queue has to stop.
    installProgram("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n");
    // Long enough for a loaded machine to start the script and write its pid.
    AcoustID::setFingerprintTimeout(3000);
    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back(trackFor(m_short, 12));
    Outcome outcome;
    QVERIFY(runQueue(tracks, &outcome));
    QCOMPARE(outcome.errors.size(), 1);
    QCOMPARE(outcome.errors.first().second, QStringLiteral("Cannot create Chromaprint"));
    // Exactly one warning that mentions fpcalc is logged for the run that timed out.
    QVERIFY(s_warnings.filter(QStringLiteral("fpcalc")).size() == 1);
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const QByteArray number = pid.readAll().trimmed();
    QVERIFY(!number.isEmpty());
    // Killed and reaped: not even a zombie entry is left.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(number)));
}

void TestChromaprintQueue::missingProgram()
{
    // A folder that does not exist is the whole PATH, so no fpcalc can be found.
    qputenv("PATH", m_dir.filePath(QStringLiteral("nothing here")).toLocal8Bit());
    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back(trackFor(m_short, 12));
    tracks.push_back(trackFor(m_long, 180));
    Outcome outcome;
    QVERIFY(runQueue(tracks, &outcome));
    QCOMPARE(outcome.errors.size(), 2);
    for (const auto &error : outcome.errors) {
        QCOMPARE(error.second, QStringLiteral("Cannot create Chromaprint"));
        QCOMPARE(error.first->status(), int(TrackStatus::CannotFix));
    }
    // One warning beginning with "fpcalc" per track.
    QCOMPARE(s_warnings.filter(QRegularExpression(QStringLiteral("^fpcalc"))).size(), 2);
    // The "cp" cache folder is absent or empty: a program that failed to start leaves nothing
    // stored.
    QVERIFY(!QDir(LocalCache::instance(QStringLiteral("cp"))->directory()).exists() ||
            QDir(LocalCache::instance(QStringLiteral("cp"))->directory())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestChromaprintQueue)
#include "tst_chromaprintqueue.moc"
