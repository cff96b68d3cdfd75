/*
 * Tests Http end to end against a LoopbackServer that scripts each answer: successes, status
 * errors, retries with doubling back-off and Retry-After, read time-outs and a body-rate floor,
 * redirects with their origin rules, body decoding and size bounds, hostile heads, refused
 * framing, and use from worker threads. init() builds a new server and Http for every test, with a
 * 5 s read time-out and a 10 ms retry delay that tests change before sending. Each exchange is
 * watched through a ReplyCollector, and waitFinished() requires exactly one finished signal. A few
 * tests call NetworkHttpReply's static helpers directly instead of going over the network.
 */
#include "http/http.h"
#include "http/httpreply.h"
#include "http/networkhttpreply.h"

#include "loopbackserver.h"
#include "objectthread.h"
#include "replycollector.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <limits>
#include <tuple>

// Registered so that Answer values can be a QTest data column.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

namespace {

// Runs requests on a thread of its own, the way the Worker thread does.
class ThreadClient : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> outcome{0}; // 0 pending, 1 data, 2 error
    // Set in onData: true when the data signal was handled on the thread the client lives on.
    std::atomic<bool> onOwnThread{false};
    QByteArray bytes; // written before outcome

public slots:
    // Reached through a queued invoke, so the Http member creates its request and reply on the
    // client's thread. The reply is only a QObject here, so its signals are connected by name.
    void fetch(const QUrl &url)
    {
        QObject *reply = m_http.get(url);
        connect(reply, SIGNAL(data(QByteArray)), this, SLOT(onData(QByteArray)));
        connect(reply, SIGNAL(error(QString)), this, SLOT(onError(QString)));
    }
    void onData(const QByteArray &data)
    {
        onOwnThread = QThread::currentThread() == thread();
        bytes = data;
        outcome = 1;
    }
    void onError(const QString &) { outcome = 2; }

private:
    Http m_http;
};

// What a thread that ends with requests in flight leaves behind; written on that thread, read after
// it has been waited for.
struct EndedThread
{
    // Found through a probe reply's parent in start(). The test then checks that the manager is
    // gone once the thread has ended.
    QPointer<QNetworkAccessManager> manager;
    QPointer<QObject> stalled;   // its server never answers
    QPointer<QObject> retrying;  // waiting out the delay before its next attempt
    QPointer<QObject> finishing; // its data ends the thread
    // Atomic because this thread's client sets them while the test thread polls busyAnswered with
    // QTRY and reads gotData after the join.
    std::atomic<bool> gotData{false};
    std::atomic<bool> busyAnswered{false}; // the retrying one's first answer is in
};

// Runs on the thread that threadEndReleasesManagerAndReplies lets end. It leaves one request
// stalled and one waiting a minute before its next attempt, then quits its own thread from inside
// the data handler of a third request.
class EndingThreadClient : public QObject
{
    Q_OBJECT

public:
    // A one-minute retry delay, so the request that got the 503 is certainly still waiting for its
    // next attempt when the thread ends.
    explicit EndingThreadClient(EndedThread *ended) : m_ended(ended) { m_http.setRetryDelay(60000); }

public slots:
    void start(const QUrl &stall, const QUrl &busy)
    {
        // A HEAD through networkReply() is made only to learn which QNetworkAccessManager this
        // thread's Http uses, from the reply's parent; the probe itself is deleted right away.
        HttpRequest probe;
        probe.url = stall;
        probe.operation = QNetworkAccessManager::HeadOperation;
        QNetworkReply *reply = m_http.networkReply(probe);
        m_ended->manager = qobject_cast<QNetworkAccessManager *>(reply->parent());
        reply->deleteLater();
        m_ended->stalled = m_http.get(stall);
        m_ended->retrying = m_http.get(busy);
        // The test waits on busyAnswered before it posts finish(), so the retrying request is
        // sitting in its delay when the thread quits.
        connect(m_ended->retrying, SIGNAL(attemptLeft()), this, SLOT(onBusyAnswered()));
    }
    void onBusyAnswered() { m_ended->busyAnswered = true; }
    void finish(const QUrl &quick)
    {
        m_ended->finishing = m_http.get(quick);
        connect(m_ended->finishing, SIGNAL(data(QByteArray)), this, SLOT(onData()));
    }
    // Quitting from the data handler ends the thread while the stalled and retrying requests are
    // still open, which is the case under test.
    void onData()
    {
        m_ended->gotData = true;
        thread()->quit();
    }

private:
    EndedThread *m_ended;
    Http m_http;
};

// Default wait for one exchange in this file: 20 s, far more than loopback needs.
const int kWait = 20000;

} // namespace

class TestHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void success_data();
    void success();
    void failures_data();
    void failures();
    void connectionRefused();
    void unknownOperation();
    void onlyWebSchemes_data();
    void onlyWebSchemes();
    void errorTextHidesCredentials_data();
    void errorTextHidesCredentials();

    void serverErrorRetries_data();
    void serverErrorRetries();
    void retryDelaysDouble();
    void retryAfterIsHonouredWithinBound();
    void retryAfterBeyondBound_data();
    void retryAfterBeyondBound();
    void retryAfterParsing_data();
    void retryAfterParsing();

    void timeoutOnStall_data();
    void timeoutOnStall();
    void stallMidBody();
    void slowBodyNotCut();
    void slowerThanTheFloor_data();
    void slowerThanTheFloor();
    void truncatedTransferIsErrorOnly();

    void redirectChain();
    void redirectLimit_data();
    void redirectLimit();
    void redirectTargets_data();
    void redirectTargets();
    void sameOrigin_data();
    void sameOrigin();
    void crossOriginRedirectDropsAuthorization();
    void sameOriginRedirectKeepsAuthorization();
    void crossOriginRedirectOfPost_data();
    void crossOriginRedirectOfPost();
    void sameOriginRedirectOfPostKeepsBody();
    void seeOtherContinuesAsGet();

    void decodedBodies_data();
    void decodedBodies();
    void brokenBodiesAreErrors_data();
    void brokenBodiesAreErrors();
    void bodyBound_data();
    void bodyBound();
    void defaultBounds();
    void endlessBodyAtTheDefaultBound_data();
    void endlessBodyAtTheDefaultBound();
    void endlessBodyWhileThreadIsBusy_data();
    void endlessBodyWhileThreadIsBusy();
    void hostileHeads_data();
    void hostileHeads();
    void closedMidLine_data();
    void closedMidLine();
    void errorStatusWithEndlessBody_data();
    void errorStatusWithEndlessBody();
    void refusedFraming_data();
    void refusedFraming();
    void connectionFailsAtOnce_data();
    void connectionFailsAtOnce();
    void deadline_data();
    void deadline();

    void rangeHeader_data();
    void rangeHeader();
    void ownHeadersDoNotLeak();
    void postConveniences_data();
    void postConveniences();
    void keepAlive();
    void noCookies();
    void secondThreadAfterFirstEnded();
    void threadEndReleasesManagerAndReplies();

private:
    // Waits for the end of the exchange, then lets the deferred deletes run.
    static bool waitFinished(ReplyCollector &c, int timeout = kWait);
    // A POST goes through Http::post, which gives it a content type as every caller's does.
    QObject *send(const QUrl &url, int operation, const QByteArray &body);
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<Http> m_http;
};

void TestHttp::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestHttp::init()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    m_http = std::make_unique<Http>();
    // Far above what a loaded machine needs to answer; the tests of time-outs set their own.
    m_http->setReadTimeout(5000);
    m_http->setRetryDelay(10);
}

bool TestHttp::waitFinished(ReplyCollector &c, int timeout)
{
    c.waitForFinished(timeout);
    // A second turn, so that a duplicate signal or the reply's own deletion would show.
    QTest::qWait(50);
    // Exactly one: zero means the exchange never ended within the timeout, and two means a
    // duplicate signal.
    return c.finishedCount == 1;
}

QObject *TestHttp::send(const QUrl &url, int operation, const QByteArray &body)
{
    if (operation == QNetworkAccessManager::PostOperation) {
        return m_http->post(url, body);
    }
    // Every other operation goes through request() with its numeric value. This is how
    // unknownOperation reaches an operation that Http does not take.
    return m_http->request(url, operation);
}

void TestHttp::success_data()
{
    // Operations are QNetworkAccessManager::Operation values: 1 is HEAD, 2 is GET, 4 is POST. The
    // HEAD row expects no body even though the route has one, since an answer to HEAD carries
    // none.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("get") << 2 << 200 << QByteArray("<ok/>") << QByteArray("<ok/>");
    QTest::newRow("empty body") << 2 << 200 << QByteArray() << QByteArray();
    QTest::newRow("201") << 2 << 201 << QByteArray("made") << QByteArray("made");
    QTest::newRow("head") << 1 << 200 << QByteArray("not sent") << QByteArray();
    QTest::newRow("post") << 4 << 200 << QByteArray("posted") << QByteArray("posted");
}

void TestHttp::success()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    m_server->setRoute(QStringLiteral("/r"), LoopbackServer::Answer::text(status, body));

    const QUrl url = m_server->url(QStringLiteral("/r"));
    // Held in a QPointer so the test can see, after waitFinished(), that the reply deleted itself.
    const QPointer<QObject> reply = send(url, operation, QByteArray("x=1"));
    ReplyCollector c(reply);
    QVERIFY(waitFinished(c));
    // data comes before finished, and each comes once.
    QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(c.data.first(), expected);
    QCOMPARE(c.body, expected);
    QCOMPARE(c.statusCode, status);
    QCOMPARE(c.url, url);
    QVERIFY(reply.isNull()); // it released itself
    QCOMPARE(m_server->requestCount(), 1);
    // The method the server saw must match the operation asked for.
    QCOMPARE(m_server->requests().first().method, QByteArray(operation == 1   ? "HEAD"
                                                             : operation == 4 ? "POST"
                                                                              : "GET"));
}

