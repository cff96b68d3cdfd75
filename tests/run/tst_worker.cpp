/*
 * Runs whole Worker runs over generated audio and checks what they leave behind: log lines, track
 * and album states, the run summary, the progress and estimate signals, and the sleep inhibitions
 * seen by m_logind. initTestCase points every network setting at local servers, so lookups are
 * answered by m_acoustId from the answers file and by m_services for everything else. Each run
 * goes through startRun, then a Recorder connected before start(), then a wait for both finished
 * and the end of workerThread(). installProgram puts a scripted fpcalc first on PATH to steer
 * fingerprinting, and init and cleanup restore PATH.
 */
#include "run/worker.h"

#include "http/http.h"
#include "model/album.h"
#include "model/log.h"
#include "model/option.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"

#include "acoustidstandin.h"
#include "busstandins.h"
#include "filebytes.h"
#include "loopbackserver.h"
#include "temporaryfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <atomic>
#include <memory>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// Lets a LoopbackServer::Answer be a column of outageCountsEveryTrack_data.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

// The clock given to a Worker through setClock in pauseResumeAndEstimateWhileFingerprinting,
// counted in seconds as that test's estimates show. It is atomic because the test moves it on
// while the run reads it, and init sets it back before each test.
std::atomic<uint> s_now{1000000};

// Needs sox on the PATH. QProcess::execute returns a negative value when the program cannot start
// and sox's exit code otherwise, so any failure reads as false and fails the QVERIFY around the
// call.
bool makeTone(const QString &path, int seconds)
{
    // A plucked melody rather than a steady tone, so that fpcalc finds something to print.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pluck"),
                              QStringLiteral("C4"), QStringLiteral("tremolo"), QStringLiteral("3")}) == 0;
}

// What a Worker told the GUI thread, collected there through queued connections.
class Recorder : public QObject
{
public:
    // Each connection has this Recorder as its context, so the lists change only when this
    // thread's event loop turns; the tests therefore read them through QTRY_ macros or after
    // sendPostedEvents.
    explicit Recorder(Worker *worker)
    {
        connect(worker, &Worker::message, this, [this](const QString &text) { messages.append(text); });
        connect(worker, &Worker::progress, this, [this](int percent) { progress.append(percent); });
        connect(worker, &Worker::etaChanged, this, [this](uint seconds) { etas.append(seconds); });
        connect(worker, &Worker::finished, this, [this] { ++finished; });
    }

    // Status texts in arrival order: wholeRun checks the first and the last, and the pause test
    // waits for "Paused" and "Working" at the end.
    QStringList messages;
    QList<int> progress;
    QList<uint> etas;
    // How many times finished arrived: a whole run must leave 1, a stopped run 0.
    int finished = 0;
};

// The message of every Log that Core holds, in Core's order, so tests can filter, count or compare
// whole lines.
QStringList logTexts()
{
    QStringList texts;
    const QList<Log *> logs = Core::instance()->logs();
    for (const Log *log : logs) {
        texts.append(log->message());
    }
    return texts;
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once, before all tests, and sets up the bus, the servers and the settings;
    // init and cleanup run around each test.
    void initTestCase();
    void init();
    void cleanup();
    void weightedProgress_data();
    void weightedProgress();
    void estimate_data();
    void estimate();
    // These runs fingerprint real audio and fail at once with a message when fpcalc is not
    // installed.
    void wholeRun();
    void releaseLookupFailureIsLogged();
    void unreachableServiceSaidOnce();
    void outageCountsEveryTrack_data();
    void outageCountsEveryTrack();
    void missingKeysSaidOnce_data();
    void missingKeysSaidOnce();
    void runsWithoutQueueWork_data();
    void runsWithoutQueueWork();
    void skippedFilesLogged();
    void pauseResumeAndEstimateWhileFingerprinting();
    void stopThenNewRunWhileFingerprinting();
    void deletedTheMomentItsRunEnds();
    void deletedInTheMiddleOfItsScan();

private:
    // A program named fpcalc first on the PATH, made of the script text.
    void installProgram(const QByteArray &script);
    // Only builds the Worker, after pointing Core at the folder and loading its files. The caller
    // connects its listeners, and may set the clock, before calling start(), since signals emitted
    // earlier would reach no one.
    std::unique_ptr<Worker> startRun(const QString &folder);

    // Served on m_bus by initTestCase; its calls(), lastCall() and isHeld() show the sleep
    // inhibitions a run takes and gives back.
    LogindStandIn m_logind;
    PrivateBus m_bus;
    // Holds the bin folder, the runs' folders, and the control files the scripted fpcalc waits on
    // or writes.
    QTemporaryDir m_dir;
    // PATH as it was at the start, put back by init and cleanup after installProgram has put m_bin
    // in front of it.
    QByteArray m_path;
    QString m_bin;
    std::unique_ptr<AcoustIdStandIn> m_acoustId;
    // Tests set routes on it for one run and set them back afterwards.
    std::unique_ptr<LoopbackServer> m_services;
};

