/*
 * Tests WebServiceChecker, which asks its services one after another and emits done once per
 * start, with an error message naming the service that failed. The default checker asks AcoustID,
 * then Last.fm; configure points both at loopback servers through QSettings. The table shows that,
 * among the statuses tried, only 400 counts as up, and that Last.fm is not asked once AcoustID is
 * down. The later slots start checkers while a delayed probe is out, restart or delete them, or
 * use FakeService to answer out of turn, and check that a start counts only the answer to its own
 * current probe.
 */
#include "services/webservicechecker.h"

#include "services/webservice.h"

#include "collectedwarnings.h"
#include "loopbackserver.h"

#include <QtTest>

#include <QSettings>

#include <memory>

namespace {

// A service that answers only when the test says so, or at once, as often as the test says.
class FakeService : public WebService
{
    Q_OBJECT

public:
    // answersPerCheck is how many times check() emits checked at once, and 0 leaves the answer to
    // answer(); ok is the verdict those emits carry.
    explicit FakeService(const QString &name, int answersPerCheck = 0, bool ok = true)
        : m_answersPerCheck(answersPerCheck), m_ok(ok)
    {
        setObjectName(name);
    }
    void check() override
    {
        ++checks;
        for (int i = 0; i < m_answersPerCheck; ++i) {
            // Emitted inside check(), so the checker gets the answer before check() returns.
            emit checked(m_ok);
        }
    }
    // Lets a test emit an answer at any moment, whether or not the checker asked this service.
    void answer(bool ok) { emit checked(ok); }
    // Counts check() calls, so tests can see when and how often the checker asked.
    int checks = 0;

private:
    int m_answersPerCheck;
    bool m_ok;
};

// A status to answer with, or 0 for an address where nothing listens.
LoopbackServer::Answer statusAnswer(int status, int delayMs = 0)
{
    // delayMs holds back the response head, which keeps a probe out long enough for a test to act
    // meanwhile.
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(status, "<error/>", "text/xml");
    answer.headerDelayMs = delayMs;
    return answer;
}

} // namespace

class TestWebServiceChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void check_data();
    void check();
    void secondStartAsksAgain();
    void overlappingCheckersGetTheirOwnAnswers();
    void restartWhileProbeIsOut();
    void checkerDeletedWhileProbeIsOut();
    void answersOnlyFromTheServiceAskedNow();
    void extraAnswersCountOnce();

private:
    void configure(int acoustIdStatus, int lastFmStatus);
    // Both servers live as long as the test object; each slot rebinds their routes through
    // configure or setRoute.
    LoopbackServer m_acoustId;
    LoopbackServer m_lastFm;
};

void TestWebServiceChecker::initTestCase()
{
    QVERIFY(m_acoustId.isListening());
    QVERIFY(m_lastFm.isListening());
    // Gathers warnings so check can demand none; cleanupTestCase reinstalls the handler saved in
    // s_previous.
    s_previous = qInstallMessageHandler(collectWarnings);
}

void TestWebServiceChecker::init()
{
    // Every slot starts with no warnings and empty request logs, so its counts cover only itself.
    s_warnings.clear();
    m_acoustId.clearLog();
    m_lastFm.clearLog();
}

void TestWebServiceChecker::cleanupTestCase()
{
    qInstallMessageHandler(s_previous);
}

void TestWebServiceChecker::configure(int acoustIdStatus, int lastFmStatus)
{
    // Nothing listens on port 1 of the loopback address: the request fails at once with status 0.
    const QString nowhere = QStringLiteral("http://127.0.0.1:1");
    QSettings settings;
    // Status 0 sends the service to the closed port instead of its server, so nothing is logged
    // there.
    settings.setValue(QStringLiteral("acoustIdUrl"),
                      acoustIdStatus ? m_acoustId.url(QStringLiteral("/")).toString() : nowhere);
    settings.setValue(QStringLiteral("lastFmUrl"),
                      lastFmStatus ? m_lastFm.url(QStringLiteral("/")).toString() : nowhere);
    m_acoustId.setRoute(QStringLiteral("/v2/lookup"), statusAnswer(acoustIdStatus));
    m_lastFm.setRoute(QStringLiteral("/2.0/"), statusAnswer(lastFmStatus));
}