void TestHttp::failures_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("messageStart");
    // The expected text follows the URL: a space, the status code, the reason phrase, and for a
    // 3xx that is not followed, a note in brackets.
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "gone") << 404
                         << QStringLiteral(" 404 Not Found");
    QTest::newRow("401") << LoopbackServer::Answer::text(401, "") << 401
                         << QStringLiteral(" 401 Unauthorized");
    // Neither is a network error to Qt, and neither is a success.
    QTest::newRow("302 without target")
        << LoopbackServer::Answer::text(302, "") << 302 << QStringLiteral(" 302 Found (no redirect target)");
    // A 300 is not followed even with a Location header, and its reason phrase comes out as
    // "Status".
    QTest::newRow("300") << LoopbackServer::Answer::redirect(300, "/elsewhere") << 300
                         << QStringLiteral(" 300 Status (no redirect target)");
    QTest::newRow("304") << LoopbackServer::Answer::text(304, "") << 304
                         << QStringLiteral(" 304 Not Modified (no redirect target)");
}

void TestHttp::failures()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(int, status);
    QFETCH(QString, messageStart);
    m_server->setRoute(QStringLiteral("/f"), answer);

    const QUrl url = m_server->url(QStringLiteral("/f"));
    ReplyCollector c(m_http->get(url));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    QCOMPARE(c.errors.first(), url.toString() + messageStart);
    QCOMPARE(c.statusCode, status);
    QCOMPARE(m_server->requestCount(), 1); // client errors are not retried
}

void TestHttp::connectionRefused()
{
    const QUrl url = m_server->url(QStringLiteral("/x"));
    m_server.reset(); // nobody listens on that port any more
    ReplyCollector c(m_http->get(url));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    // Status 0 stands for no HTTP answer at all, so the message reads: the URL, then 0, then the
    // error text.
    QVERIFY2(c.errors.first().startsWith(url.toString() + QStringLiteral(" 0 ")),
             qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 0);
}

void TestHttp::unknownOperation()
{
    // 3 is QNetworkAccessManager's PutOperation, which request() does not take: it warns and fails
    // without contacting the server.
    QTest::ignoreMessage(QtWarningMsg, "Unknown operation: 3");
    ReplyCollector c(m_http->request(m_server->url(QStringLiteral("/x")), 3));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    QCOMPARE(m_server->requestCount(), 0);
}

void TestHttp::onlyWebSchemes_data()
{
    QTest::addColumn<QString>("address");
    // None of these addresses uses http or https; the last one has no scheme at all.
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("data") << QStringLiteral("data:text/plain,secret");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
    QTest::newRow("relative") << QStringLiteral("/etc/passwd");
}

void TestHttp::onlyWebSchemes()
{
    QFETCH(QString, address);
    ReplyCollector c(m_http->get(QUrl(address)));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    // The error comes without data, so nothing a local file or data URL could give reaches the
    // caller.
    QVERIFY(c.data.isEmpty());
}

void TestHttp::errorTextHidesCredentials_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("ending");
    // A 5000-byte body cut after 100 bytes, the broken-transfer case. Its message ending varies,
    // so the empty ending in this row makes only the masked start count.
    LoopbackServer::Answer cut = LoopbackServer::Answer::text(200, QByteArray(5000, 'z'));
    cut.closeAfterBytes = 100;
    LoopbackServer::Answer stall;
    stall.stall = true;
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "gone") << QStringLiteral(" 404 Not Found");
    QTest::newRow("transfer broken") << cut << QString();
    // After the 0 status the reason phrase is empty, hence the two spaces before the note.
    QTest::newRow("timed out") << stall << QStringLiteral(" 0  (timed out)");
}

void TestHttp::errorTextHidesCredentials()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, ending);
    m_server->setRoute(QStringLiteral("/ws"), answer);
    // 200 ms, so the stalled row's attempts time out quickly; the other rows answer well within
    // that.
    m_http->setReadTimeout(200);
    const QUrl url = m_server->url(QStringLiteral("/ws?method=album.getinfo&api_key=SECRET1&client=SECRET2"));
    ReplyCollector c(m_http->get(url));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    const QString message = c.errors.first();
    QVERIFY2(!message.contains(QLatin1String("SECRET")), qPrintable(message));
    // The values of api_key and client are replaced by *** in the message, while method keeps its
    // value.
    QVERIFY2(message.startsWith(
                 m_server->url(QStringLiteral("/ws?method=album.getinfo&api_key=***&client=***")).toString()),
             qPrintable(message));
    QVERIFY2(message.endsWith(ending), qPrintable(message));
    // The service itself was sent the keys.
    QCOMPARE(m_server->requests().first().queryItem(QStringLiteral("api_key")), QStringLiteral("SECRET1"));
}

void TestHttp::serverErrorRetries_data()
{
    // failures is how many error answers come before the 200; requests is the count the server
    // must see. The rows allow at most five requests: four failures still succeed on the fifth,
    // and five or more, up to the row of 100, end in an error after five.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("requests");
    QTest::newRow("get, one 503") << 2 << 503 << 1 << true << 2;
    QTest::newRow("get, four 500") << 2 << 500 << 4 << true << 5;
    QTest::newRow("get, five 500") << 2 << 500 << 5 << false << 5;
    QTest::newRow("post, four 502") << 4 << 502 << 4 << true << 5;
    QTest::newRow("post, five 502") << 4 << 502 << 5 << false << 5;
    QTest::newRow("head, five 500") << 1 << 500 << 5 << false << 5;
    QTest::newRow("get, always 500") << 2 << 500 << 100 << false << 5;
}

void TestHttp::serverErrorRetries()
{
    QFETCH(int, operation);
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(bool, succeeds);
    QFETCH(int, requests);
    m_server->setFailingRoute(QStringLiteral("/s"), failures, status,
                              LoopbackServer::Answer::text(200, "fine"));

    ReplyCollector c(send(m_server->url(QStringLiteral("/s")), operation, QByteArray("b=1")));
    QVERIFY(waitFinished(c));
    if (succeeds) {
        QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
        QCOMPARE(c.data.first(), QByteArray("fine"));
    } else {
        QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        QCOMPARE(c.statusCode, status);
        // The message starts with the URL and the status of the last answer, which is the 5xx the
        // server kept sending.
        QVERIFY(c.errors.first().startsWith(m_server->url(QStringLiteral("/s")).toString() +
                                            QLatin1Char(' ') + QString::number(status) + QLatin1Char(' ')));
    }
    QCOMPARE(m_server->requestCount(QStringLiteral("/s")), requests);
    for (const LoopbackServer::Request &request : m_server->requests()) {
        if (operation == 4) {
            QCOMPARE(request.body, QByteArray("b=1")); // each retry sends the body again
        }
    }
}

void TestHttp::retryDelaysDouble()
{
    // With a 100 ms base and three 503s, the waits before the second, third and fourth requests
    // are at least 100, 200 and 400 ms: each retry doubles the delay before it.
    m_http->setRetryDelay(100);
    m_server->setFailingRoute(QStringLiteral("/s"), 3, 503, LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/s"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.size(), 1);
    const QList<LoopbackServer::Request> log = m_server->requests();
    QCOMPARE(log.size(), 4);
    QVERIFY(log.at(1).arrivalMs - log.at(0).arrivalMs >= 100);
    QVERIFY(log.at(2).arrivalMs - log.at(1).arrivalMs >= 200);
    QVERIFY(log.at(3).arrivalMs - log.at(2).arrivalMs >= 400);
}

void TestHttp::retryAfterIsHonouredWithinBound()
{
    m_http->setRetryDelay(10);
    // A bound of 2000 ms takes the header's 1 s, so that second replaces the plain back-off as the
    // wait before the retry.
    m_http->setMaxRetryAfter(2000);
    m_server->setRoute(QStringLiteral("/s"),
                       QList<LoopbackServer::Answer>{
                           LoopbackServer::Answer::text(503, "busy").withHeader("Retry-After", "1"),
                           LoopbackServer::Answer::text(200, "ok")});
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/s"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.size(), 1);
    const QList<LoopbackServer::Request> log = m_server->requests();
    QCOMPARE(log.size(), 2);
    const qint64 gap = log.at(1).arrivalMs - log.at(0).arrivalMs;
    // The server's second, not the plain back-off of 10 ms.
    QVERIFY2(gap >= 1000, qPrintable(QString::number(gap)));
}

void TestHttp::retryAfterBeyondBound_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("why");
    // Every row of this kind ends after its first request. The 5 s in the message is the bound of
    // the test's own Http, which sets none.
    const QString beyond = QStringLiteral("(the service asks to be left alone for longer than 5 s)");
    QTest::newRow("get, year 9999") << 2 << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << 1 << beyond;
    QTest::newRow("post, year 9999") << 4 << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << 1 << beyond;
    QTest::newRow("get, 3000 s") << 2 << QByteArray("3000") << 1 << beyond;
    // Twenty digits overflow 64 bits; retryAfterParsing shows they read as the largest qint64,
    // beyond any bound.
    QTest::newRow("post, huge number") << 4 << QByteArray("99999999999999999999") << 1 << beyond;
    // Unreadable: the plain back-off, as without the header.
    QTest::newRow("unparseable") << 2 << QByteArray("later, maybe") << Http::kMaxAttempts << QString();
    // 0 is within the bound, so the 503 is retried as usual until the attempts run out.
    QTest::newRow("within bound") << 4 << QByteArray("0") << Http::kMaxAttempts << QString();
}