// The private bus must be running before m_logind can be served on it.
void TestWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_bus.start(), "dbus-daemon is not installed");
    QVERIFY(m_bus.serve(&m_logind, LogindStandIn::service(), LogindStandIn::path()));
    m_path = qgetenv("PATH");
    m_bin = m_dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_bin));

    // configure is called again by the tests that change the AcoustID URL or key, to put them
    // back.
    m_acoustId = std::make_unique<AcoustIdStandIn>(QStringLiteral(CORVALEN_WORKER_ANSWERS));
    m_acoustId->configure();
    // Every other service answers 404 from loopback: nothing leaves the machine.
    m_services = std::make_unique<LoopbackServer>();
    QSettings settings;
    // All four services share one base URL, so each reaches m_services and is told apart only by
    // the path it asks for.
    const QString base = m_services->url(QString()).toString();
    for (const char *key : {"musicBrainzUrl", "lastFmUrl", "discogsUrl", "lyricsUrl"}) {
        settings.setValue(QLatin1String(key), base);
    }
    settings.setValue(QStringLiteral("remoteCacheUrl"), QString());
    // Album art, genre and lyrics are off for every test; missingKeysSaidOnce turns the first two
    // on for its own run and off again.
    for (const char *key : {"albumart", "genre", "lyrics"}) {
        Option::forKey(QLatin1String(key))->setValue(false);
    }
}

void TestWorker::init()
{
    // Each test starts with the PATH from initTestCase, with no fpcalc script from an earlier
    // test, and with the clock at the same value.
    qputenv("PATH", m_path);
    s_now = 1000000;
}

void TestWorker::cleanup()
{
    // Restored after each test too, so the last test's script is off the PATH once the test case
    // ends.
    qputenv("PATH", m_path);
}

// Truncate lets a later call replace an earlier script, as stopThenNewRunWhileFingerprinting does
// between its runs. The script needs owner execute permission, and m_bin goes before the saved
// PATH so this fpcalc is found first.
void TestWorker::installProgram(const QByteArray &script)
{
    QFile program(m_bin + QStringLiteral("/fpcalc"));
    QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
    program.write("#!/bin/sh\n" + script);
    program.close();
    QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("PATH", m_bin.toLocal8Bit() + ':' + m_path);
}

std::unique_ptr<Worker> TestWorker::startRun(const QString &folder)
{
    Core::instance()->setMusicFolder(folder);
    Core::instance()->loadFiles();
    auto worker = std::make_unique<Worker>();
    return worker;
}

// A few of RunProgress's rows again, through Worker::weightedProgress: in the first row (10 × 50 +
// 1 × 100) / 11 = 54.5, truncated to 54.
void TestWorker::weightedProgress_data()
{
    QTest::addColumn<QList<int>>("peaks");
    QTest::addColumn<QList<int>>("percents");
    QTest::addColumn<int>("expected");
    QTest::newRow("peaks 10 and 1") << QList<int>{10, 1} << QList<int>{50, 100} << 54;
    QTest::newRow("all done") << QList<int>{3, 2} << QList<int>{100, 100} << 100;
    QTest::newRow("unused queues left out") << QList<int>{0, 4, 0} << QList<int>{0, 25, 0} << 25;
    QTest::newRow("nothing received") << QList<int>{0, 0} << QList<int>{0, 0} << -1;
}

void TestWorker::weightedProgress()
{
    QFETCH(QList<int>, peaks);
    QFETCH(QList<int>, percents);
    QFETCH(int, expected);
    std::vector<std::pair<int, int>> values;
    for (int i = 0; i < peaks.size(); ++i) {
        values.emplace_back(peaks.at(i), percents.at(i));
    }
    QCOMPARE(Worker::weightedProgress(values), expected);
}

// The remaining time is elapsed × (100 − progress) / progress, so 60 s at 40 leaves 60 × 60 / 40 =
// 90 s. Nothing is given after 30 s or less, at 0 or at 100.
void TestWorker::estimate_data()
{
    QTest::addColumn<uint>("elapsed");
    QTest::addColumn<int>("progress");
    QTest::addColumn<bool>("given");
    QTest::addColumn<uint>("expected");
    QTest::newRow("60 s at 40") << 60u << 40 << true << 90u;
    QTest::newRow("31 s at 50") << 31u << 50 << true << 31u;
    QTest::newRow("30 s") << 30u << 40 << false << 0u;
    QTest::newRow("at 0") << 60u << 0 << false << 0u;
    QTest::newRow("at 100") << 60u << 100 << false << 0u;
}

