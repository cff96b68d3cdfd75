/*
 * Sends the same hand-built answers through CachedHttp twice, once as a GET and once as a POST. A
 * broken or hostile answer must end in exactly one error that names its reason, with no data, no
 * 2xx status, one request at the server and nothing in the cache. A whole answer must deliver "ok"
 * and leave "ok" in the cache. Two more tests put a ThrottledHttp in front of the shared Http and
 * read the server's arrival times, to check that failed attempts, retries and redirects all wait
 * out the throttle interval. init() builds a new server and Http for each test, and run() gives
 * each call its own path and cache name.
 */
#include "http/cachedhttp.h"
#include "http/http.h"
#include "http/throttledhttp.h"

#include "loopbackserver.h"
#include "replycollector.h"

#include <QNetworkProxy>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

// Registered so that Answer values can be a QTest data column.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

// Answers of hostile or broken servers, each read the same way whatever the request: a GET and a
// POST get one outcome, one request each, and nothing of a refused answer is kept by a cache.
class TestHostileAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oneRuleForEveryRequest_data();
    void oneRuleForEveryRequest();
    void brokenAnswersKeepTheThrottle_data();
    void brokenAnswersKeepTheThrottle();
    void retriesKeepTheThrottle_data();
    void retriesKeepTheThrottle();

private:
    // Everything run() collects from one exchange. If the exchange does not finish in time, run()
    // returns this untouched: statusCode stays -1 and requests stays 0, and the callers treat that
    // as a failed run.
    struct Outcome
    {
        QList<QByteArray> data;
        QStringList errors;
        int statusCode = -1;
        int requests = 0;
        QByteArray cached;
    };
    Outcome run(int operation, const LoopbackServer::Answer &answer);

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<Http> m_http;
    // Increases with every run() call. Because of it, the GET and POST runs of one row, and all
    // rows, get different route paths and cache names, so requestCount() and cachedBody() only see
    // their own exchange.
    int m_round = 0;
};