// A service that asks for more than the client waits is not asked again at once either: the
// exchange ends with the reason, so that the run goes on instead of waiting on it.
void TestHttp::retryAfterBeyondBound()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, attempts);
    QFETCH(QString, why);
    // A new Http with its default bound, not m_http, so the test depends on the default and not on
    // anything init() set.
    Http http;
    http.setRetryDelay(10);
    m_server->setRoute(QStringLiteral("/s"),
                       LoopbackServer::Answer::text(503, "busy").withHeader("Retry-After", retryAfter));
    ReplyCollector c(operation == 4 ? http.post(m_server->url(QStringLiteral("/s")), "b=1")
                                    : http.get(m_server->url(QStringLiteral("/s"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().contains(QStringLiteral(" 503 Service Unavailable")),
             qPrintable(c.errors.first()));
    QVERIFY2(c.errors.first().endsWith(why), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 503);
    // Exactly one request for values beyond the bound; an unreadable or in-bound value gets the
    // full kMaxAttempts.
    QCOMPARE(m_server->requestCount(QStringLiteral("/s")), attempts);
}

void TestHttp::retryAfterParsing_data()
{
    // A fixed time as now, so date values give exact differences. A date 30 s after it gives 30000
    // ms, and a date already past gives 0.
    const QDateTime now = QDateTime(QDate(2015, 10, 21), QTime(7, 28, 0), Qt::UTC);
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("seconds") << QByteArray("120") << now << qint64(120000);
    // Spaces around the number are allowed. -1 stands for a value that cannot be read at all, such
    // as a negative number or a word.
    QTest::newRow("zero") << QByteArray(" 0 ") << now << qint64(0);
    QTest::newRow("date") << QByteArray("Wed, 21 Oct 2015 07:28:30 GMT") << now << qint64(30000);
    QTest::newRow("date passed") << QByteArray("Wed, 21 Oct 2015 07:00:00 GMT") << now << qint64(0);
    QTest::newRow("negative") << QByteArray("-5") << now << qint64(-1);
    QTest::newRow("garbage") << QByteArray("soon") << now << qint64(-1);
    // A number too large for a qint64 does not fail: it reads as the largest qint64, which any
    // bound then refuses.
    QTest::newRow("too many digits") << QByteArray("99999999999999999999") << now
                                     << std::numeric_limits<qint64>::max();
}

void TestHttp::retryAfterParsing()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, now);
    QFETCH(qint64, expected);
    QCOMPARE(NetworkHttpReply::retryAfterMilliseconds(value, now), expected);
}

void TestHttp::timeoutOnStall_data()
{
    QTest::addColumn<int>("operation");
    // headersFirst stalls after sending the head and zero body bytes; otherwise the server stays
    // silent from the start.
    QTest::addColumn<bool>("headersFirst");
    QTest::newRow("get, no answer") << 2 << false;
    QTest::newRow("post, no answer") << 4 << false;
    QTest::newRow("head, no answer") << 1 << false;
    QTest::newRow("get, headers then silence") << 2 << true;
}

void TestHttp::timeoutOnStall()
{
    QFETCH(int, operation);
    QFETCH(bool, headersFirst);
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, "never comes");
    if (headersFirst) {
        answer.stallAfterBytes = 0;
    } else {
        answer.stall = true;
    }
    m_server->setRoute(QStringLiteral("/stall"), answer);
    // 200 ms per attempt, so every attempt fits well inside kWait.
    m_http->setReadTimeout(200);

    QObject *reply = send(m_server->url(QStringLiteral("/stall")), operation, QByteArray("b"));
    // The first attempt starts inside the call; the spy sees the re-sends.
    QSignalSpy resent(reply, SIGNAL(attemptStarted()));
    QVERIFY(resent.isValid());
    ReplyCollector c(reply);
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    QVERIFY2(c.errors.first().endsWith(QStringLiteral("(timed out)")), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 0);
    // The status and body of a timed-out attempt are not passed on.
    QVERIFY(c.body.isEmpty());
    // GET and HEAD give up after as many attempts as POST. Counted where they are made: on a
    // loaded machine a 200 ms attempt can time out before its request has reached the server.
    QCOMPARE(resent.count() + 1, Http::kMaxAttempts);
    const int seen = m_server->requestCount(QStringLiteral("/stall"));
    QVERIFY2(seen >= 1 && seen <= Http::kMaxAttempts, qPrintable(QString::number(seen)));
}

void TestHttp::stallMidBody()
{
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, QByteArray(1000, 'a'));
    // Sends 100 of 1000 body bytes and then goes silent; the route's second answer is whole.
    answer.stallAfterBytes = 100;
    m_server->setRoute(QStringLiteral("/half"),
                       QList<LoopbackServer::Answer>{answer, LoopbackServer::Answer::text(200, "whole")});
    // A second of silence ends the first attempt, and the retry receives the whole answer.
    m_http->setReadTimeout(1000);
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/half"))));
    QVERIFY(waitFinished(c));
    // The silent transfer is given up and tried again, instead of waiting forever.
    QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(c.data.first(), QByteArray("whole"));
    // Two requests: the stalled one and its retry. The 100 bytes of the first are never delivered,
    // since only "whole" arrives.
    QCOMPARE(m_server->requestCount(), 2);
}

void TestHttp::slowBodyNotCut()
{
    QByteArray body;
    // 30 numbers, each right-aligned to 10 bytes, 300 bytes in all, so each 10-byte chunk sent
    // below is exactly one number.
    for (int i = 0; i < 30; ++i) {
        body += QByteArray::number(i).rightJustified(10, '.');
    }
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, body);
    // The margins leave room for a loaded machine's scheduling delays.
    answer.headerDelayMs = 600; // the first byte comes late, but within the time-out
    answer.chunkSize = 10;
    answer.chunkIntervalMs = 150; // four and a half seconds in all, three times the time-out
    m_server->setRoute(QStringLiteral("/slow"), answer);
    // The 1500 ms counts silence, not the whole transfer: the longest pause here is the 600 ms
    // head delay, so the body is never cut.
    m_http->setReadTimeout(1500);

    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(c.data.first(), body);
    QCOMPARE(m_server->requestCount(), 1);
}

void TestHttp::slowerThanTheFloor_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QList<LoopbackServer::Answer>>("answers");
    QTest::addColumn<QByteArray>("expected"); // empty: the exchange fails
    // requests: three when every attempt trickles, because of setMaxAttempts(3) below; two when
    // the second answer is whole; one when the body is steady.
    QTest::addColumn<int>("requests");
    // A byte every 50 ms is 20 bytes a second, far below the floor of 1 KiB a second; the steady
    // body brings 80 KiB a second, far above it.
    LoopbackServer::Answer trickle = LoopbackServer::Answer::text(200, QByteArray(4000, 't'));
    trickle.chunkSize = 1;
    trickle.chunkIntervalMs = 50;
    // The same trickle under a 503: an error page that is slower than the floor also fails its
    // attempt, and the reason given is the stall, not the status.
    LoopbackServer::Answer tricklingError = LoopbackServer::Answer::text(503, QByteArray(4000, 'e'));
    tricklingError.chunkSize = 1;
    tricklingError.chunkIntervalMs = 50;
    const QByteArray steadyBody = QByteArray(64 * 1024, 's');
    LoopbackServer::Answer steady = LoopbackServer::Answer::text(200, steadyBody);
    // 4096 bytes every 50 ms, sixteen chunks for the 64 KiB body.
    steady.chunkSize = 4096;
    steady.chunkIntervalMs = 50;
    const LoopbackServer::Answer whole = LoopbackServer::Answer::text(200, "whole");
    for (const int operation : {2, 4}) {
        const char *method = operation == 2 ? "get" : "post";
        QTest::addRow("%s, trickles", method)
            << operation << QList<LoopbackServer::Answer>{trickle} << QByteArray() << 3;
        QTest::addRow("%s, 503 trickles", method)
            << operation << QList<LoopbackServer::Answer>{tricklingError} << QByteArray() << 3;
        QTest::addRow("%s, trickles, then answers", method)
            << operation << QList<LoopbackServer::Answer>{trickle, whole} << QByteArray("whole") << 2;
        QTest::addRow("%s, steady", method)
            << operation << QList<LoopbackServer::Answer>{steady} << steadyBody << 1;
    }
}

// A body that keeps coming, but slower than the floor, fails its attempt; an exchange whose every
// attempt did so was never answered.
void TestHttp::slowerThanTheFloor()
{
    QFETCH(int, operation);
    QFETCH(QList<LoopbackServer::Answer>, answers);
    QFETCH(QByteArray, expected);
    QFETCH(int, requests);
    m_server->setRoute(QStringLiteral("/slow"), answers);
    // The floor, the window and the attempt limit are all set on m_http before the request is
    // sent, so the request runs under them.
    m_http->setStallWindow(300);
    m_http->setMinBodyRate(1024);
    m_http->setMaxAttempts(3);

    ReplyCollector c(send(m_server->url(QStringLiteral("/slow")), operation, QByteArray("b=1")));
    QVERIFY(waitFinished(c));
    if (expected.isEmpty()) {
        QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        QVERIFY2(c.errors.first().contains(QLatin1String("(stalled:")), qPrintable(c.errors.first()));
        QVERIFY(c.body.isEmpty());
        QVERIFY(c.unanswered);
    } else {
        QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
        QCOMPARE(c.data.first(), expected);
        QVERIFY(!c.unanswered);
    }
    QCOMPARE(m_server->requestCount(QStringLiteral("/slow")), requests);
}

