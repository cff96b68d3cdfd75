/*
 * Tests TagScanner against file lists that useFiles writes into numbered temporary folders and
 * loads through Core, with audio fixtures mixed with missing, deleted and unreadable entries. A
 * Collector connects to the scanner, takes ownership of each handed-out track and records every
 * progress percentage and finish signal. The table-driven scan test checks which paths come out,
 * in which order and with which status, and the percentages reported. The other tests check that
 * pause holds the next file, that stop ends a scan without a finish signal, that a second start is
 * refused, and that requests queued from another thread keep the order.
 */
#include "pipeline/tagscanner.h"

#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"

#include "audiofixtures.h"

#include "objectthread.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Cast to int so they can sit in the QList<int> test rows and compare directly with
// Track::status().
const int kMissing = static_cast<int>(TrackStatus::Missing);
const int kUnknown = static_cast<int>(TrackStatus::Unknown);

// Takes over what a scanner hands out, as the Worker does.
class Collector : public QObject
{
    Q_OBJECT

public:
    // Every test here keeps the default connection type, so the slots run on whichever thread the
    // scanner emits from.
    void attach(TagScanner *scanner, Qt::ConnectionType type = Qt::AutoConnection)
    {
        connect(scanner, &TagScanner::trackAdded, this, &Collector::add, type);
        connect(
            scanner, &TagScanner::progress, this, [this](int percent) { progress.append(percent); }, type);
        connect(
            scanner, &TagScanner::finished, this, [this] { ++finished; }, type);
    }

    // Paths of the collected tracks in arrival order, compared against the order of the file list.
    QStringList paths() const
    {
        QStringList list;
        for (const auto &track : tracks) {
            list.append(track->tags()->path());
        }
        return list;
    }

    std::vector<std::unique_ptr<Track>> tracks;
    QList<int> progress;
    int finished = 0;

signals:
    void added(Track *track);

private:
    // A handed-out track must carry tags and have no QObject parent, because it is then owned by a
    // unique_ptr; a parented track would be deleted twice.
    void add(Track *track)
    {
        QVERIFY(track->tags());
        QVERIFY(!track->parent());
        tracks.emplace_back(track);
        emit added(track);
    }
};

// As the Worker would, right as the first track comes in.
void pauseAfterFirstTrack(TagScanner *scanner, Collector *collector)
{
    // The scanner is the context object, so the connection dies with it. The size check pauses
    // only on the first track, so later tracks do not pause again.
    QObject::connect(collector, &Collector::added, scanner, [scanner, collector] {
        if (collector->tracks.size() == 1) {
            scanner->pause();
        }
    });
}

// Twenty rounds of posted events and event processing give any queued scanner turn the chance to
// run, so a following check shows that nothing more arrived rather than that it had not arrived
// yet.
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestTagScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scan_data();
    void scan();
    void pauseHoldsTheNextFile();
    void pauseAndResumeAroundUnreadableFile();
    void unreadableFileSchedulesWhilePaused();
    void stopBeforeTheEnd();
    void startWhileRunning();
    void pauseAndResumeFromAnotherThread();

private:
    // Entries: a fixture kind, "missing" (never existed), "gone" (listed, then
    // deleted before the scan) or "unreadable" (not audio under an audio suffix).
    QStringList useFiles(const QStringList &entries);

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_listNumber = 0;
};