void TestWorker::estimate()
{
    QFETCH(uint, elapsed);
    QFETCH(int, progress);
    QFETCH(bool, given);
    QFETCH(uint, expected);
    uint seconds = 0;
    // The output is compared only when an estimate is given; what it holds otherwise is not
    // checked.
    QCOMPARE(Worker::estimate(elapsed, progress, &seconds), given);
    if (given) {
        QCOMPARE(seconds, expected);
    }
}

void TestWorker::wholeRun()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    const QString folder = m_dir.filePath(QStringLiteral("whole"));
    QVERIFY(QDir().mkpath(folder));
    // Two tones and a file that is not audio: only the tones become tracks, and m_acoustId must
    // receive one lookup for each.
    QVERIFY(makeTone(folder + QStringLiteral("/one.flac"), 9));
    QVERIFY(makeTone(folder + QStringLiteral("/two.ogg"), 12));
    QVERIFY(writeFile(folder + QStringLiteral("/broken.mp3"), "not audio at all"));
    m_acoustId->server().clearLog();
    // Counted before the run because earlier tests made calls too; this run must add exactly one.
    const int inhibitions = m_logind.calls();

    std::unique_ptr<Worker> worker = startRun(folder);
    Recorder recorder(worker.get());
    worker->start();
    // finished can arrive before the Worker's thread has ended, so the test waits for both;
    // fingerprinting real audio can be slow, hence the minute.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 60000);
    QTRY_VERIFY(worker->workerThread()->isFinished());

    QCOMPARE(logTexts().filter(QStringLiteral("Started")).size(), 1);
    QVERIFY(logTexts().contains(QStringLiteral("Found 2 track(s)")));
    QCOMPARE(logTexts().last(), QStringLiteral("Finished"));
    QCOMPARE(recorder.messages.first(), QStringLiteral("Scanning files"));
    QVERIFY(recorder.messages.contains(QStringLiteral("Working")));
    QCOMPARE(recorder.messages.last(), QStringLiteral("Finishing"));
    // No value outside 0..100 may be emitted, so the -1 that weightedProgress gives before any
    // queue has received work never reaches a listener.
    for (int percent : qAsConst(recorder.progress)) {
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(QString::number(percent)));
    }
    QCOMPARE(m_acoustId->lookupCount(), 2);

    const QList<Track *> tracks = Core::instance()->tracks();
    QCOMPARE(tracks.size(), 2);
    for (Track *track : tracks) {
        QCOMPARE(track->status(), int(TrackStatus::ReadyToFix));
        QVERIFY(track->fix());
        // Handed to this thread, so that the review pages can connect to them and parent to them.
        QCOMPARE(track->thread(), QThread::currentThread());
    }
    QCOMPARE(Core::instance()->albums().size(), 1);
    QCOMPARE(Core::instance()->albums().first()->thread(), QThread::currentThread());
    // The Worker object itself stays on this thread, while the run took place on workerThread().
    QCOMPARE(worker->thread(), QThread::currentThread());

    // The inhibition is taken once for the run, with these arguments, and given back after it.
    QCOMPARE(m_logind.calls(), inhibitions + 1);
    QCOMPARE(m_logind.lastCall(),
             QStringList({QStringLiteral("sleep"), QStringLiteral("Corvalen"),
                          QStringLiteral("Corvalen is working"), QStringLiteral("block")}));
    QTRY_VERIFY(!m_logind.isHeld());
    // Nothing is emitted once the Worker thread has ended but what is already posted here.
    QTRY_VERIFY(worker->workerThread()->isFinished());
    // Flushing whatever is still posted must not bring a second finished.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.finished, 1);
}

void TestWorker::releaseLookupFailureIsLogged()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    const QString folder = m_dir.filePath(QStringLiteral("unavailable"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(makeTone(folder + QStringLiteral("/one.flac"), 9));
    QVERIFY(makeTone(folder + QStringLiteral("/two.ogg"), 12));
    // Only this release's lookup answers 503; the route goes back to 404 after the run for the
    // tests that follow.
    const QString route = QStringLiteral("/ws/2/release/f1000000-0000-4000-8000-000000000001");
    m_services->setRoute(route, LoopbackServer::Answer::text(503, "busy"));
    const int retryDelay = Http::instance()->retryDelay();
    // Retries wait 1 instead of the saved delay, so the failing release is given up quickly; the
    // delay is set back after the run.
    Http::instance()->setRetryDelay(1);

    std::unique_ptr<Worker> worker = startRun(folder);
    Recorder recorder(worker.get());
    QStringList errors;
    // error is recorded here, beside the Recorder, to count how often each text is reported.
    connect(worker.get(), &Worker::error, this, [&errors](const QString &text) { errors.append(text); });
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 60000);
    QTRY_VERIFY(worker->workerThread()->isFinished());
    Http::instance()->setRetryDelay(retryDelay);
    m_services->setRoute(route, LoopbackServer::Answer::text(404, "not found"));

    // The release's failure is reported and logged once, and its tracks say why they kept AcoustID's
    // positions.
    const QString prefix = QStringLiteral("Release data not read: ");
    const QList<Track *> tracks = Core::instance()->tracks();
    QCOMPARE(tracks.size(), 2);
    // Both tracks carry the release's failure, yet its text must come through error once and be
    // logged once at error level.
    for (const Track *track : tracks) {
        QCOMPARE(track->status(), int(TrackStatus::ReadyToFix));
        QVERIFY2(track->statusMessage().startsWith(prefix), qPrintable(track->statusMessage()));
        const QString text = track->statusMessage().mid(prefix.size());
        QVERIFY(!text.isEmpty());
        QCOMPARE(errors.count(text), 1);
        int logged = 0;
        for (const Log *log : Core::instance()->logs()) {
            logged += log->level() == LogLevel::error() && log->message() == text ? 1 : 0;
        }
        QCOMPARE(logged, 1);
    }
}