void TestHttp::truncatedTransferIsErrorOnly()
{
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(200, QByteArray(5000, 'z'));
    // Announces 5000 bytes but closes after 1000.
    answer.closeAfterBytes = 1000;
    m_server->setRoute(QStringLiteral("/cut"), answer);

    const QUrl url = m_server->url(QStringLiteral("/cut"));
    ReplyCollector c(m_http->get(url));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    // The message keeps the head's 200 OK, while statusCode reads 0, so a caller reading the
    // status does not see a success.
    QVERIFY(c.errors.first().startsWith(url.toString() + QStringLiteral(" 200 OK (transfer broken")));
    // Nothing that a cache could store.
    QVERIFY(c.data.isEmpty());
    QVERIFY(c.body.isEmpty());
    QCOMPARE(c.statusCode, 0);
    // A cut transfer is not retried.
    QCOMPARE(m_server->requestCount(), 1);
}

void TestHttp::redirectChain()
{
    // Each hop uses a different form of Location: an absolute path with a query; c/d relative to
    // /b, which resolves to /c/d; ../e, a step back from /c/d to /e; and a full URL. The statuses
    // 301, 302, 307 and 308 are all followed for a GET.
    m_server->setRoute(QStringLiteral("/a"), LoopbackServer::Answer::redirect(301, "/b?x=1"));
    m_server->setRoute(QStringLiteral("/b"), LoopbackServer::Answer::redirect(302, "c/d"));
    m_server->setRoute(QStringLiteral("/c/d"), LoopbackServer::Answer::redirect(307, "../e"));
    m_server->setRoute(QStringLiteral("/e"), LoopbackServer::Answer::redirect(
                                                 308, m_server->url(QStringLiteral("/final")).toEncoded()));
    m_server->setRoute(QStringLiteral("/final"), LoopbackServer::Answer::text(200, "here"));

    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/a"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
    QCOMPARE(c.data.first(), QByteArray("here"));
    // c.url is the URL of the final answer, not the one asked for.
    QCOMPARE(c.url, m_server->url(QStringLiteral("/final")));
    QCOMPARE(c.statusCode, 200);
    QStringList paths;
    for (const LoopbackServer::Request &request : m_server->requests()) {
        paths << QString::fromLatin1(request.target);
    }
    QCOMPARE(paths, (QStringList{"/a", "/b?x=1", "/c/d", "/e", "/final"}));
}

void TestHttp::redirectLimit_data()
{
    // hops redirects lead from /0 up to /hops, then a 200. Five are followed and six are not. In
    // the loop row, /0 points to itself and stops at the same limit.
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("five redirects") << 5 << true;
    QTest::newRow("six redirects") << 6 << false;
    QTest::newRow("loop") << -1 << false;
}

void TestHttp::redirectLimit()
{
    QFETCH(int, hops);
    QFETCH(bool, succeeds);
    if (hops < 0) {
        m_server->setRoute(QStringLiteral("/0"), LoopbackServer::Answer::redirect(302, "/0"));
    } else {
        for (int i = 0; i < hops; ++i) {
            m_server->setRoute(QStringLiteral("/%1").arg(i),
                               LoopbackServer::Answer::redirect(302, "/" + QByteArray::number(i + 1)));
        }
        m_server->setRoute(QStringLiteral("/%1").arg(hops), LoopbackServer::Answer::text(200, "end"));
    }

    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/0"))));
    QVERIFY(waitFinished(c));
    if (succeeds) {
        QCOMPARE(c.order, (QStringList{QStringLiteral("data"), QStringLiteral("finished")}));
        QCOMPARE(m_server->requestCount(), hops + 1);
    } else {
        QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        QVERIFY(c.errors.first().endsWith(QStringLiteral("(too many redirects)")));
        // The first request plus one per redirect followed; the redirect over the limit is refused
        // without being requested.
        QCOMPARE(m_server->requestCount(), Http::kMaxRedirects + 1);
    }
}

void TestHttp::redirectTargets_data()
{
    QTest::addColumn<QUrl>("from");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QUrl>("expected");
    QTest::addColumn<QString>("why");
    const QUrl https(QStringLiteral("https://example.org/a/b?q=1"));
    const QUrl http(QStringLiteral("http://example.org/a/b"));
    // Going from https to http is refused, whatever the case of the scheme in the Location.
    QTest::newRow("https to http") << https << QByteArray("http://example.org/c") << QUrl()
                                   << QStringLiteral("redirect from https to http refused");
    QTest::newRow("https to HTTP") << https << QByteArray("HTTP://example.org/c") << QUrl()
                                   << QStringLiteral("redirect from https to http refused");
    // Moving up to https, or from https to another https host, is allowed.
    QTest::newRow("http to https") << http << QByteArray("https://example.org/c")
                                   << QUrl(QStringLiteral("https://example.org/c")) << QString();
    QTest::newRow("https to https") << https << QByteArray("https://other.example/x")
                                    << QUrl(QStringLiteral("https://other.example/x")) << QString();
    QTest::newRow("absolute path") << https << QByteArray("/c?d=2")
                                   << QUrl(QStringLiteral("https://example.org/c?d=2")) << QString();
    QTest::newRow("relative path") << https << QByteArray("c")
                                   << QUrl(QStringLiteral("https://example.org/a/c")) << QString();
    // A target starting with // takes the scheme of the URL it came from.
    QTest::newRow("scheme-relative") << https << QByteArray("//cdn.example/i")
                                     << QUrl(QStringLiteral("https://cdn.example/i")) << QString();
    QTest::newRow("ftp") << http << QByteArray("ftp://example.org/f") << QUrl()
                         << QStringLiteral("redirect to an unsupported scheme");
    QTest::newRow("file") << http << QByteArray("file:///etc/passwd") << QUrl()
                          << QStringLiteral("redirect to an unsupported scheme");
    // A target of only spaces counts as no target.
    QTest::newRow("empty") << http << QByteArray("  ") << QUrl() << QStringLiteral("no redirect target");
}

void TestHttp::redirectTargets()
{
    QFETCH(QUrl, from);
    QFETCH(QByteArray, location);
    QFETCH(QUrl, expected);
    QFETCH(QString, why);
    QString reason;
    // The reason is filled only when the target is refused, and then an empty QUrl comes back.
    QCOMPARE(NetworkHttpReply::redirectTarget(from, location, &reason), expected);
    QCOMPARE(reason, why);
}

void TestHttp::sameOrigin_data()
{
    QTest::addColumn<QUrl>("a");
    QTest::addColumn<QUrl>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("same") << QUrl("http://h/x") << QUrl("http://h/y?z") << true;
    // An origin is scheme, host and port. A port equal to the scheme's default matches no port at
    // all, and the case of the host does not matter.
    QTest::newRow("default port") << QUrl("http://h/x") << QUrl("http://h:80/y") << true;
    QTest::newRow("host case") << QUrl("http://H/x") << QUrl("http://h/y") << true;
    QTest::newRow("port") << QUrl("http://h:8080/") << QUrl("http://h:8081/") << false;
    QTest::newRow("host") << QUrl("http://h/") << QUrl("http://g/") << false;
    QTest::newRow("scheme") << QUrl("http://h/") << QUrl("https://h/") << false;
}

void TestHttp::sameOrigin()
{
    QFETCH(QUrl, a);
    QFETCH(QUrl, b);
    QFETCH(bool, same);
    QCOMPARE(NetworkHttpReply::sameOrigin(a, b), same);
}

void TestHttp::crossOriginRedirectDropsAuthorization()
{
    // A second server, a different origin from m_server, so the redirect crosses origins.
    LoopbackServer other;
    other.setRoute(QStringLiteral("/land"), LoopbackServer::Answer::text(200, "landed"));
    m_server->setRoute(QStringLiteral("/go"),
                       LoopbackServer::Answer::redirect(302, other.url(QStringLiteral("/land")).toEncoded()));
    // Names are given in mixed case, and they are matched without regard to case. Authorization,
    // Proxy-Authorization and Cookie are dropped on the cross-origin hop without any marking,
    // X-Api-Key is dropped because it was added as a credential, and X-Kept passes.
    m_http->addRequestHeader("Authorization", "Discogs key=k, secret=s");
    m_http->addRequestHeader("proxy-authorization", "Basic cA==");
    m_http->addRequestHeader("COOKIE", "session=s");
    m_http->addCredentialHeader("X-Api-Key", "key");
    m_http->addRequestHeader("X-Kept", "yes");

    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/go"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.value(0), QByteArray("landed"));
    // The first server, the one the client first asked, receives every header.
    const LoopbackServer::Request asked = m_server->requests().first();
    QCOMPARE(asked.header("Authorization"), QByteArray("Discogs key=k, secret=s"));
    QCOMPARE(asked.header("Cookie"), QByteArray("session=s"));
    QCOMPARE(asked.header("X-Api-Key"), QByteArray("key"));
    QCOMPARE(other.requestCount(), 1);
    const LoopbackServer::Request landed = other.requests().first();
    for (const char *name : {"Authorization", "Proxy-Authorization", "Cookie", "X-Api-Key"}) {
        QVERIFY2(!landed.hasHeader(name), name);
    }
    QCOMPARE(landed.header("X-Kept"), QByteArray("yes"));

    // Marked on the request itself.
    HttpRequest own;
    own.url = m_server->url(QStringLiteral("/go"));
    own.headers.insert("x-token", "t");
    own.headers.insert("X-Kept", "yes");
    // Marked in a different case from the one used when the header was inserted, and the header is
    // still dropped.
    own.credentialHeaders.append("X-Token");
    ReplyCollector d(m_http->request(own));
    QVERIFY(waitFinished(d));
    QCOMPARE(d.data.value(0), QByteArray("landed"));
    QCOMPARE(other.requestCount(), 2);
    QVERIFY(!other.requests().at(1).hasHeader("X-Token"));
    QCOMPARE(other.requests().at(1).header("X-Kept"), QByteArray("yes"));
    // The client's own set is untouched.
    QVERIFY(m_http->requestHeaders().contains("Authorization"));
}