void TestTagScanner::initTestCase()
{
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    QVERIFY(!AudioFixtures::path(QStringLiteral("mp3")).isEmpty());
    QVERIFY(!AudioFixtures::path(QStringLiteral("flac")).isEmpty());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QStringList TestTagScanner::useFiles(const QStringList &entries)
{
    // A fresh numbered folder per call keeps the files of one test apart from those of earlier
    // tests in the same temporary directory.
    const QString folder = m_dir->filePath(QStringLiteral("list%1").arg(++m_listNumber));
    QDir().mkpath(folder);
    QStringList paths;
    QStringList gone;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &entry = entries.at(i);
        // Prefixing the index keeps repeated kinds apart, e.g. two unreadable entries become
        // 0-unreadable.flac and 1-unreadable.flac.
        const QString name = QStringLiteral("%1-%2").arg(i).arg(entry);
        if (entry == QLatin1String("missing")) {
            // The path is listed but never written, so the file never exists.
            paths.append(folder + QStringLiteral("/") + name + QStringLiteral(".mp3"));
        } else if (entry == QLatin1String("gone") || entry == QLatin1String("unreadable")) {
            const QString path = folder + QStringLiteral("/") + name + QStringLiteral(".flac");
            QFile file(path);
            // Plain text under a .flac suffix gives a file that exists but cannot be read as
            // audio.
            if (!file.open(QIODevice::WriteOnly) || file.write("This is not a FLAC stream at all.\n") < 0) {
                qFatal("cannot write %s", qPrintable(path));
            }
            paths.append(path);
            if (entry == QLatin1String("gone")) {
                gone.append(path);
            }
        } else {
            // The copy keeps the fixture's own suffix, so the file type follows the fixture kind.
            const QString path = AudioFixtures::copyTo(
                folder, entry, name + QLatin1Char('.') + QFileInfo(AudioFixtures::path(entry)).suffix());
            if (path.isEmpty()) {
                qFatal("cannot copy the %s fixture", qPrintable(entry));
            }
            paths.append(path);
        }
    }

    const QString listPath = folder + QStringLiteral("/files.txt");
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qFatal("cannot write the file list");
    }
    for (const QString &path : qAsConst(paths)) {
        list.write(path.toUtf8() + '\n');
    }
    list.close();

    Core::instance()->setFileList(listPath);
    Core::instance()->loadFiles();
    // The list is made while the files are there; they vanish afterwards.
    for (const QFileInfo &info : Core::instance()->files()) {
        (void)info.exists();
    }
    // Removed only after loadFiles, so these paths are in Core's list but gone by the time the
    // scanner reaches them.
    for (const QString &path : qAsConst(gone)) {
        QFile::remove(path);
    }
    // Returned in entry order, including unreadable paths, which the callers filter out
    // themselves.
    return paths;
}

void TestTagScanner::scan_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QList<int>>("statuses"); // of the tracks handed out, in order

    QTest::newRow("empty list") << QStringList() << QList<int>() << QList<int>();
    // Progress is reported only with a handed-out track, as position times 100 over the count.
    // Here mp3 gives 1*100/3 = 33, the unreadable file reports nothing, and flac gives 100.
    QTest::newRow("second unreadable")
        << QStringList{QStringLiteral("mp3"), QStringLiteral("unreadable"), QStringLiteral("flac")}
        << QList<int>{33, 100} << QList<int>{kUnknown, kUnknown};
    // Four entries give 25, then 50 for the missing file, nothing for the unreadable one and 100
    // for flac. The missing file still yields a track with Missing status.
    QTest::newRow("missing and unreadable")
        << QStringList{QStringLiteral("mp3"), QStringLiteral("missing"), QStringLiteral("unreadable"),
                       QStringLiteral("flac")}
        << QList<int>{25, 50, 100} << QList<int>{kUnknown, kMissing, kUnknown};
    QTest::newRow("deleted after listing") << QStringList{QStringLiteral("gone"), QStringLiteral("flac")}
                                           << QList<int>{50, 100} << QList<int>{kMissing, kUnknown};
    // No track means no progress at all, but the finish signal is still expected once.
    QTest::newRow("only unreadable") << QStringList{QStringLiteral("unreadable"),
                                                    QStringLiteral("unreadable")}
                                     << QList<int>() << QList<int>();
}

void TestTagScanner::scan()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, progress);
    QFETCH(QList<int>, statuses);

    const QStringList paths = useFiles(entries);
    TagScanner scanner;
    // Checks only that the scanner names itself with this prefix.
    QVERIFY(scanner.objectName().startsWith(QLatin1String("TagScanner")));
    Collector collector;
    collector.attach(&scanner);
    scanner.start();
    QVERIFY(scanner.isRunning());
    QTRY_COMPARE(collector.finished, 1);
    // After the first finish signal, settling and comparing again shows that no second finish
    // follows.
    settle();
    QCOMPARE(collector.finished, 1);
    QVERIFY(!scanner.isRunning());
    QCOMPARE(collector.progress, progress);

    QList<int> found;
    QStringList expectedPaths;
    for (int i = 0; i < entries.size(); ++i) {
        // Every entry except unreadable yields a track, so missing and deleted files are expected
        // in place, as absolute paths.
        if (entries.at(i) != QLatin1String("unreadable")) {
            expectedPaths.append(QFileInfo(paths.at(i)).absoluteFilePath());
        }
    }
    QCOMPARE(collector.paths(), expectedPaths);
    for (const auto &track : collector.tracks) {
        found.append(track->status());
        Tags *tags = track->tags();
        if (track->status() == kMissing) {
            // Only the path; every value at its default.
            QVERIFY(tags->title().isNull());
            QVERIFY(tags->albumString().isNull());
            QVERIFY(tags->artistString().isNull());
            QCOMPARE(tags->trackNumber(), 0);
            QCOMPARE(tags->year(), 0);
            // A missing file's tags keep their defaults, and the disk number default is 1, not 0.
            QCOMPARE(tags->diskNumber(), 1);
            QCOMPARE(tags->length(), 0);
        } else {
            // Maps the track back to its fixture kind through its index in the returned paths.
            const QString kind = entries.at(paths.indexOf(tags->path()));
            QCOMPARE(tags->title(), AudioFixtures::fixture(kind).title);
            QCOMPARE(tags->trackNumber(), AudioFixtures::fixture(kind).trackNumber);
        }
    }
    QCOMPARE(found, statuses);
}