void TestWorker::unreachableServiceSaidOnce()
{
    // AcoustID went away after the check: every lookup fails the same way.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    const QString folder = m_dir.filePath(QStringLiteral("unreached"));
    QVERIFY(QDir().mkpath(folder));
    for (int n = 1; n <= 3; ++n) {
        QVERIFY(makeTone(folder + QStringLiteral("/%1.flac").arg(n), 8 + n));
    }
    // A local port that nothing answers on, so every lookup is refused; configure puts the usual
    // URL back after the run.
    QSettings().setValue(QStringLiteral("acoustIdUrl"), QStringLiteral("http://127.0.0.1:1"));
    std::unique_ptr<Worker> worker = startRun(folder);
    Recorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 60000);
    QTRY_VERIFY(worker->workerThread()->isFinished());
    m_acoustId->configure();

    const QStringList texts = logTexts();
    const QStringList refused = texts.filter(QStringLiteral("127.0.0.1:1"));
    // Once with its reason, once with the count of the others.
    QCOMPARE(refused.size(), 2);
    QVERIFY2(refused.last().startsWith(QStringLiteral("2 more track(s) failed the same way: ")),
             qPrintable(refused.last()));
    // The one line that ends the run: logged once and kept as Core's run summary, while each track
    // keeps the short form as its status message.
    const QString summary =
        QStringLiteral("AcoustID could not be reached; 3 track(s) could not be identified. Try again later.");
    QVERIFY2(texts.filter(summary).size() == 1, qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(Core::instance()->runSummary(), QStringList{summary});
    for (const Track *track : Core::instance()->tracks()) {
        QCOMPARE(track->status(), int(TrackStatus::CannotFix));
        QCOMPARE(track->statusMessage(), QStringLiteral("AcoustID could not be reached"));
    }
}

void TestWorker::outageCountsEveryTrack_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<int>("lookups");
    // The client's read time-out in ms: short where every attempt is waited out.
    QTest::addColumn<int>("readTimeout");
    const auto busy = [](const QByteArray &retryAfter) {
        return LoopbackServer::Answer::text(503, "busy").withHeader("Retry-After", retryAfter);
    };
    LoopbackServer::Answer silent;
    silent.stall = true;
    // The usual time-out, kept for the rows where the server answers at once.
    const int usual = Http::defaultReadTimeout();
    // Three lookups fail and the service is given up, or one that was never answered.
    QTest::newRow("503, retry in the year 9999") << busy("Fri, 31 Dec 9999 23:59:59 GMT") << 3 << usual;
    QTest::newRow("503, retry in 3000 s") << busy("3000") << 3 << usual;
    // An unreadable Retry-After makes each of those three lookups use every attempt, 3 ×
    // kMaxAttempts requests in all, before the service is given up.
    QTest::newRow("503, unreadable retry") << busy("whenever") << 3 * Http::kMaxAttempts << usual;
    // A route that never answers: each attempt runs into the 2000 ms read time-out, and the first
    // lookup's kMaxAttempts attempts are all the server sees.
    QTest::newRow("never answers") << silent << Http::kMaxAttempts << 2000;
}