void TestHttp::sameOriginRedirectKeepsAuthorization()
{
    m_server->setRoute(QStringLiteral("/go"), LoopbackServer::Answer::redirect(302, "/land"));
    m_server->setRoute(QStringLiteral("/land"), LoopbackServer::Answer::text(200, "landed"));
    HttpRequest request;
    request.url = m_server->url(QStringLiteral("/go"));
    request.headers.insert("Authorization", "token");
    ReplyCollector c(m_http->request(request));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.value(0), QByteArray("landed"));
    // Same origin, so the request's own Authorization is sent again with the redirected request.
    QCOMPARE(m_server->requests().value(1).header("Authorization"), QByteArray("token"));
}

void TestHttp::crossOriginRedirectOfPost_data()
{
    // 302 and 303 turn the POST into a GET without a body, so the form never reaches the other
    // origin. 307 and 308 would send the body again, and across origins they are refused instead.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    QTest::newRow("302") << 302 << true;
    QTest::newRow("303") << 303 << true;
    QTest::newRow("307") << 307 << false;
    QTest::newRow("308") << 308 << false;
}

void TestHttp::crossOriginRedirectOfPost()
{
    QFETCH(int, status);
    QFETCH(bool, followed);
    LoopbackServer other;
    other.setRoute(QStringLiteral("/land"), LoopbackServer::Answer::text(200, "landed"));
    m_server->setRoute(QStringLiteral("/form"), LoopbackServer::Answer::redirect(
                                                    status, other.url(QStringLiteral("/land")).toEncoded()));

    QMap<QString, QString> form;
    form.insert(QStringLiteral("client"), QStringLiteral("secret"));
    ReplyCollector c(m_http->post(m_server->url(QStringLiteral("/form")), form));
    QVERIFY(waitFinished(c));
    // The form encoding ends each pair with &, hence the trailing one.
    QCOMPARE(m_server->requests().first().body, QByteArray("client=secret&"));
    if (followed) {
        QCOMPARE(c.data.value(0), QByteArray("landed"));
        QCOMPARE(other.requestCount(), 1);
        const LoopbackServer::Request landed = other.requests().first();
        QCOMPARE(landed.method, QByteArray("GET"));
        QVERIFY(landed.body.isEmpty());
        QVERIFY(!landed.hasHeader("Content-Type"));
    } else {
        QCOMPARE(c.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
        QCOMPARE(other.requestCount(), 0);
    }
}

void TestHttp::sameOriginRedirectOfPostKeepsBody()
{
    m_server->setRoute(QStringLiteral("/form"), LoopbackServer::Answer::redirect(307, "/moved"));
    m_server->setRoute(QStringLiteral("/moved"), LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector c(
        m_http->post(m_server->url(QStringLiteral("/form")), QByteArray("{}"), "application/json"));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.value(0), QByteArray("ok"));
    // 307 on the same origin repeats the method, body and content type.
    const LoopbackServer::Request moved = m_server->requests().value(1);
    QCOMPARE(moved.method, QByteArray("POST"));
    QCOMPARE(moved.body, QByteArray("{}"));
    QCOMPARE(moved.header("Content-Type"), QByteArray("application/json"));
}

void TestHttp::seeOtherContinuesAsGet()
{
    m_server->setRoute(QStringLiteral("/form"), LoopbackServer::Answer::redirect(303, "/result"));
    m_server->setRoute(QStringLiteral("/result"), LoopbackServer::Answer::text(200, "ok"));
    ReplyCollector c(
        m_http->post(m_server->url(QStringLiteral("/form")), QByteArray("{}"), "application/json"));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.value(0), QByteArray("ok"));
    QCOMPARE(m_server->requestCount(), 2);
    const LoopbackServer::Request result = m_server->requests().value(1);
    // 303 turns even a same-origin POST into a GET without a body or content type.
    QCOMPARE(result.method, QByteArray("GET"));
    QVERIFY(result.body.isEmpty());
    QVERIFY(!result.hasHeader("Content-Type"));
}

void TestHttp::decodedBodies_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QByteArray>("expected");
    // 3000 bytes of repeated text, which gzip shrinks well.
    const QByteArray text = QByteArray("<metadata>").repeated(300);
    QTest::newRow("gzip") << LoopbackServer::Answer::gzip(200, text) << text;
    LoopbackServer::Answer twoMembers = LoopbackServer::Answer::gzip(200, "first ");
    // A second gzip member appended after the first: both are decoded and joined.
    twoMembers.body += LoopbackServer::Answer::gzipped("second");
    QTest::newRow("two gzip members") << twoMembers << QByteArray("first second");
    QTest::newRow("identity") << LoopbackServer::Answer::text(200, text).withHeader("Content-Encoding",
                                                                                    "identity")
                              << text;
    // The body is written in chunked framing by hand: 5 and 6 are the sizes of "hello" and "
    // world" with its space.
    LoopbackServer::Answer chunked =
        LoopbackServer::Answer::text(200, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    chunked.chunked = true;
    QTest::newRow("chunked") << chunked << QByteArray("hello world");
}

void TestHttp::decodedBodies()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QByteArray, expected);
    m_server->setRoute(QStringLiteral("/z"), answer);
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/z"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.data.value(0), expected);
    // The client asks for gzip, and nothing else.
    QCOMPARE(m_server->requests().first().header("Accept-Encoding"), QByteArray("gzip"));
}

void TestHttp::brokenBodiesAreErrors_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("why");
    QByteArray text;
    // A comma-separated list of 400 numbers. The check below requires its gzipped form to be over
    // 96 bytes, so half of it is still a stream worth cutting.
    for (int i = 0; i < 400; ++i) {
        text += QByteArray::number(i * 7919 % 10007) + ',';
    }
    const QByteArray packed = LoopbackServer::Answer::gzipped(text);
    QVERIFY(packed.size() > 96);

    LoopbackServer::Answer cutConnection = LoopbackServer::Answer::gzip(200, text);
    // The connection closes halfway through the gzip bytes. Where the cut is noticed can vary, so
    // this row checks only for the single error.
    cutConnection.closeAfterBytes = packed.size() / 2;
    QTest::newRow("gzip cut with the connection") << cutConnection << QString();
    LoopbackServer::Answer cutStream = LoopbackServer::Answer::gzip(200, text);
    // Here the body itself is half a stream and its framing is whole, so it is the decoder that
    // finds the early end.
    cutStream.body = packed.left(packed.size() / 2);
    QTest::newRow("gzip stream cut short") << cutStream << QStringLiteral("compressed body cut short");
    LoopbackServer::Answer garbage = LoopbackServer::Answer::text(200, "not gzip at all");
    garbage.withHeader("Content-Encoding", "gzip");
    QTest::newRow("not gzip") << garbage << QStringLiteral("malformed compressed body");
    LoopbackServer::Answer unknown =
        LoopbackServer::Answer::text(200, "abc").withHeader("Content-Encoding", "br");
    QTest::newRow("unknown encoding") << unknown << QStringLiteral("unsupported content encoding br");
    // A size that is not hex, and one of sixteen F digits, too large for a signed 64-bit size.
    for (const char *size : {"ZZZZ", "FFFFFFFFFFFFFFFF"}) {
        LoopbackServer::Answer chunked =
            LoopbackServer::Answer::text(200, QByteArray(size) + "\r\nabc\r\n0\r\n\r\n");
        chunked.chunked = true;
        QTest::newRow(qPrintable(QStringLiteral("chunk size %1").arg(size)))
            << chunked << QStringLiteral("malformed chunked body");
    }
}

void TestHttp::brokenBodiesAreErrors()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, why);
    m_server->setRoute(QStringLiteral("/z"), answer);
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/z"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    if (!why.isEmpty()) {
        // The reason is the bracketed part that ends the message.
        QVERIFY2(c.errors.first().endsWith(why + QStringLiteral(")")),
                 qPrintable(c.errors.first()));
    }
    QVERIFY(c.statusCode < 200 || c.statusCode > 299);
}

void TestHttp::bodyBound_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<bool>("ok");
    // The bound is 4096: 4096 bytes pass and 4097 fail. For gzip rows the bound applies to the
    // decoded size, so a few hundred coded bytes that inflate to 8 MiB fail.
    QTest::newRow("at the bound") << LoopbackServer::Answer::text(200, QByteArray(4096, 'a')) << true;
    QTest::newRow("one past the bound") << LoopbackServer::Answer::text(200, QByteArray(4097, 'a')) << false;
    QTest::newRow("gzip within") << LoopbackServer::Answer::gzip(200, QByteArray(4096, '\0')) << true;
    // A few hundred bytes that inflate to megabytes.
    QTest::newRow("gzip bomb") << LoopbackServer::Answer::gzip(200, QByteArray(8 * 1024 * 1024, '\0'))
                               << false;
    // The body is repeated without end. In the chunked row, each repeat is one 1024-byte chunk,
    // 400 in hexadecimal.
    LoopbackServer::Answer endless = LoopbackServer::Answer::text(200, QByteArray(1024, 'e'));
    endless.endless = true;
    QTest::newRow("endless") << endless << false;
    LoopbackServer::Answer endlessChunked =
        LoopbackServer::Answer::text(200, "400\r\n" + QByteArray(1024, 'e') + "\r\n");
    endlessChunked.chunked = true;
    endlessChunked.endless = true;
    QTest::newRow("endless chunked") << endlessChunked << false;
}

void TestHttp::bodyBound()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(bool, ok);
    m_http->setMaxBodySize(4096);
    m_server->setRoute(QStringLiteral("/big"), answer);
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/big"))));
    QVERIFY(waitFinished(c));
    if (ok) {
        QCOMPARE(c.errors, QStringList());
        QCOMPARE(c.data.value(0).size(), 4096);
    } else {
        QCOMPARE(c.data, QList<QByteArray>());
        QCOMPARE(c.errors.size(), 1);
        QVERIFY2(c.errors.first().endsWith(QStringLiteral("(body larger than 4096 bytes)")),
                 qPrintable(c.errors.first()));
        // Not tried again: the next answer would be as big.
        QCOMPARE(m_server->requestCount(), 1);
    }
}