void TestTagScanner::pauseHoldsTheNextFile()
{
    useFiles({QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("mp3")});
    TagScanner scanner;
    Collector collector;
    collector.attach(&scanner);
    pauseAfterFirstTrack(&scanner, &collector);
    scanner.start();
    // The added signal pauses the scanner inside this first delivery.
    QTRY_COMPARE(collector.tracks.size(), size_t(1));
    settle();
    QCOMPARE(collector.tracks.size(), size_t(1));
    // Only the first of three files was handed out, hence a single 33.
    QCOMPARE(collector.progress, QList<int>{33});
    QVERIFY(scanner.isPaused());

    // Resuming delivers the two held files, at 2*100/3 = 66 and 100, then the finish signal.
    scanner.resume();
    QTRY_COMPARE(collector.finished, 1);
    QCOMPARE(collector.tracks.size(), size_t(3));
    QCOMPARE(collector.progress, (QList<int>{33, 66, 100}));
}

void TestTagScanner::pauseAndResumeAroundUnreadableFile()
{
    useFiles(
        {QStringLiteral("mp3"), QStringLiteral("unreadable"), QStringLiteral("flac"), QStringLiteral("mp3")});
    TagScanner scanner;
    Collector collector;
    collector.attach(&scanner);
    pauseAfterFirstTrack(&scanner, &collector);
    scanner.start();
    QTRY_COMPARE(collector.tracks.size(), size_t(1));
    settle();

    // Takes the unreadable file at once, which schedules the next turn; a
    // pause and resume now must not start a second chain beside it.
    scanner.resume();
    // The unreadable file yields no track, so the count stays at one.
    QCOMPARE(collector.tracks.size(), size_t(1));
    scanner.pause();
    scanner.resume();
    // A second chain would have taken the next file right here.
    QCOMPARE(collector.tracks.size(), size_t(1));
    QTRY_COMPARE(collector.finished, 1);
    settle();
    QCOMPARE(collector.finished, 1);
    QCOMPARE(collector.tracks.size(), size_t(3));
    // With four files the unreadable second reports nothing, so the sequence jumps from 25 to
    // 3*100/4 = 75.
    QCOMPARE(collector.progress, (QList<int>{25, 75, 100}));
}

void TestTagScanner::unreadableFileSchedulesWhilePaused()
{
    useFiles({QStringLiteral("mp3"), QStringLiteral("unreadable"), QStringLiteral("flac")});
    TagScanner scanner;
    Collector collector;
    collector.attach(&scanner);
    pauseAfterFirstTrack(&scanner, &collector);
    scanner.start();
    QTRY_COMPARE(collector.tracks.size(), size_t(1));

    // No settle before this resume, so the pause that follows lands while the turn after the
    // unreadable file is already scheduled.
    scanner.resume();
    scanner.pause();
    // The turn after the unreadable file takes the next one while paused, however long its read
    // takes; then the pause holds.
    QTRY_COMPARE(collector.tracks.size(), size_t(2));
    // The paused scanner has not finished and still counts as running, even though every file has
    // been read.
    QCOMPARE(collector.finished, 0);
    QVERIFY(scanner.isRunning());

    scanner.resume();
    QTRY_COMPARE(collector.finished, 1);
    // The flac track brought 100 while paused, and the finish signal waited for this resume.
    QCOMPARE(collector.progress, (QList<int>{33, 100}));
}