void TestWebServiceChecker::check_data()
{
    QTest::addColumn<int>("acoustIdStatus");
    QTest::addColumn<int>("lastFmStatus");
    QTest::addColumn<QString>("message");
    // Last.fm probes expected: 0 when AcoustID failed first, or when Last.fm's URL is the closed
    // port.
    QTest::addColumn<int>("lastFmRequests");

    const QString acoustIdDown =
        QStringLiteral("The AcoustID API is not working at this time. Please try again later.");
    const QString lastFmDown =
        QStringLiteral("The Last.fm API is not working at this time. Please try again later.");
    QTest::newRow("both-up") << 400 << 400 << QString() << 1;
    // For AcoustID, 200 counts as down, just as 404 or no answer do.
    QTest::newRow("acoustid-200") << 200 << 400 << acoustIdDown << 0;
    QTest::newRow("acoustid-unreachable") << 0 << 400 << acoustIdDown << 0;
    QTest::newRow("acoustid-404") << 404 << 400 << acoustIdDown << 0;
    QTest::newRow("lastfm-200") << 400 << 200 << lastFmDown << 1;
    QTest::newRow("lastfm-unreachable") << 400 << 0 << lastFmDown << 0;
}

void TestWebServiceChecker::check()
{
    QFETCH(int, acoustIdStatus);
    QFETCH(int, lastFmStatus);
    QFETCH(QString, message);
    QFETCH(int, lastFmRequests);

    configure(acoustIdStatus, lastFmStatus);
    WebServiceChecker checker;
    QSignalSpy done(&checker, &WebServiceChecker::done);
    checker.start();
    QVERIFY(done.wait(20000));
    // A short wait after done lets a second, late done show up in the count.
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(checker.hasError(), !message.isEmpty());
    QCOMPARE(checker.errorMessage(), message);
    // The check's steps are no news on the terminal: a failure is said in the window.
    QCOMPARE(s_warnings, QStringList());
    // One AcoustID probe per start, none logged when its URL is the closed port.
    QCOMPARE(m_acoustId.requestCount(QStringLiteral("/v2/lookup")), acoustIdStatus ? 1 : 0);
    QCOMPARE(m_lastFm.requestCount(QStringLiteral("/2.0/")), lastFmRequests);
}

void TestWebServiceChecker::secondStartAsksAgain()
{
    configure(200, 400);
    WebServiceChecker checker;
    QSignalSpy done(&checker, &WebServiceChecker::done);
    checker.start();
    QVERIFY(done.wait(20000));
    QVERIFY(checker.hasError());

    configure(400, 400);
    // The same checker started again sends fresh probes and drops the old error.
    checker.start();
    QVERIFY(done.wait(20000));
    QTest::qWait(100);
    QCOMPARE(done.count(), 2);
    QVERIFY(!checker.hasError());
    QCOMPARE(checker.errorMessage(), QString());
    // Two AcoustID probes over both starts, but Last.fm was asked only in the second, since
    // AcoustID failed the first.
    QCOMPARE(m_acoustId.requestCount(), 2);
    QCOMPARE(m_lastFm.requestCount(), 1);
}

// The first checker's probe is answered "down" late; a second checker that starts meanwhile
// must get the answer to a probe of its own ("up"), not the first one's.
void TestWebServiceChecker::overlappingCheckersGetTheirOwnAnswers()
{
    configure(400, 400);
    // The first probe is answered 200 (down) after 300 ms, the next 400 (up) at once.
    m_acoustId.setRoute(QStringLiteral("/v2/lookup"),
                        QList<LoopbackServer::Answer>{statusAnswer(200, 300), statusAnswer(400)});
    WebServiceChecker first;
    WebServiceChecker second;
    QSignalSpy firstDone(&first, &WebServiceChecker::done);
    QSignalSpy secondDone(&second, &WebServiceChecker::done);
    first.start();
    // The first probe has reached the server before the second checker starts, so the two probes
    // overlap.
    QVERIFY(m_acoustId.waitForRequests(1));
    second.start();
    QVERIFY(secondDone.wait(20000));
    QTest::qWait(100);
    QCOMPARE(firstDone.count(), 1);
    QCOMPARE(secondDone.count(), 1);
    // The late 200 reached only the checker whose probe it answered.
    QVERIFY(first.hasError());
    QVERIFY(first.errorMessage().contains(QLatin1String("AcoustID")));
    QVERIFY2(!second.hasError(), qPrintable(second.errorMessage()));
    QCOMPARE(m_acoustId.requestCount(), 2);
    QCOMPARE(m_lastFm.requestCount(), 1);
}