void TestHttp::defaultBounds()
{
    Http http;
    // A 64 MiB body bound and 180000 ms, three minutes, for a whole exchange.
    QCOMPARE(http.maxBodySize(), qint64(64 * 1024 * 1024));
    QCOMPARE(http.deadline(), 180000);
    QCOMPARE(http.maxAttempts(), Http::kMaxAttempts);
    // A few seconds: a server may not hold a lookup longer than that.
}

void TestHttp::endlessBodyAtTheDefaultBound_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    LoopbackServer::Answer chunked =
        LoopbackServer::Answer::text(200, "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n");
    chunked.chunked = true;
    chunked.endless = true;
    QTest::newRow("chunked") << chunked;
    LoopbackServer::Answer plain = LoopbackServer::Answer::text(200, QByteArray(0x10000, 'e'));
    plain.endless = true;
    QTest::newRow("until the connection ends") << plain;
}

// As fast as loopback carries it: the bound must be met as the body arrives, not after Qt has
// buffered what the server managed to send meanwhile.
void TestHttp::endlessBodyAtTheDefaultBound()
{
    QFETCH(LoopbackServer::Answer, answer);
    // A default Http, so its 64 MiB bound applies: 67108864 bytes in the expected text.
    Http http;
    http.setReadTimeout(20000);
    m_server->setRoute(QStringLiteral("/endless"), answer);
    const QPointer<QObject> reply = http.get(m_server->url(QStringLiteral("/endless")));
    ReplyCollector c(reply);
    // 170 s is under the 180 s default deadline, so this test fails if the body bound is not what
    // ends the exchange first.
    QVERIFY(waitFinished(c, 170000));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().endsWith(QStringLiteral("(body larger than 67108864 bytes)")),
             qPrintable(c.errors.first()));
}

void TestHttp::endlessBodyWhileThreadIsBusy_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<LoopbackServer::Answer>("answer");
    LoopbackServer::Answer chunked =
        LoopbackServer::Answer::text(200, "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n");
    chunked.chunked = true;
    chunked.endless = true;
    LoopbackServer::Answer plain = LoopbackServer::Answer::text(200, QByteArray(0x10000, 'e'));
    plain.endless = true;
    QTest::newRow("get, chunked") << 2 << chunked;
    QTest::newRow("post, chunked") << 4 << chunked;
    QTest::newRow("post, no length") << 4 << plain;
}

// While the thread that reads the answer is busy, nothing may take the body in on its behalf: the
// server gets no further than what the system's socket buffers hold.
void TestHttp::endlessBodyWhileThreadIsBusy()
{
    QFETCH(int, operation);
    QFETCH(LoopbackServer::Answer, answer);
    // 1 MiB, which appears as 1048576 in the expected text.
    constexpr qint64 kBound = 1024 * 1024;
    m_http->setMaxBodySize(kBound);
    m_server->setRoute(QStringLiteral("/endless"), answer);
    ReplyCollector c(send(m_server->url(QStringLiteral("/endless")), operation, "b=1"));
    // Waits until the request has arrived, so the server is already sending when this thread stops
    // running events.
    QVERIFY(m_server->waitForRequests(1));
    // Busy, running no events, until the server can hand the system no more (what it has sent holds
    // still for a while), or it has sent more than the bound allows.
    const qint64 limit = kBound + 48 * 1024 * 1024;
    // The limit above is the bound plus 48 MiB of room for buffers; once the server has sent that
    // much, waiting longer would prove nothing.
    qint64 last = -1;
    // Sleeps in 100 ms steps and stops after ten steps in a row, one second, in which the server's
    // sent count did not move.
    for (int still = 0; still < 10;) {
        QThread::msleep(100);
        const qint64 now = m_server->bytesSent();
        if (now >= limit) {
            break;
        }
        still = now == last ? still + 1 : 0;
        last = now;
    }
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().endsWith(QStringLiteral("(body larger than 1048576 bytes)")),
             qPrintable(c.errors.first()));
    // The bound, Qt's read buffer and the sockets' buffers on both sides; far less than what
    // loopback carries while the server is let send.
    const qint64 sent = m_server->bytesSent();
    QVERIFY2(sent < limit, qPrintable(QString::number(sent)));
}

void TestHttp::hostileHeads_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("why");
    LoopbackServer::Answer interim = LoopbackServer::Answer::text(200, "ok");
    // With -1 the interim heads never end; 3 sends three before the 200, and that is accepted.
    interim.interimAnswers = -1;
    LoopbackServer::Answer lines = LoopbackServer::Answer::text(200, "ok");
    lines.endlessHead = true;
    LoopbackServer::Answer long1 = LoopbackServer::Answer::text(200, "ok");
    // One header line of 100000 bytes.
    long1.headers.append({"X-Long", QByteArray(100000, 'l')});
    LoopbackServer::Answer many = LoopbackServer::Answer::text(200, "ok");
    // 200 short header lines; the row expects their number to be the reason.
    for (int i = 0; i < 200; ++i) {
        many.headers.append({"X-Many-" + QByteArray::number(i), "m"});
    }
    LoopbackServer::Answer fewInterim = LoopbackServer::Answer::text(200, "ok");
    fewInterim.interimAnswers = 3;
    QTest::newRow("post, endless 100 Continue")
        << 4 << interim << QStringLiteral("(too many interim answers)");
    QTest::newRow("post, endless header lines") << 4 << lines << QStringLiteral("(too many header lines)");
    QTest::newRow("post, a long header line") << 4 << long1 << QStringLiteral("(answer line too long)");
    QTest::newRow("post, 200 header lines") << 4 << many << QStringLiteral("(too many header lines)");
    QTest::newRow("post, three 100 Continue") << 4 << fewInterim << QString();
    QTest::newRow("get, three 100 Continue") << 2 << fewInterim << QString();
}

// A head that never ends (or is far larger than any service's) ends the exchange at once; it is
// not tried again, since the next answer would be the same.
void TestHttp::hostileHeads()
{
    QFETCH(int, operation);
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, why);
    m_server->setRoute(QStringLiteral("/h"), answer);
    ReplyCollector c(send(m_server->url(QStringLiteral("/h")), operation, "b=1"));
    QVERIFY(waitFinished(c));
    // Whether refused or accepted, the exchange takes one request: a refused head is not retried.
    QCOMPARE(m_server->requestCount(QStringLiteral("/h")), 1);
    if (why.isEmpty()) {
        QCOMPARE(c.errors, QStringList());
        QCOMPARE(c.data, QList<QByteArray>{"ok"});
        return;
    }
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().endsWith(why), qPrintable(c.errors.first()));
    // statusCode 0: no head was ever accepted.
    QCOMPARE(c.statusCode, 0);
}

void TestHttp::closedMidLine_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("why");
    using Answer = LoopbackServer::Answer;
    const QByteArray chunk = "1c\r\n" + QByteArray(28, 'c') + "\r\n";
    const QString closed = QStringLiteral("Connection closed");
    const QString bareCr = QStringLiteral("(malformed answer line)");
    // Name, answer, and what our reader says of it.
    const QList<std::tuple<const char *, Answer, QString>> shapes{
        {"inside the head", Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 28\r\nX-Cut"), closed},
        {"inside a chunk size line",
         Answer::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + "1"), closed},
        {"inside the status line", Answer::rawBytes("HTTP/1.1 200"), closed},
        {"after text with no line end", Answer::rawBytes("a body without head or line end"), closed},
        // Refused at the first bare CR, before the close.
        {"after CR-only line ends", Answer::rawBytes("HTTP/1.1 200 OK\rContent-Length: 5\r\rhello"), bareCr},
    };
    // Each shape is tried as a POST and as a GET, with the same expected reason.
    for (const auto &shape : shapes) {
        QTest::addRow("post, closed %s", std::get<0>(shape)) << 4 << std::get<1>(shape) << std::get<2>(shape);
        QTest::addRow("get, closed %s", std::get<0>(shape)) << 2 << std::get<1>(shape) << std::get<2>(shape);
    }
    // The same bare-CR answer, left open, fails for the same reason without waiting for the read
    // time-out.
    QTest::newRow("post, CR-only line ends, kept open")
        << 4 << Answer::rawBytes("HTTP/1.1 200 OK\rContent-Length: 5\r\rhello", false) << bareCr;
}

// An answer that ends before it is whole fails at once: waiting for the rest of a line the server
// will never send would only run into the time-out, and into as many attempts again.
void TestHttp::closedMidLine()
{
    QFETCH(int, operation);
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, why);
    m_server->setRoute(QStringLiteral("/cut"), answer);
    ReplyCollector c(send(m_server->url(QStringLiteral("/cut")), operation, "b=1"));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().contains(why), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 0);
    QVERIFY(c.body.isEmpty());
    // One request: a cut answer is not retried.
    QCOMPARE(m_server->requestCount(QStringLiteral("/cut")), 1);
}