void TestTagScanner::stopBeforeTheEnd()
{
    useFiles({QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("mp3")});
    TagScanner scanner;
    Collector collector;
    collector.attach(&scanner);
    // Stopping from the added handler ends the scan after its first track.
    connect(&collector, &Collector::added, &scanner, &TagScanner::stop);
    scanner.start();
    QTRY_COMPARE(collector.tracks.size(), size_t(1));
    settle();
    QCOMPARE(collector.tracks.size(), size_t(1));
    QCOMPARE(collector.finished, 0);
    QVERIFY(!scanner.isRunning());
    // After a stop, resume does not continue: no further track and no finish signal arrive.
    scanner.resume();
    settle();
    QCOMPARE(collector.tracks.size(), size_t(1));
    QCOMPARE(collector.finished, 0);
}

void TestTagScanner::startWhileRunning()
{
    useFiles({QStringLiteral("mp3")});
    TagScanner scanner;
    Collector collector;
    collector.attach(&scanner);
    scanner.start();
    // The second start must log exactly this warning and leave the running scan alone; one track
    // and one finish prove no second pass began.
    QTest::ignoreMessage(QtWarningMsg, "A scanning task is already running");
    scanner.start();
    QTRY_COMPARE(collector.finished, 1);
    settle();
    QCOMPARE(collector.tracks.size(), size_t(1));
    QCOMPARE(collector.finished, 1);
}

void TestTagScanner::pauseAndResumeFromAnotherThread()
{
    QStringList entries;
    // Twelve rounds of four kinds give 48 files and 36 expected tracks, with unreadable and
    // missing files interleaved throughout.
    for (int i = 0; i < 12; ++i) {
        entries << QStringLiteral("mp3") << QStringLiteral("unreadable") << QStringLiteral("flac")
                << QStringLiteral("missing");
    }
    const QStringList paths = useFiles(entries);

    auto *scanner = new TagScanner;
    ObjectThread thread(scanner);
    // Taken over on the scanner's own thread, as the Worker does, and read
    // here only once that thread has ended.
    std::vector<std::unique_ptr<Track>> tracks;
    QList<int> progress;
    // Atomics because the scanner's thread writes these counts while this thread polls them.
    std::atomic<int> added{0};
    std::atomic<int> finished{0};
    // The scanner is the context object, so these lambdas run on the scanner's thread and tracks
    // and progress are touched only there until the thread has ended.
    connect(scanner, &TagScanner::trackAdded, scanner, [&tracks, &added](Track *track) {
        tracks.emplace_back(track);
        ++added;
    });
    connect(scanner, &TagScanner::progress, scanner, [&progress](int percent) { progress.append(percent); });
    connect(scanner, &TagScanner::finished, scanner, [&finished] { ++finished; });
    thread.start();
    // Queued with the scanner as context, so start runs on its thread after the thread is started.
    QTimer::singleShot(0, scanner, &TagScanner::start);

    // Every request reaches the scanner from here through a zero-delay single
    // shot on its own thread, as the Worker's do, each time a track came in.
    QElapsedTimer clock;
    clock.start();
    int seen = 0;
    // The 60-second cap keeps a stuck scan from looping forever; the finish check below then
    // fails.
    while (finished.load() == 0 && clock.elapsed() < 60000) {
        const int count = added.load();
        if (count == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        seen = count;
        // Odd counts queue a pause then resume; even counts queue resume, pause, resume. Each
        // burst ends with resume, so the scan never stays paused.
        if (count % 2) {
            QTimer::singleShot(0, scanner, &TagScanner::pause);
            QTimer::singleShot(0, scanner, &TagScanner::resume);
        } else {
            QTimer::singleShot(0, scanner, &TagScanner::resume);
            QTimer::singleShot(0, scanner, &TagScanner::pause);
            QTimer::singleShot(0, scanner, &TagScanner::resume);
        }
    }
    // The thread must end before tracks and progress are read here.
    QVERIFY(thread.end());
    QCOMPARE(finished.load(), 1);

    QStringList expected;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i) != QLatin1String("unreadable")) {
            expected.append(QFileInfo(paths.at(i)).absoluteFilePath());
        }
    }
    QStringList found;
    for (const auto &track : tracks) {
        found.append(track->tags()->path());
    }
    QCOMPARE(found, expected);
    QCOMPARE(progress.last(), 100);
}

QTEST_GUILESS_MAIN(TestTagScanner)
#include "tst_tagscanner.moc"