// The run's last line counts every track the failing service left unidentified: those whose own
// lookup failed as well as those not sent once it was given up.
void TestWorker::outageCountsEveryTrack()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(int, lookups);
    QFETCH(int, readTimeout);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    const QString folder = m_dir.filePath(QStringLiteral("outage"));
    // Tracks of 13 to 18 s, made by the first row and reused by the rows after it.
    for (int n = 1; n <= 6; ++n) {
        const QString path = folder + QStringLiteral("/%1.flac").arg(n);
        QVERIFY(QDir().mkpath(folder));
        // Lengths that no answer of the stand-in's, nor one an earlier run left in the cache, is for.
        QVERIFY(QFile::exists(path) || makeTone(path, 12 + n));
    }
    LoopbackServer &server = m_acoustId->server();
    server.setRoute(QStringLiteral("/v2/lookup"), answer);
    // Cleared so that lookupCount counts only this row's requests.
    server.clearLog();
    const int retryDelay = Http::instance()->retryDelay();
    Http::instance()->setRetryDelay(1);
    Http::instance()->setReadTimeout(readTimeout);
    // Runs however the test ends. It puts back the retry delay, the read time-out, and the lookup
    // handler built on the answers file that setRoute replaced for this row.
    const auto restore = qScopeGuard([&server, retryDelay] {
        Http::instance()->setRetryDelay(retryDelay);
        Http::instance()->setReadTimeout(Http::defaultReadTimeout());
        server.setHandler(QStringLiteral("/v2/lookup"), [](const LoopbackServer::Request &request) {
            return AcoustIdStandIn::answer(QStringLiteral(CORVALEN_WORKER_ANSWERS), request);
        });
    });

    std::unique_ptr<Worker> worker = startRun(folder);
    Recorder recorder(worker.get());
    worker->start();
    // Two minutes, because the stalled row waits out a read time-out on every attempt.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 120000);
    QTRY_VERIFY(worker->workerThread()->isFinished());

    // Logged by the server's thread, which may lag behind the client's end of the exchange.
    server.waitForRequests(lookups, 5000, QStringLiteral("/v2/lookup"));
    if (readTimeout < Http::defaultReadTimeout()) {
        // Every attempt was waited out: on a loaded machine one may end before the server's thread
        // has read it at all.
        const int logged = m_acoustId->lookupCount();
        QVERIFY2(logged >= 1 && logged <= lookups, qPrintable(QString::number(logged)));
    } else {
        QCOMPARE(m_acoustId->lookupCount(), lookups);
    }
    const QList<Track *> tracks = Core::instance()->tracks();
    QCOMPARE(tracks.size(), 6);
    for (const Track *track : tracks) {
        QCOMPARE(track->status(), int(TrackStatus::CannotFix));
    }
    const QString summary =
        QStringLiteral("AcoustID could not be reached; 6 track(s) could not be identified. Try again later.");
    QCOMPARE(Core::instance()->runSummary(), QStringList{summary});
    QCOMPARE(logTexts().filter(summary).size(), 1);
}

void TestWorker::missingKeysSaidOnce_data()
{
    QTest::addColumn<QString>("acoustIdKey");
    QTest::addColumn<QString>("lastFmKey");
    QTest::addColumn<QString>("discogsKey");
    QTest::addColumn<QString>("discogsSecret");
    // For each service said to lack its credential: the setting named and what the run lost.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("costs");
    // Any non-empty values will do; each is later searched for in the log, which must not contain
    // it.
    const QString acoustId = QStringLiteral("TestKey1");
    const QString lastFm = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Nothing identified: the lookups that follow AcoustID's are never due.
    QTest::newRow("no key at all") << QString() << QString() << QString() << QString()
                                   << QStringList{"acoustIdClientKey"}
                                   << QStringList{"no track could be identified"};
    // With the AcoustID key the tracks are identified, so both later lookups become due, and each
    // lacks its key.
    QTest::newRow("only the AcoustID key")
        << acoustId << QString() << QString() << QString() << QStringList{"lastFmApiKey", "discogsKey"}
        << QStringList{"no album covers were looked up", "no genres were looked up"};
    // A Discogs key without its secret is reported under the secret alone.
    QTest::newRow("no Discogs secret")
        << acoustId << lastFm << QStringLiteral("ConsumerKey") << QString() << QStringList{"discogsSecret"}
        << QStringList{"no genres were looked up"};
    QTest::newRow("every key") << acoustId << lastFm << QStringLiteral("ConsumerKey")
                               << QStringLiteral("ConsumerSecret") << QStringList() << QStringList();
}