void TestHttp::errorStatusWithEndlessBody_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("ending");
    // A 503 whose chunked body never ends. It is retried like any 503, up to kMaxAttempts
    // requests.
    LoopbackServer::Answer chunked =
        LoopbackServer::Answer::text(503, "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n");
    chunked.chunked = true;
    chunked.endless = true;
    // The same answer, but with Retry-After 3000, beyond the bound, so it ends after a single
    // request.
    LoopbackServer::Answer leaveAlone = chunked;
    leaveAlone.withHeader("Retry-After", "3000");
    // A 404 body that runs until the connection closes; a 404 is not retried.
    LoopbackServer::Answer untilClosed = LoopbackServer::Answer::text(404, QByteArray(0x10000, 'e'));
    untilClosed.endless = true;
    const QString unavailable = QStringLiteral(" 503 Service Unavailable");
    const QString beyond = QStringLiteral("(the service asks to be left alone for longer than 5 s)");
    QTest::newRow("get, 503, endless chunked") << 2 << chunked << Http::kMaxAttempts << unavailable;
    QTest::newRow("post, 503, endless chunked") << 4 << chunked << Http::kMaxAttempts << unavailable;
    QTest::newRow("get, 503, endless, Retry-After 3000") << 2 << leaveAlone << 1 << beyond;
    QTest::newRow("post, 503, endless, Retry-After 3000") << 4 << leaveAlone << 1 << beyond;
    QTest::newRow("get, 404, endless until closed")
        << 2 << untilClosed << 1 << QStringLiteral(" 404 Not Found");
    QTest::newRow("post, 404, endless until closed")
        << 4 << untilClosed << 1 << QStringLiteral(" 404 Not Found");
}

// Nobody reads an error page: a little of it is taken, and the status is acted on then, as if the
// page had ended, rather than when the deadline cuts the exchange.
void TestHttp::errorStatusWithEndlessBody()
{
    QFETCH(int, operation);
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(int, requests);
    QFETCH(QString, ending);
    // 30 s is well past what the rows need, so the status, not the deadline, ends each exchange
    // within the 60 s wait.
    m_http->setDeadline(30000);
    m_server->setRoute(QStringLiteral("/down"), answer);
    ReplyCollector c(send(m_server->url(QStringLiteral("/down")), operation, "b=1"));
    QVERIFY(waitFinished(c, 60000));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().endsWith(ending), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, answer.status);
    QCOMPARE(m_server->requestCount(QStringLiteral("/down")), requests);
}

void TestHttp::refusedFraming_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("why");
    const QByteArray body28(28, 'b');
    const QByteArray gzipped = LoopbackServer::Answer::gzipped(body28);
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QString coding = QStringLiteral("unsupported transfer coding");
    const QString length = QStringLiteral("invalid Content-Length");
    const QString both = QStringLiteral("both Content-Length and Transfer-Encoding");
    // Name, answer, and the reason; a fourth, when given, is what the reader itself says before the
    // client's own check of the head would.
    const QList<std::tuple<const char *, QByteArray, QString, QString>> shapes{
        // Not decoded by anyone, so the caller would get (and a cache keep) the coded bytes.
        {"transfer coding gzip", ok + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipped,
         coding, QString()},
        {"transfer codings gzip, chunked",
         ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + QByteArray::number(gzipped.size(), 16) + "\r\n" +
             gzipped + "\r\n0\r\n\r\n",
         coding, QString()},
        {"a NUL after the Content-Length digits", ok + "Content-Length: 28" + '\0' + "\r\n\r\n" + body28,
         length, QStringLiteral("malformed header line")},
        // Which of the two the reader takes decides where the body ends.
        {"two Content-Lengths", ok + "Content-Length: 5\r\nContent-Length: 28\r\n\r\n" + body28, length,
         QString()},
        {"Content-Length and chunked",
         ok + "Content-Length: 28\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nbbbbb\r\n0\r\n\r\n", both,
         QString()},
    };
    for (const auto &shape : shapes) {
        const QString ours = std::get<3>(shape).isEmpty() ? std::get<2>(shape) : std::get<3>(shape);
        QTest::addRow("post, %s", std::get<0>(shape)) << 4 << std::get<1>(shape) << ours;
        QTest::addRow("get, %s", std::get<0>(shape)) << 2 << std::get<1>(shape) << ours;
    }
    // A 0x prefix on the size line is not hex digits only, so the chunked reader refuses the
    // chunk.
    QTest::newRow("post, a chunk size written 0x1c")
        << 4 << ok + "Transfer-Encoding: chunked\r\n\r\n0x1c\r\n" + body28 + "\r\n0\r\n\r\n"
        << QStringLiteral("malformed chunked body");
    QTest::newRow("post, status line HTTP/1.x")
        << 4 << "HTTP/1.x 200 OK\r\nContent-Length: 28\r\n\r\n" + body28
        << QStringLiteral("malformed status line");
    QTest::newRow("post, a NUL in a header")
        << 4 << ok + "X-A: a" + '\0' + "b\r\nContent-Length: 28\r\n\r\n" + body28
        << QStringLiteral("malformed header line");
}

// What a strict reader refuses is an error, never a body: nothing of it is passed on or stored.
void TestHttp::refusedFraming()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, raw);
    QFETCH(QString, why);
    // Kept open: the refusal must not wait for the end of the connection.
    m_server->setRoute(QStringLiteral("/f"), LoopbackServer::Answer::rawBytes(raw, false));
    ReplyCollector c(send(m_server->url(QStringLiteral("/f")), operation, "b=1"));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().contains(why), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 0);
    QVERIFY(c.body.isEmpty());
    // One request: framing refused once would be refused again.
    QCOMPARE(m_server->requestCount(QStringLiteral("/f")), 1);
}

void TestHttp::connectionFailsAtOnce_data()
{
    QTest::addColumn<int>("operation");
    // With throughNetworkReply set, the test takes the QNetworkReply from networkReply() for a
    // form POST, instead of the object Http returns.
    QTest::addColumn<bool>("throughNetworkReply");
    QTest::newRow("post") << 4 << false;
    QTest::newRow("get") << 2 << false;
    QTest::newRow("post, network reply") << 4 << true;
}

// The system refuses a connection to the broadcast address inside the call that asks for it (and
// sends nothing); the failure must still reach a caller that connects once the request returns.
void TestHttp::connectionFailsAtOnce()
{
    QFETCH(int, operation);
    QFETCH(bool, throughNetworkReply);
    QUrl url = m_server->url(QStringLiteral("/x"));
    url.setHost(QStringLiteral("255.255.255.255"));
    if (throughNetworkReply) {
        // formPost() builds the request and networkReply() hands back Qt's reply. Its finished
        // signal must still arrive after this line, even though the failure happened inside the
        // call.
        HttpRequest request = m_http->formPost(url, {{QStringLiteral("a"), QStringLiteral("1")}});
        QNetworkReply *reply = m_http->networkReply(request);
        QVERIFY(reply);
        // The reply is the test's to delete, on every return from here.
        const auto release = qScopeGuard([reply] { reply->deleteLater(); });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(kWait));
        QCOMPARE(finished.size(), 1);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        return;
    }
    ReplyCollector c(send(url, operation, "b=1"));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    // Not a time-out: the immediate failure itself must reach the caller.
    QVERIFY2(!c.errors.first().endsWith(QStringLiteral("(timed out)")), qPrintable(c.errors.first()));
    QCOMPARE(c.statusCode, 0);
}

void TestHttp::deadline_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    // 1000 bytes at one per 20 ms would take 20 s, far past the 400 ms deadline, yet the server
    // never goes quiet long enough for the read time-out.
    LoopbackServer::Answer trickle = LoopbackServer::Answer::text(200, QByteArray(1000, 't'));
    trickle.chunkSize = 1;
    trickle.chunkIntervalMs = 20;
    QTest::newRow("trickling body") << trickle;
    LoopbackServer::Answer endless = LoopbackServer::Answer::text(200, "e");
    endless.endless = true;
    endless.chunkIntervalMs = 20;
    QTest::newRow("slow endless body") << endless;
    // The 503s are retried after 150 ms and then 300 ms, which reaches 450 ms, already past the
    // 400 ms deadline before the attempts run out.
    LoopbackServer::Answer busy = LoopbackServer::Answer::text(503, "busy");
    QTest::newRow("retries") << busy;
}

void TestHttp::deadline()
{
    QFETCH(LoopbackServer::Answer, answer);
    m_http->setDeadline(400);
    m_http->setRetryDelay(150);
    m_server->setRoute(QStringLiteral("/slow"), answer);
    ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data, QList<QByteArray>());
    QCOMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().endsWith(QStringLiteral("(took too long)")), qPrintable(c.errors.first()));
}

void TestHttp::rangeHeader_data()
{
    // An offset of 0 sends no Range header. A non-zero offset asks for everything from that byte
    // on, and a value above 2^31 is written out in full.
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<QByteArray>("range");
    QTest::newRow("none") << quint32(0) << QByteArray();
    QTest::newRow("100") << quint32(100) << QByteArray("bytes=100-");
    QTest::newRow("large") << quint32(4000000000u) << QByteArray("bytes=4000000000-");
}

void TestHttp::rangeHeader()
{
    QFETCH(quint32, offset);
    QFETCH(QByteArray, range);
    LoopbackServer::Answer answer = LoopbackServer::Answer::text(206, "tail");
    m_server->setRoute(QStringLiteral("/file"), answer);
    // Operation 2 is GET, with no body, and the offset as the last argument.
    ReplyCollector c(m_http->request(m_server->url(QStringLiteral("/file")), 2, QByteArray(), offset));
    QVERIFY(waitFinished(c));
    QCOMPARE(c.data.value(0), QByteArray("tail"));
    const LoopbackServer::Request request = m_server->requests().first();
    QCOMPARE(request.hasHeader("Range"), !range.isEmpty());
    QCOMPARE(request.header("Range"), range);
}