void TestWebServiceChecker::restartWhileProbeIsOut()
{
    configure(400, 400);
    m_acoustId.setRoute(QStringLiteral("/v2/lookup"),
                        QList<LoopbackServer::Answer>{statusAnswer(200, 300), statusAnswer(400)});
    WebServiceChecker checker;
    QSignalSpy done(&checker, &WebServiceChecker::done);
    checker.start();
    QVERIFY(m_acoustId.waitForRequests(1));
    // Restarted while its first probe is out; that probe's late answer must end neither start.
    checker.start();
    QVERIFY(done.wait(20000));
    // 400 ms outlasts the first probe's 300 ms delay, so its late answer has arrived before the
    // count.
    QTest::qWait(400);
    // Only the second start reports, and on its own answer.
    QCOMPARE(done.count(), 1);
    QVERIFY2(!checker.hasError(), qPrintable(checker.errorMessage()));
    QCOMPARE(m_acoustId.requestCount(), 2);
}

void TestWebServiceChecker::checkerDeletedWhileProbeIsOut()
{
    configure(400, 400);
    m_acoustId.setRoute(QStringLiteral("/v2/lookup"),
                        QList<LoopbackServer::Answer>{statusAnswer(400, 300), statusAnswer(400)});
    // Deleted while its probe is out, so the late answer has no checker left to reach.
    auto gone = std::make_unique<WebServiceChecker>();
    gone->start();
    QVERIFY(m_acoustId.waitForRequests(1));
    gone.reset();

    WebServiceChecker checker;
    QSignalSpy done(&checker, &WebServiceChecker::done);
    // Both answers are 400, so this checker passes only if it gets a probe's answer and its own
    // start reports.
    checker.start();
    QVERIFY(done.wait(20000));
    QVERIFY(!checker.hasError());
    QCOMPARE(m_acoustId.requestCount(), 2);
    QCOMPARE(m_lastFm.requestCount(), 1);
}

void TestWebServiceChecker::answersOnlyFromTheServiceAskedNow()
{
    FakeService first(QStringLiteral("First"));
    FakeService second(QStringLiteral("Second"));
    // Services are asked in list order: first, then second.
    WebServiceChecker checker({&first, &second});
    QSignalSpy done(&checker, &WebServiceChecker::done);
    checker.start();
    // start() asks the first service at once, before any answer.
    QCOMPARE(first.checks, 1);
    // The service not yet asked says "down": not counted.
    second.answer(false);
    QCOMPARE(done.count(), 0);
    first.answer(true);
    // The second service is asked only after the first answers up.
    QCOMPARE(second.checks, 1);
    // The service already answered says "down" later: not counted either.
    first.answer(false);
    QCOMPARE(done.count(), 0);
    second.answer(true);
    // The second service's "up" ends the start with no error.
    QCOMPARE(done.count(), 1);
    QVERIFY(!checker.hasError());
    // After done, a stray "down" changes neither the count nor the result.
    second.answer(false);
    QCOMPARE(done.count(), 1);
    QVERIFY(!checker.hasError());
}

void TestWebServiceChecker::extraAnswersCountOnce()
{
    // Each check answers twice, at once: the second answer of a probe is nobody's.
    FakeService first(QStringLiteral("First"), 2, true);
    FakeService second(QStringLiteral("Second"), 2, false);
    WebServiceChecker checker({&first, &second});
    QSignalSpy done(&checker, &WebServiceChecker::done);
    // Every check answers at once, so each start ends inside start() and done.count() is 2 right
    // after.
    checker.start();
    checker.start();
    QCOMPARE(done.count(), 2);
    QCOMPARE(first.checks, 2);
    QCOMPARE(second.checks, 2);
    // The first service's extra "up" does not hide the second's "down", so the message names
    // Second.
    QVERIFY(checker.hasError());
    QCOMPARE(checker.errorMessage(),
             QStringLiteral("The Second API is not working at this time. Please try again later."));
}

QTEST_GUILESS_MAIN(TestWebServiceChecker)
#include "tst_webservicechecker.moc"