namespace {

const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
const QByteArray kBody28(28, 'b');
const QByteArray kChunk28 = "1c\r\n" + kBody28 + "\r\n";

// Status line plus a chunked head, ending with the blank line; whatever the caller appends is read
// as the body.
QByteArray chunkedHead()
{
    return kOk + "Transfer-Encoding: chunked\r\n\r\n";
}

// Holds only the Content-Length line and the blank line that ends the head, so callers put it
// after kOk and any other header lines. The default of 28 matches kBody28, so a shorter body after
// it leaves the answer incomplete.
QByteArray lengthHead(int length = 28)
{
    return "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

void TestHostileAnswers::initTestCase()
{
    // Turns off any proxy the environment would give, so requests go straight to the loopback
    // server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestHostileAnswers::init()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    m_http = std::make_unique<Http>();
    // Far above what a loaded machine needs; a refusal must come from the reader, not a time-out.
    m_http->setReadTimeout(20000);
    // A short retry delay, so a retry would cost the test almost nothing; the rows still require
    // exactly one request per exchange.
    m_http->setRetryDelay(10);
}

TestHostileAnswers::Outcome TestHostileAnswers::run(int operation, const LoopbackServer::Answer &answer)
{
    // The first call uses /shape1, the second /shape2, and so on, so each route is new.
    const QString path = QStringLiteral("/shape%1").arg(++m_round);
    m_server->setRoute(path, answer);
    CachedHttp cached(m_http.get(), QStringLiteral("shapes-%1").arg(m_round));
    // POST caching is turned on so the POST run is checked for a stored body the same way the GET
    // run is.
    cached.setCachePostRequests(true);
    const QUrl url = m_server->url(path);
    QObject *reply = operation == QNetworkAccessManager::PostOperation ? cached.post(url, QByteArray("b=1"))
                                                                       : cached.get(url);
    ReplyCollector collector(reply);
    Outcome outcome;
    // After 60 s without an end, the caller gets the default Outcome, and oneRuleForEveryRequest
    // rejects it through its statusCode of -1.
    if (!collector.waitForFinished(60000)) {
        return outcome;
    }
    outcome.data = collector.data;
    outcome.errors = collector.errors;
    outcome.statusCode = collector.statusCode;
    outcome.requests = m_server->requestCount(path);
    // The cache is asked with a request rebuilt to match the one sent: same URL, same operation
    // and, for a POST, the same body.
    HttpRequest request;
    request.url = url;
    request.operation = operation;
    if (operation == QNetworkAccessManager::PostOperation) {
        request.body = "b=1";
    }
    outcome.cached = cached.cachedBody(request);
    return outcome;
}

void TestHostileAnswers::oneRuleForEveryRequest_data()
{
    using Answer = LoopbackServer::Answer;
    QTest::addColumn<Answer>("answer");
    // Empty: the answer is whole and reads as "ok".
    QTest::addColumn<QString>("why");
    // These are searched for as substrings of the single error text; the message may hold more,
    // such as the URL.
    const QString chunked = QStringLiteral("malformed chunked body");
    const QString headerLine = QStringLiteral("malformed header line");
    const QString status = QStringLiteral("malformed status line");
    const QString closed = QStringLiteral("Connection closed");
    const QString headSize = QStringLiteral("answer head too large");

    // Cut by a close: without its last chunk a chunked body is never whole.
    QTest::newRow("chunked, closed after a chunk") << Answer::rawBytes(chunkedHead() + kChunk28) << closed;
    QTest::newRow("chunked, closed inside a chunk size line")
        << Answer::rawBytes(chunkedHead() + kChunk28 + "1") << closed;
    QTest::newRow("chunked, closed inside a chunk")
        << Answer::rawBytes(chunkedHead() + "1c\r\n" + kBody28.left(10)) << closed;
    QTest::newRow("length, closed inside the body")
        << Answer::rawBytes(kOk + lengthHead() + kBody28.left(10)) << closed;

    // Framing that only a lenient reader takes; kept open, so a refusal cannot wait for the close.
    QTest::newRow("chunk size 0x1c") << Answer::rawBytes(
                                            chunkedHead() + "0x1c\r\n" + kBody28 + "\r\n0\r\n\r\n", false)
                                     << chunked;
    QTest::newRow("chunk size +1c") << Answer::rawBytes(chunkedHead() + "+1c\r\n" + kBody28 + "\r\n0\r\n\r\n",
                                                        false)
                                    << chunked;
    // The extension after the semicolon makes the size line longer than 2 MiB, so the refusal
    // comes from the line's length, not from its syntax.
    QTest::newRow("2 MB chunk extension")
        << Answer::rawBytes(chunkedHead() + "1c;x=" + QByteArray(2 * 1024 * 1024, 'x') + "\r\n" + kBody28 +
                                "\r\n0\r\n\r\n",
                            false)
        << QStringLiteral("answer line too long");
    // "junk" sits where the CRLF after the 28 data bytes must be.
    QTest::newRow("bad line after a chunk")
        << Answer::rawBytes(chunkedHead() + "1c\r\n" + kBody28 + "junk\r\n0\r\n\r\n", false) << chunked;
    // The size line says a, ten bytes, but after "0123456789" comes another "a" instead of the
    // CRLF that must end the chunk.
    QTest::newRow("chunk without its CRLF")
        << Answer::rawBytes(chunkedHead() + "a\r\n0123456789a\r\n0123456789\r\n0\r\n\r\n", false) << chunked;
    // These four header rows break the head in different ways: a space inside a name, a NUL inside
    // a value, a line with no colon, and a line starting with whitespace right after the status
    // line, with no earlier header for it to continue.
    QTest::newRow("header name with a space")
        << Answer::rawBytes(kOk + "X Bad: 1\r\n" + lengthHead() + kBody28, false) << headerLine;
    QTest::newRow("NUL in a header") << Answer::rawBytes(
                                            kOk + "X-A: a" + '\0' + "b\r\n" + lengthHead() + kBody28, false)
                                     << headerLine;
    QTest::newRow("header line without a colon")
        << Answer::rawBytes(kOk + "NoColonHere\r\n" + lengthHead() + kBody28, false) << headerLine;
    QTest::newRow("first header line folded")
        << Answer::rawBytes(kOk + " folded: 1\r\n" + lengthHead() + kBody28, false) << headerLine;
    // Adds lines of just over 1000 bytes, each with its own name, until the head reaches 2 MiB,
    // about 2100 lines. The row expects the size limit, not the line count, to be the reason
    // given.
    QByteArray bigHead;
    for (int i = 0; bigHead.size() < 2 * 1024 * 1024; ++i) {
        bigHead += "X-F" + QByteArray::number(i) + ": " + QByteArray(1000, 'f') + "\r\n";
    }
    QTest::newRow("2 MB of headers") << Answer::rawBytes(kOk + bigHead + lengthHead() + kBody28, false)
                                     << headSize;
    // 300 short lines, a few kilobytes in all and far under any size limit, so only the number of
    // lines can refuse them.
    QByteArray manyHeaders;
    for (int i = 0; i < 300; ++i) {
        manyHeaders += "X-M" + QByteArray::number(i) + ": m\r\n";
    }
    QTest::newRow("300 headers") << Answer::rawBytes(kOk + manyHeaders + lengthHead() + kBody28, false)
                                 << QStringLiteral("too many header lines");
    // 100000 bare LF bytes before the status line; the row expects them to count against the
    // head's size.
    QTest::newRow("many blank lines before the status")
        << Answer::rawBytes(QByteArray(100000, '\n') + kOk + lengthHead() + kBody28, false) << headSize;
    // Nine interim heads before the real 200. TestHttp::hostileHeads shows that three are
    // accepted.
    QByteArray nineContinues;
    for (int i = 0; i < 9; ++i) {
        nineContinues += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    QTest::newRow("nine 100 Continue heads")
        << Answer::rawBytes(nineContinues + kOk + lengthHead() + kBody28, false)
        << QStringLiteral("too many interim answers");
    // Trailer lines after the zero chunk, added until they pass 1 MiB, which is tens of thousands
    // of short lines. The expected reason is their number, not their size.
    QByteArray trailer;
    for (int i = 0; trailer.size() < 1024 * 1024; ++i) {
        trailer += "X-T" + QByteArray::number(i) + ": t\r\n";
    }
    QTest::newRow("endless trailer") << Answer::rawBytes(
                                            chunkedHead() + kChunk28 + "0\r\n" + trailer + "\r\n", false)
                                     << QStringLiteral("too many trailer lines");

    // Not HTTP/1.x at all.
    QTest::newRow("closed inside the head")
        << Answer::rawBytes(kOk + "Content-Length: 28\r\nX-Cut") << closed;
    // These status lines are not HTTP/1.0 or 1.1. Unlike the lenient-framing rows above, these
    // rows have no second argument, so the server closes after the bytes, as in the cut rows.
    QTest::newRow("status line HTTP/1.x")
        << Answer::rawBytes("HTTP/1.x 200 OK\r\n" + lengthHead() + kBody28, false) << status;
    QTest::newRow("status line HTTP/2")
        << Answer::rawBytes("HTTP/2 200\r\n" + lengthHead() + kBody28, false) << status;
    QTest::newRow("status 200 as letters")
        << Answer::rawBytes("HTTP/1.1 two hundred OK\r\n" + lengthHead() + kBody28, false) << status;
    // The connection closes before a single byte of an answer is sent.
    Answer unanswered;
    unanswered.closeUnanswered = true;
    QTest::newRow("empty answer, closed") << unanswered << closed;
    // Lines ended by a bare CR. The reader refuses the line itself while the connection is still
    // open, so the reason is the line, not the close.
    QTest::newRow("CR-only line ends")
        << Answer::rawBytes("HTTP/1.1 200 OK\rContent-Length: 28\r\r" + kBody28, false)
        << QStringLiteral("malformed answer line");

    // Whole answers, read alike too. The server closes after each (a raw answer leaves it silent),
    // and says so, so that no request goes on a connection it is closing.
    const QByteArray okClose = kOk + "Connection: close\r\n";
    // 103 is an interim status: its head is skipped, and only the 200 after it counts as the
    // answer.
    QTest::newRow("103 Early Hints, then the 200")
        << Answer::rawBytes("HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + okClose +
                            lengthHead(2) + "ok")
        << QString();
    QTest::newRow("chunked, whole") << Answer::rawBytes(
                                           okClose + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
                                    << QString();
    // No length and no chunking: the body is whatever arrives before the close, and the answer is
    // still whole.
    QTest::newRow("no length, ended by the close") << Answer::rawBytes(kOk + "\r\nok") << QString();
    // A single empty line before the status line is tolerated, unlike the 100000 bare LFs refused
    // above.
    QTest::newRow("one blank line before the status")
        << Answer::rawBytes("\r\n" + okClose + lengthHead(2) + "ok") << QString();
}

// One reader for every request: a shape cannot pass as a GET and fail as a POST, or the other way.
void TestHostileAnswers::oneRuleForEveryRequest()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, why);
    // Both operations run against the same row; run() gives each its own path and cache name, so
    // the GET's result cannot be mistaken for the POST's.
    for (const int operation :
         {int(QNetworkAccessManager::GetOperation), int(QNetworkAccessManager::PostOperation)}) {
        const char *name = operation == QNetworkAccessManager::GetOperation ? "GET" : "POST";
        const Outcome outcome = run(operation, answer);
        // -1 means run() stopped waiting before the exchange ended, so none of the checks below
        // would mean anything.
        QVERIFY2(outcome.statusCode != -1, name);
        // Sent once: nothing is sent again on the client's own account.
        QVERIFY2(outcome.requests == 1,
                 qPrintable(QStringLiteral("%1: %2 requests").arg(name).arg(outcome.requests)));
        if (why.isEmpty()) {
            QVERIFY2(outcome.errors.isEmpty(),
                     qPrintable(QStringLiteral("%1: %2").arg(name, outcome.errors.value(0))));
            QCOMPARE(outcome.data, QList<QByteArray>{"ok"});
            // Any 2xx status passes here; every whole row in this data answers 200.
            QCOMPARE(outcome.statusCode / 100, 2);
            QCOMPARE(outcome.cached, QByteArray("ok"));
            continue;
        }
        QVERIFY2(
            outcome.data.isEmpty(),
            qPrintable(
                QStringLiteral("%1 took %2 bytes as an answer").arg(name).arg(outcome.data.value(0).size())));
        // Exactly one error: a refused answer is reported once and is not followed by a second
        // report from a retry.
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors.first().contains(why),
                 qPrintable(QStringLiteral("%1: %2").arg(name, outcome.errors.first())));
        // Even when the refused answer's status line said 200, the reported status must not be a
        // success.
        QVERIFY(outcome.statusCode < 200 || outcome.statusCode > 299);
        QVERIFY2(outcome.cached.isEmpty(), name);
    }
}

void TestHostileAnswers::brokenAnswersKeepTheThrottle_data()
{
    using Answer = LoopbackServer::Answer;
    // The same shapes as the closed-connection and bad-status-line rows of oneRuleForEveryRequest,
    // but with every connection closed after its bytes, so each lookup fails quickly and the gaps
    // come from the throttle.
    QTest::addColumn<Answer>("answer");
    Answer unanswered;
    unanswered.closeUnanswered = true;
    QTest::newRow("closed inside the head") << Answer::rawBytes(kOk + "Content-Length: 28\r\nX-Cut");
    QTest::newRow("status line HTTP/1.x") << Answer::rawBytes("HTTP/1.x 200 OK\r\n" + lengthHead() + kBody28);
    QTest::newRow("status line HTTP/2") << Answer::rawBytes("HTTP/2 200\r\n" + lengthHead() + kBody28);
    QTest::newRow("status 200 as letters")
        << Answer::rawBytes("HTTP/1.1 two hundred OK\r\n" + lengthHead() + kBody28);
    QTest::newRow("empty answer, closed") << unanswered;
    QTest::newRow("CR-only line ends")
        << Answer::rawBytes("HTTP/1.1 200 OK\rContent-Length: 28\r\r" + kBody28);
}

// Every attempt goes through the throttle: a broken answer is an error, never sent again at once.
void TestHostileAnswers::brokenAnswersKeepTheThrottle()
{
    QFETCH(LoopbackServer::Answer, answer);
    // Three lookups queued at once against a 300 ms interval. If a failed attempt let the next one
    // go out early, two arrivals would be closer together than that.
    const int interval = 300;
    const int lookups = 3;
    ThrottledHttp throttle(m_http.get());
    throttle.setMilliseconds(interval);
    m_server->setRoute(QStringLiteral("/broken"), answer);

    // All three are queued before any of them finishes, so the throttle alone decides when each
    // one leaves.
    std::vector<std::unique_ptr<ReplyCollector>> replies;
    for (int i = 0; i < lookups; ++i) {
        replies.push_back(
            std::make_unique<ReplyCollector>(throttle.get(m_server->url(QStringLiteral("/broken")))));
    }
    for (const auto &reply : replies) {
        QVERIFY(reply->waitForFinished(60000));
        QCOMPARE(reply->errors.size(), 1);
        QVERIFY(reply->data.isEmpty());
    }
    const QList<LoopbackServer::Request> log = m_server->requests(QStringLiteral("/broken"));
    // The smallest gap between consecutive arrivals. It stays at the maximum when fewer than two
    // requests arrived, and the count check below then fails.
    qint64 closest = std::numeric_limits<qint64>::max();
    for (int i = 1; i < log.size(); ++i) {
        closest = std::min(closest, log.at(i).arrivalMs - log.at(i - 1).arrivalMs);
    }
    // Printed for diagnosis on slow machines, whether or not the checks pass.
    qInfo("%d requests for %d lookups, closest two %lld ms apart, first to last %lld ms", int(log.size()),
          lookups, log.size() > 1 ? closest : -1LL,
          log.isEmpty() ? 0LL : log.last().arrivalMs - log.first().arrivalMs);
    // One request per lookup: a broken answer is reported as an error and not sent again.
    QCOMPARE(log.size(), lookups);
    // Both clocks count whole milliseconds, so a gap of the interval may read 1 ms short on each.
    QVERIFY2(closest >= interval - 2, qPrintable(QStringLiteral("%1 ms").arg(closest)));
}

void TestHostileAnswers::retriesKeepTheThrottle_data()
{
    using Answer = LoopbackServer::Answer;
    // The answers for /r, given one per request in order; the last row needs only one, because its
    // redirect leads to /other.
    QTest::addColumn<QList<Answer>>("answers");
    Answer stall;
    stall.stall = true;
    // A 503 is retried. A stalled attempt runs into the 500 ms read time-out set below and is
    // retried. A 302 sends the client on to /other. Each of these is one more request, and that
    // request has to wait its turn.
    QTest::newRow("503, then the answer")
        << QList<Answer>{Answer::text(503, "busy"), Answer::text(200, "ok")};
    QTest::newRow("time-out, then the answer") << QList<Answer>{stall, Answer::text(200, "ok")};
    QTest::newRow("redirect") << QList<Answer>{Answer::redirect(302, "/other?from=r")};
}

// A retry or a redirect is one more request to the service: it waits for its turn like the others.
void TestHostileAnswers::retriesKeepTheThrottle()
{
    QFETCH(QList<LoopbackServer::Answer>, answers);
    const int interval = 300;
    // Half a second instead of init()'s 20 s, so the stalled row gives up its first attempt
    // quickly.
    m_http->setReadTimeout(500);
    ThrottledHttp throttle(m_http.get());
    throttle.setMilliseconds(interval);
    m_server->setRoute(QStringLiteral("/r"), answers);
    m_server->setRoute(QStringLiteral("/other"), LoopbackServer::Answer::text(200, "ok"));

    // The lookup that will be retried or redirected is queued first, with two plain lookups behind
    // it, so its second request must take its turn among theirs.
    ReplyCollector retried(throttle.get(m_server->url(QStringLiteral("/r"))));
    std::vector<std::unique_ptr<ReplyCollector>> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(
            std::make_unique<ReplyCollector>(throttle.get(m_server->url(QStringLiteral("/other")))));
    }
    QVERIFY(retried.waitForFinished(60000));
    QCOMPARE(retried.errors, QStringList());
    QCOMPARE(retried.data, QList<QByteArray>{"ok"});
    for (const auto &other : others) {
        QVERIFY(other->waitForFinished(60000));
        QCOMPARE(other->data, QList<QByteArray>{"ok"});
    }
    // At least one each, and the retry or the redirect; a loaded machine may time out more of them.
    const QList<LoopbackServer::Request> log = m_server->requests();
    // The log holds both paths together, because the throttle spaces every request to the server,
    // not each path on its own.
    QVERIFY(log.size() >= 4);
    for (int i = 1; i < log.size(); ++i) {
        const qint64 gap = log.at(i).arrivalMs - log.at(i - 1).arrivalMs;
        // Both clocks count whole milliseconds, so a gap of the interval may read 1 ms short on each.
        QVERIFY2(gap >= interval - 2, qPrintable(QStringLiteral("%1 then %2: %3 ms apart")
                                                     .arg(QString::fromLatin1(log.at(i - 1).target),
                                                          QString::fromLatin1(log.at(i).target))
                                                     .arg(gap)));
    }
}

QTEST_GUILESS_MAIN(TestHostileAnswers)
#include "tst_hostileanswers.moc"