void TestHttp::ownHeadersDoNotLeak()
{
    m_server->setRoute(QStringLiteral("/h"), LoopbackServer::Answer::text(200, "ok"));
    m_http->addRequestHeader("X-Client", "c");
    const QHash<QByteArray, QByteArray> before = m_http->requestHeaders();

    HttpRequest own;
    own.url = m_server->url(QStringLiteral("/h"));
    own.headers.insert("X-Own", "o");
    ReplyCollector first(m_http->request(own));
    QVERIFY(waitFinished(first));
    ReplyCollector second(m_http->get(m_server->url(QStringLiteral("/h"))));
    QVERIFY(waitFinished(second));

    const QList<LoopbackServer::Request> log = m_server->requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).header("X-Own"), QByteArray("o"));
    QVERIFY(!log.at(0).hasHeader("X-Client")); // sent instead of the client's set
    QVERIFY(!log.at(1).hasHeader("X-Own"));
    QCOMPARE(log.at(1).header("X-Client"), QByteArray("c"));
    // Accept-Charset utf-8 is sent on a plain GET as well.
    QCOMPARE(log.at(1).header("Accept-Charset"), QByteArray("utf-8"));
    // Neither request changed the client's own header set.
    QCOMPARE(m_http->requestHeaders(), before);
}

void TestHttp::postConveniences_data()
{
    // Keys and values, alternating.
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QStringList() << QByteArray();
    // Keys come out sorted, a before b, because the form is a QMap. Each pair ends with &, and a
    // space becomes %20.
    QTest::newRow("two") << QStringList{"b", "x y", "a", "1"} << QByteArray("a=1&b=x%20y&");
    // Reserved characters in keys and values are percent-encoded, and the non-ASCII letter as its
    // UTF-8 bytes.
    QTest::newRow("reserved") << QStringList{"k&=", QStringLiteral("v+/\u00fc")}
                              << QByteArray("k%26%3D=v%2B%2F%C3%BC&");
}

void TestHttp::postConveniences()
{
    QFETCH(QStringList, form);
    QFETCH(QByteArray, body);
    m_server->setRoute(QStringLiteral("/p"), LoopbackServer::Answer::text(200, "ok"));
    QMap<QString, QString> params;
    // Reads the list two items at a time, key then value.
    for (int i = 0; i + 1 < form.size(); i += 2) {
        params.insert(form.at(i), form.at(i + 1));
    }
    ReplyCollector c(m_http->post(m_server->url(QStringLiteral("/p")), params));
    QVERIFY(waitFinished(c));
    const LoopbackServer::Request request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("Accept-Charset"), QByteArray("utf-8"));
    // The server's parse of the body must give one item per pair.
    QCOMPARE(request.formItems().size(), form.size() / 2);
}

void TestHttp::keepAlive()
{
    m_server->setRoute(QStringLiteral("/k"), LoopbackServer::Answer::text(200, "ok"));
    for (int i = 0; i < 3; ++i) {
        ReplyCollector c(m_http->get(m_server->url(QStringLiteral("/k"))));
        QVERIFY(waitFinished(c));
    }
    QCOMPARE(m_server->requestCount(), 3);
    // Three requests in a row over a single connection: the client asks for Keep-Alive and reuses
    // the connection.
    QCOMPARE(m_server->connectionCount(), 1);
    QCOMPARE(m_server->requests().first().header("Connection"), QByteArray("Keep-Alive"));
}

void TestHttp::noCookies()
{
    // A cookie set by one service must not reach another on the same host, nor come back.
    LoopbackServer other;
    // The first server sets a cookie on a redirect to the second, which sets its own, and /again
    // sets a third. None of them may come back on any later request.
    QVERIFY(other.isListening());
    LoopbackServer::Answer setter =
        LoopbackServer::Answer::redirect(302, other.url(QStringLiteral("/next")).toEncoded());
    setter.withHeader("Set-Cookie", "session=s1; Path=/");
    m_server->setRoute(QStringLiteral("/set"), setter);
    m_server->setRoute(QStringLiteral("/again"),
                       LoopbackServer::Answer::text(200, "ok").withHeader("Set-Cookie", "b=2; Path=/"));
    other.setRoute(QStringLiteral("/next"),
                   LoopbackServer::Answer::text(200, "ok").withHeader("Set-Cookie", "c=3; Path=/"));

    ReplyCollector first(m_http->get(m_server->url(QStringLiteral("/set"))));
    QVERIFY(waitFinished(first));
    QCOMPARE(first.errors, QStringList());
    ReplyCollector second(m_http->get(m_server->url(QStringLiteral("/again"))));
    QVERIFY(waitFinished(second));
    ReplyCollector third(m_http->get(m_server->url(QStringLiteral("/again"))));
    QVERIFY(waitFinished(third));
    ReplyCollector fourth(m_http->get(other.url(QStringLiteral("/next"))));
    QVERIFY(waitFinished(fourth));

    QList<LoopbackServer::Request> log = m_server->requests() + other.requests();
    // Five requests: /set, /next through the redirect, /again twice, then /next directly.
    QCOMPARE(log.size(), 5);
    for (const LoopbackServer::Request &request : qAsConst(log)) {
        QVERIFY2(!request.hasHeader("Cookie"), request.header("Cookie").constData());
    }
    // A probe reply exposes the manager; its cookie jar must hold nothing for either server.
    HttpRequest probe;
    probe.url = m_server->url(QStringLiteral("/again"));
    QNetworkReply *reply = m_http->networkReply(probe);
    const auto *manager = qobject_cast<QNetworkAccessManager *>(reply->parent());
    QVERIFY(manager && manager->cookieJar());
    QCOMPARE(manager->cookieJar()->cookiesForUrl(probe.url).size(), 0);
    QCOMPARE(manager->cookieJar()->cookiesForUrl(other.url(QStringLiteral("/next"))).size(), 0);
    // Only the manager behind the probe was wanted, so the request is aborted.
    reply->abort();
    reply->deleteLater();
}

void TestHttp::secondThreadAfterFirstEnded()
{
    m_server->setRoute(QStringLiteral("/t"), LoopbackServer::Answer::text(200, "threaded"));
    // Two rounds, each with a new thread, client and Http, the second started after the first
    // thread has ended; both must succeed.
    for (int round = 0; round < 2; ++round) {
        auto *client = new ThreadClient;
        ObjectThread thread(client);
        thread.start();
        const QUrl url = m_server->url(QStringLiteral("/t"));
        // Queued, so fetch() runs on the client's thread and its Http makes the request there.
        QMetaObject::invokeMethod(
            client, [client, url] { client->fetch(url); }, Qt::QueuedConnection);
        // outcome is atomic, so polling it from this thread is well defined; bytes is read only
        // once outcome shows 1.
        QTRY_VERIFY_WITH_TIMEOUT(client->outcome != 0, kWait);
        QCOMPARE(client->outcome.load(), 1);
        QVERIFY(client->onOwnThread);
        QCOMPARE(client->bytes, QByteArray("threaded"));
        QVERIFY(thread.end(kWait));
    }
    QCOMPARE(m_server->requestCount(), 2);
}

void TestHttp::threadEndReleasesManagerAndReplies()
{
    LoopbackServer::Answer stall;
    stall.stall = true;
    m_server->setRoute(QStringLiteral("/stall"), stall);
    m_server->setRoute(QStringLiteral("/busy"), LoopbackServer::Answer::text(503, "busy"));
    m_server->setRoute(QStringLiteral("/quick"), LoopbackServer::Answer::text(200, "ok"));

    // Outlives the thread, so the test can look at what was recorded after the join.
    EndedThread ended;
    {
        QThread thread;
        auto *client = new EndingThreadClient(&ended);
        client->moveToThread(&thread);
        // The client lives on the thread and is deleted when the thread finishes.
        connect(&thread, &QThread::finished, client, &QObject::deleteLater);
        thread.start();
        // Stops and joins the thread on any early return from a failed check.
        const auto stop = qScopeGuard([&thread] {
            thread.quit();
            thread.wait();
        });
        // Posted as functors, never by name: the name is looked up in the client's meta-object
        // on this thread, a read the thread checker cannot see handed over to the client's.
        const QUrl stallUrl = m_server->url(QStringLiteral("/stall"));
        const QUrl busyUrl = m_server->url(QStringLiteral("/busy"));
        QMetaObject::invokeMethod(
            client, [client, stallUrl, busyUrl] { client->start(stallUrl, busyUrl); }, Qt::QueuedConnection);
        // Both requests have reached the server before the test waits for the 503 to be handled.
        QVERIFY(m_server->waitForRequests(1, kWait, QStringLiteral("/stall")));
        QVERIFY(m_server->waitForRequests(1, kWait, QStringLiteral("/busy")));
        // The 503 has reached the client, which then waits a minute.
        QTRY_VERIFY_WITH_TIMEOUT(ended.busyAnswered, kWait);
        const QUrl quickUrl = m_server->url(QStringLiteral("/quick"));
        QMetaObject::invokeMethod(
            client, [client, quickUrl] { client->finish(quickUrl); }, Qt::QueuedConnection);
        // The thread ends through its own quit() in onData; wait() only joins it.
        QVERIFY(thread.wait(kWait));
        // Gone by the time wait() returns, not at some later moment on a thread nobody waits for.
        QVERIFY(ended.gotData);
        QVERIFY(ended.manager.isNull());
        QVERIFY(ended.stalled.isNull());
        QVERIFY(ended.retrying.isNull());
        QVERIFY(ended.finishing.isNull());
    }
    // The retry due a minute later never happened: the 503 route saw a single request.
    QCOMPARE(m_server->requestCount(QStringLiteral("/busy")), 1);
    // The next thread starts afresh.
    auto *client = new ThreadClient;
    // A new client and thread after the first one ended. They must get a working Http and an
    // answer, showing nothing left behind by the ended thread gets in the way.
    ObjectThread thread(client);
    thread.start();
    const QUrl quickUrl = m_server->url(QStringLiteral("/quick"));
    QMetaObject::invokeMethod(
        client, [client, quickUrl] { client->fetch(quickUrl); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(client->outcome != 0, kWait);
    QCOMPARE(client->outcome.load(), 1);
    QVERIFY(thread.end(kWait));
}

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