// A run whose lookups were not sent for want of a credential says so once per service, naming the
// setting and the file it goes in; the keys themselves are never logged.
void TestWorker::missingKeysSaidOnce()
{
    QFETCH(QString, acoustIdKey);
    QFETCH(QString, lastFmKey);
    QFETCH(QString, discogsKey);
    QFETCH(QString, discogsSecret);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, costs);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    const QString folder = m_dir.filePath(QStringLiteral("keys"));
    QVERIFY(QDir().mkpath(folder));
    for (const auto &[name, seconds] : {std::pair<const char *, int>{"one.flac", 9}, {"two.ogg", 12}}) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QFile::exists(path) || makeTone(path, seconds));
    }
    const std::pair<const char *, QString> keys[] = {{"acoustIdClientKey", acoustIdKey},
                                                     {"lastFmApiKey", lastFmKey},
                                                     {"discogsKey", discogsKey},
                                                     {"discogsSecret", discogsSecret}};
    // All four settings are written before the run, empty ones included, so nothing from an
    // earlier row remains.
    for (const auto &[key, value] : keys) {
        QSettings().setValue(QLatin1String(key), value);
    }
    // Covers and genres are turned on so that the Last.fm and Discogs lookups are due at all.
    for (const char *option : {"albumart", "genre"}) {
        Option::forKey(QLatin1String(option))->setValue(true);
    }
    // Runs however the test ends. The three keys are removed, configure puts back the AcoustID key
    // this test overwrote, and both options go off again.
    const auto restore = qScopeGuard([this] {
        for (const char *key : {"lastFmApiKey", "discogsKey", "discogsSecret"}) {
            QSettings().remove(QLatin1String(key));
        }
        m_acoustId->configure();
        for (const char *option : {"albumart", "genre"}) {
            Option::forKey(QLatin1String(option))->setValue(false);
        }
    });
    m_acoustId->server().clearLog();

    std::unique_ptr<Worker> worker = startRun(folder);
    Recorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 60000);
    QTRY_VERIFY(worker->workerThread()->isFinished());

    // Without the AcoustID key, no lookup may reach the server.
    if (acoustIdKey.isEmpty()) {
        QCOMPARE(m_acoustId->lookupCount(), 0);
    }
    const QStringList summary = Core::instance()->runSummary();
    // One summary line per service lacking a credential, and none when every key is set.
    QCOMPARE(summary.size(), settings.size());
    const QString file = QSettings().fileName();
    const QStringList texts = logTexts();
    // Each expected setting appears in exactly one line, which names the settings file and what
    // the run lost, and which is logged exactly once.
    for (int i = 0; i < settings.size(); ++i) {
        const QStringList lines = summary.filter(settings.at(i));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(file), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(costs.at(i)), qPrintable(lines.first()));
        QCOMPARE(texts.count(lines.first()), 1);
    }
    for (const auto &[key, value] : keys) {
        if (!value.isEmpty()) {
            QVERIFY2(texts.filter(value).isEmpty(), key);
        }
    }
}

void TestWorker::runsWithoutQueueWork_data()
{
    QTest::addColumn<QStringList>("files");
    // Both rows leave the queues with no work: an empty folder, or files whose contents make no
    // track.
    QTest::newRow("empty folder") << QStringList();
    QTest::newRow("unreadable files") << QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.flac")};
}

void TestWorker::runsWithoutQueueWork()
{
    QFETCH(QStringList, files);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString &name : qAsConst(files)) {
        QVERIFY(writeFile(folder.filePath(name), "garbage, not a tag in sight"));
    }
    std::unique_ptr<Worker> worker = startRun(folder.path());
    Recorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 20000);
    QTRY_VERIFY(worker->workerThread()->isFinished());
    // The whole log of such a run is its start, the count of 0 and its end; the sleep inhibition
    // must be given back too.
    QCOMPARE(logTexts(), QStringList({QStringLiteral("Started"), QStringLiteral("Found 0 track(s)"),
                                      QStringLiteral("Finished")}));
    QTRY_VERIFY(!m_logind.isHeld());
}

void TestWorker::skippedFilesLogged()
{
    TemporaryFolder folder;
    QVERIFY(folder.isValid());
    // A zero-byte file, to be skipped as empty.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("empty.mp3")), QByteArray()));
    // A name that is not UTF-8 (a byte of Latin-1), made by its bytes.
    const QByteArray odd = QFile::encodeName(folder.path()) + "/odd-\xe8.ogg";
    // POSIX open takes the bytes as they are, whereas a QString path would be re-encoded; one byte
    // of content keeps this file from being skipped as empty.
    const int fd = open(odd.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(write(fd, "x", 1), ssize_t(1));
    close(fd);
    std::unique_ptr<Worker> worker = startRun(folder.path());
    Recorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 20000);
    QTRY_VERIFY(worker->workerThread()->isFinished());
    const QStringList texts = logTexts();
    // The odd name is logged with its byte written out as a backslash escape, not as the raw byte.
    QVERIFY2(texts.contains(QStringLiteral("Skipped %1/empty.mp3: empty").arg(folder.path())),
             qPrintable(texts.join(QLatin1Char('\n'))));
    QVERIFY2(
        texts.contains(QStringLiteral("Skipped %1/odd-\\xe8.ogg: the name is not UTF-8").arg(folder.path())),
        qPrintable(texts.join(QLatin1Char('\n'))));
    QVERIFY(texts.contains(QStringLiteral("Found 0 track(s)")));
}

void TestWorker::pauseResumeAndEstimateWhileFingerprinting()
{
    // Every file waits for "open", so that the others queue up behind the first
    // one taken; the third one to run then blocks until "release". The folder is
    // read in the file system's order, so the script counts its runs rather than
    // going by names. Every file fails, so that only the fingerprint queue ever
    // holds work: at the third file it stands at 50 or 66.
    const QString folder = m_dir.filePath(QStringLiteral("paused"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *name : {"1.ogg", "2.ogg", "3.ogg"}) {
        QVERIFY(makeTone(folder + QLatin1Char('/') + QLatin1String(name), 2));
    }
    // Each '@' becomes m_dir's path. The first and second runs leave ran-1 and ran-2 and exit; the
    // third finds ran-2, marks slow-started and waits for release. Every run exits 1, so every
    // file fails.
    QByteArray script = "while [ ! -e '@/open' ]; do sleep 0.05; done\n"
                        "if [ -e '@/ran-2' ]; then\n"
                        "  touch '@/slow-started'\n"
                        "  while [ ! -e '@/release' ]; do sleep 0.05; done\n"
                        "elif [ -e '@/ran-1' ]; then touch '@/ran-2'\n"
                        "else touch '@/ran-1'\n"
                        "fi\n"
                        "exit 1\n";
    installProgram(script.replace('@', m_dir.path().toUtf8()));

    std::unique_ptr<Worker> worker = startRun(folder);
    // Set before start, so the run's start time comes from s_now as well.
    worker->setClock([] { return s_now.load(); });
    Recorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY(recorder.messages.contains(QStringLiteral("Working")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("open")), ""));
    // Two files have failed and the third is held, so the queue's percent stays put from here on.
    QTRY_VERIFY(QFile::exists(m_dir.filePath(QStringLiteral("slow-started"))));

    // Only the fingerprint queue has held work; it stands still while the last file blocks.
    std::vector<std::pair<int, int>> values;
    // Computed as the Worker computes it, from each queue's peak and percent.
    for (const Queue *queue : worker->queues()) {
        values.emplace_back(queue->peak(), queue->percent());
    }
    const int mean = Worker::weightedProgress(values);
    QVERIFY2(mean >= 50 && mean <= 66, qPrintable(QString::number(mean)));
    uint expected = 0;

    // The ticks go on while fpcalc runs: 60 s at 50 per cent leave 60 s (at 66, 30 s).
    s_now += 60;
    // expected is what the Worker's own ticks must publish once the clock is 60 s past the start.
    QVERIFY(Worker::estimate(60, mean, &expected));
    QTRY_VERIFY(recorder.etas.contains(expected));

    // Queued, so pause runs when QTRY_ turns this thread's event loop rather than inside this
    // statement.
    QMetaObject::invokeMethod(worker.get(), &Worker::pause, Qt::QueuedConnection);
    QTRY_COMPARE(recorder.messages.last(), QStringLiteral("Paused"));
    QVERIFY(worker->isPaused());
    s_now += 20;
    QMetaObject::invokeMethod(worker.get(), &Worker::resume, Qt::QueuedConnection);
    QTRY_COMPARE(recorder.messages.last(), QStringLiteral("Working"));
    QVERIFY(!worker->isPaused());
    // The pause does not count: 100 s on the clock are 80 s of work.
    s_now += 20;
    // At 50 per cent, 80 s leave 80 s and 100 s would leave 100 s; at 66, they leave 41 and 51.
    // The estimate from 80 s must appear, and the one from 100 s never.
    QVERIFY(Worker::estimate(80, mean, &expected));
    QTRY_VERIFY(recorder.etas.contains(expected));
    uint unpaused = 0;
    QVERIFY(Worker::estimate(100, mean, &unpaused));
    QVERIFY(!recorder.etas.contains(unpaused));

    // Releasing the third file lets the run finish, with all three files failed and unfixable.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release")), ""));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, 20000);
    QTRY_VERIFY(worker->workerThread()->isFinished());
    QVERIFY(logTexts().contains(QStringLiteral("Found 3 track(s)")));
    QCOMPARE(Core::instance()->countWithStatus(int(TrackStatus::CannotFix)), 3);
}

void TestWorker::stopThenNewRunWhileFingerprinting()
{
    const QString folder = m_dir.filePath(QStringLiteral("stopped"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(makeTone(folder + QStringLiteral("/a.ogg"), 2));
    QVERIFY(makeTone(folder + QStringLiteral("/b.ogg"), 2));
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    // exec replaces the shell with sleep, so the pid written is that of the sleeping process.
    installProgram("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 30\n");

    std::unique_ptr<Worker> first = startRun(folder);
    Recorder firstRecorder(first.get());
    first->start();
    qint64 pid = 0;
    // Polls until the pid file holds a positive number; an empty or missing file reads as 0.
    QTRY_VERIFY((pid = QString::fromLatin1(QByteArray([&] {
                           QFile file(pidFile);
                           return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
                       }()))
                           .toLongLong()) > 0);
    QVERIFY(m_logind.isHeld());
    // While the run works, index 1 holds the AcoustID queue behind the fingerprint queue; once a
    // run has ended the fingerprint queue is gone, so index 0 holds it.
    const QString firstQueue = first->queues().value(1)->objectName();
    // The run holds its objects: the preferences wait for it.
    QVERIFY(Core::instance()->isRunWorking());

    QMetaObject::invokeMethod(first.get(), &Worker::stop, Qt::QueuedConnection);
    // Far sooner than the program's 30 s: it is killed, and the threads are joined.
    QTRY_VERIFY_WITH_TIMEOUT(first->workerThread()->isFinished(), 10000);
    // Signal 0 only checks whether the process exists: -1 means the sleeping fpcalc is gone.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QTRY_VERIFY(!m_logind.isHeld());
    QTRY_VERIFY(!Core::instance()->isRunWorking());
    first.reset();

    // The next run at once, with a program that fails every file at once.
    installProgram("exit 1\n");
    std::unique_ptr<Worker> second = startRun(folder);
    Recorder secondRecorder(second.get());
    second->start();
    QTRY_COMPARE_WITH_TIMEOUT(secondRecorder.finished, 1, 20000);
    QTRY_VERIFY(second->workerThread()->isFinished());
    QVERIFY(!Core::instance()->isRunWorking());
    // A stopped run never emits finished, even after the next run has ended.
    QCOMPARE(firstRecorder.finished, 0);
    // Both tracks of the folder end unfixable under the new script.
    QCOMPARE(Core::instance()->countWithStatus(int(TrackStatus::CannotFix)), 2);
    const QString secondQueue = second->queues().value(0)->objectName();
    QVERIFY(firstQueue.startsWith(QStringLiteral("AcoustIDQueue")));
    // mid(13) skips the 13 characters of "AcoustIDQueue"; the number after them goes up by one
    // from one Worker to the next.
    QCOMPARE(secondQueue.mid(13).toInt(), firstQueue.mid(13).toInt() + 1);
}

void TestWorker::deletedTheMomentItsRunEnds()
{
    // The run's end is handed back on the Worker thread in a slot of that
    // thread's finished(), while QThread::isFinished() is already true. A
    // listener that takes its time there holds the hand-back open.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An empty folder, so the run ends at once.
    std::unique_ptr<Worker> worker = startRun(folder.path());
    Worker *raw = worker.get();
    std::atomic<bool> listenerDone{false};
    std::atomic<int> queuesSeen{-1};
    // Direct, so the listener runs on the thread that emits finished and holds its hand-back for
    // 300 ms.
    connect(
        raw, &Worker::finished, raw,
        [raw, &listenerDone, &queuesSeen] {
            QThread::msleep(300);
            queuesSeen = raw->queues().size();
            listenerDone = true;
        },
        Qt::DirectConnection);
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(raw->workerThread()->isFinished(), 20000);
    // The thread already reads as finished while the listener still sleeps.
    QVERIFY(!listenerDone);
    // As quitting or the next run's start does it, right now.
    worker.reset();
    // Deleting the Worker returned only once the listener was done, and the listener could still
    // read the Worker's queues.
    QVERIFY(listenerDone);
    // The fingerprint queue went with its thread; the other six were all there.
    QCOMPARE(queuesSeen.load(), 6);
}

void TestWorker::deletedInTheMiddleOfItsScan()
{
    // Files are read ahead of the scan on threads of their own: a Worker deleted while they read
    // (quitting during a scan) ends them before its thread goes, and hands back what was scanned.
    const QString folder = m_dir.filePath(QStringLiteral("midscan"));
    QVERIFY(QDir().mkpath(folder));
    const QString first = folder + QStringLiteral("/0000.ogg");
    QVERIFY(makeTone(first, 1));
    // 399 copies of a one-second tone, numbered after 0000, so the scan is still reading when the
    // Worker is deleted.
    for (int i = 1; i < 400; ++i) {
        QVERIFY(QFile::copy(first, folder + QStringLiteral("/%1.ogg").arg(i, 4, 10, QLatin1Char('0'))));
    }
    // sleep 30: no fingerprint can end while the test runs.
    installProgram("exec sleep 30\n");
    std::unique_ptr<Worker> worker = startRun(folder);
    std::atomic<int> added{0};
    // Direct, so added counts on whatever thread emits trackAdded; hence the atomic.
    connect(
        Core::instance(), &Core::trackAdded, this, [&added] { ++added; }, Qt::DirectConnection);
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(added.load() > 0, 20000);
    worker.reset();
    // Disconnected before added goes out of scope, so later tracks cannot touch it.
    disconnect(Core::instance(), &Core::trackAdded, this, nullptr);
    const QList<Track *> tracks = Core::instance()->tracks();
    QVERIFY(!tracks.isEmpty());
    // Every track handed back, and its tags, now lives on this thread.
    for (Track *track : tracks) {
        QCOMPARE(track->thread(), QThread::currentThread());
        QCOMPARE(track->tags()->thread(), QThread::currentThread());
    }
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
