#include "http/throttledhttp.h"

#include "loopbackserver.h"
#include "replycollector.h"
#include "requestthread.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QtTest>

#include <memory>

// The real client, noting when each request reaches it from the throttle.
class TimedHttp : public Http
{
public:
    TimedHttp() { m_clock.start(); }
    using Http::request;
    QObject *request(const HttpRequest &request) override
    {
        times << m_clock.nsecsElapsed();
        return Http::request(request);
    }
    QList<qint64> times;

private:
    QElapsedTimer m_clock;
};

// A request that leaves its client late, the way one does on a loaded machine: the network client
// is asked only after a delay, and only the end of the exchange tells that it has left.
class LateReply : public QObject
{
    Q_OBJECT

public:
    LateReply(Http *network, const HttpRequest &request, int delayMs)
    {
        QTimer::singleShot(delayMs, this, [this, network, request] {
            QObject *inner = network->Http::request(request);
            connect(inner, SIGNAL(data(QByteArray)), this, SIGNAL(data(QByteArray)));
            connect(inner, SIGNAL(error(QString)), this, SIGNAL(error(QString)));
            connect(inner, SIGNAL(finished(HttpReply)), this, SIGNAL(finished(HttpReply)));
            connect(inner, SIGNAL(finished(HttpReply)), this, SLOT(deleteLater()));
        });
    }

signals:
    void data(const QByteArray &bytes);
    void error(const QString &message);
    void finished(const HttpReply &reply);
};

class LateHttp : public Http
{
public:
    using Http::request;
    QObject *request(const HttpRequest &request) override
    {
        return new LateReply(this, request, delays.isEmpty() ? 0 : delays.takeFirst());
    }
    QList<int> delays;
};

class TestThrottledHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void spacingAtTheServer_data();
    void spacingAtTheServer();
    void lateRequestGoesAtOnce();
    void spacedFromWhenTheLastOneLeft();
    void outcomeIsTheOrigins();
    void servicesDoNotShareAThrottle();
    void deletedWhileWaiting();
    void deletedAfterLettingThrough();
    void waitingReplyGoesWithItsThread();

private:
    Http m_origin;
    std::unique_ptr<LoopbackServer> m_server;
};

// Between the throttle and the server a request crosses the client's network thread, the socket and
// the server's thread; on a loaded machine each crossing takes a few milliseconds more or less, so
// arrivals may lie closer together than the moments the requests were let through.
static const int kDeliveryJitter = 40;
// Only against machines so slow that nothing else could be tested on them.
static const int kLooseUpperSlack = 1500;

void TestThrottledHttp::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestThrottledHttp::init()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    m_server->setRoute(QStringLiteral("/ws"), LoopbackServer::Answer::text(200, "ok"));
}

void TestThrottledHttp::spacingAtTheServer_data()
{
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("count");
    QTest::newRow("200 ms") << 200 << 5;
    QTest::newRow("333 ms") << 333 << 4;
    QTest::newRow("1000 ms") << 1000 << 3;
}

void TestThrottledHttp::spacingAtTheServer()
{
    QFETCH(int, gap);
    QFETCH(int, count);
    // The first exchange of a process, and of a connection, takes longer to leave than those after it:
    // open the connection first, so that the server sees the spacing the throttle makes.
    ReplyCollector warmUp(m_origin.get(m_server->url(QStringLiteral("/warm-up"))));
    QVERIFY(warmUp.waitForFinished());
    m_server->clearLog();

    TimedHttp origin;
    ThrottledHttp throttle(&origin);
    throttle.setMilliseconds(gap);

    // Requests made at the same moment go one per interval.
    std::vector<std::unique_ptr<ReplyCollector>> replies;
    for (int i = 0; i < count; ++i) {
        replies.push_back(
            std::make_unique<ReplyCollector>(throttle.get(m_server->url(QStringLiteral("/ws?n=%1").arg(i)))));
    }
    for (const auto &reply : replies) {
        QVERIFY(reply->waitForFinished(count * (gap + kLooseUpperSlack)));
        QCOMPARE(reply->data, QList<QByteArray>{"ok"});
        QCOMPARE(reply->errors, QStringList());
        QCOMPARE(reply->statusCode, 200);
    }

    // Let through no less than one interval apart...
    QCOMPARE(origin.times.size(), count);
    for (int i = 1; i < count; ++i) {
        const qint64 interval = origin.times.at(i) - origin.times.at(i - 1);
        QVERIFY2(interval >= qint64(gap) * 1000000, qPrintable(QString::number(interval)));
        QVERIFY2(interval <= qint64(gap + kLooseUpperSlack) * 1000000, qPrintable(QString::number(interval)));
    }
    // ...and so they reach the server.
    const QList<LoopbackServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), count);
    QSet<QString> seen;
    for (int i = 0; i < count; ++i) {
        seen << requests.at(i).queryItem(QStringLiteral("n"));
        if (i > 0) {
            const qint64 interval = requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs;
            QVERIFY2(interval >= gap - kDeliveryJitter, qPrintable(QString::number(interval)));
            QVERIFY2(interval <= gap + kLooseUpperSlack, qPrintable(QString::number(interval)));
        }
    }
    QCOMPARE(seen.size(), count);
    const qint64 span = requests.last().arrivalMs - requests.first().arrivalMs;
    QVERIFY2(span >= qint64(count - 1) * gap - kDeliveryJitter, qPrintable(QString::number(span)));
}

void TestThrottledHttp::lateRequestGoesAtOnce()
{
    TimedHttp origin;
    ThrottledHttp throttle(&origin);
    throttle.setMilliseconds(400);
    ReplyCollector first(throttle.get(m_server->url(QStringLiteral("/ws"))));
    QVERIFY(first.waitForFinished());
    QElapsedTimer sinceLeft;
    sinceLeft.start();

    // One and a half intervals after the last request left, nothing holds the next one: it goes to
    // the origin within the call, whatever the machine's load does to the way there.
    QTRY_VERIFY(sinceLeft.elapsed() >= 600);
    ReplyCollector second(throttle.get(m_server->url(QStringLiteral("/ws"))));
    QCOMPARE(origin.times.size(), 2);
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.data, QList<QByteArray>{"ok"});
}

void TestThrottledHttp::spacedFromWhenTheLastOneLeft()
{
    LateHttp origin;
    origin.delays = {400, 0, 250, 0};
    ThrottledHttp throttle(&origin);
    throttle.setMilliseconds(500);
    // The first goes at once: a layer counts its interval as if a request had left when it was
    // made. The spacing checked below holds either way.
    QElapsedTimer sinceMade;
    sinceMade.start();
    QTRY_VERIFY(sinceMade.elapsed() >= 500);
    std::vector<std::unique_ptr<ReplyCollector>> replies;
    for (int i = 0; i < 4; ++i) {
        replies.push_back(
            std::make_unique<ReplyCollector>(throttle.get(m_server->url(QStringLiteral("/ws?n=%1").arg(i)))));
    }
    for (const auto &reply : replies) {
        QVERIFY(reply->waitForFinished(20000));
        QCOMPARE(reply->data, QList<QByteArray>{"ok"});
    }
    // However late one leaves, the next arrives a whole interval after it.
    const QList<LoopbackServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 4);
    for (int i = 1; i < requests.size(); ++i) {
        const qint64 interval = requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs;
        QVERIFY2(interval >= 500, qPrintable(QStringLiteral("%1: %2 ms").arg(i).arg(interval)));
    }
}

void TestThrottledHttp::outcomeIsTheOrigins()
{
    ThrottledHttp throttle(&m_origin);
    throttle.setMilliseconds(50);
    m_server->setRoute(QStringLiteral("/missing"), LoopbackServer::Answer::text(404, "gone"));

    ReplyCollector failed(throttle.get(m_server->url(QStringLiteral("/missing"))));
    QVERIFY(failed.waitForFinished());
    QCOMPARE(failed.data, QList<QByteArray>());
    QCOMPARE(failed.errors.size(), 1);
    QVERIFY(failed.errors.first().contains(QLatin1String("404")));
    QCOMPARE(failed.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    // finished() carries the origin's reply, not the throttle's own.
    QCOMPARE(failed.statusCode, 404);
    QCOMPARE(failed.body, QByteArray());

    ReplyCollector posted(throttle.post(m_server->url(QStringLiteral("/ws")), "a=1&"));
    QVERIFY(posted.waitForFinished());
    QCOMPARE(posted.data, QList<QByteArray>{"ok"});
    QCOMPARE(posted.body, QByteArray("ok"));
    QCOMPARE(m_server->requests().last().method, QByteArray("POST"));
    QCOMPARE(m_server->requests().last().body, QByteArray("a=1&"));
}

void TestThrottledHttp::servicesDoNotShareAThrottle()
{
    TimedHttp origin;
    ThrottledHttp slow(&origin);
    slow.setMilliseconds(1000);
    ThrottledHttp other(&origin);
    other.setMilliseconds(1000);
    // Each layer counts its interval as if a request had left when it was made.
    QElapsedTimer sinceMade;
    sinceMade.start();
    QTRY_VERIFY(sinceMade.elapsed() >= 1000);

    // Neither waits for the other's request: both go to the origin within their calls.
    ReplyCollector a(slow.get(m_server->url(QStringLiteral("/ws?s=a"))));
    ReplyCollector b(other.get(m_server->url(QStringLiteral("/ws?s=b"))));
    QCOMPARE(origin.times.size(), 2);
    QVERIFY(a.waitForFinished());
    QVERIFY(b.waitForFinished());
    QCOMPARE(m_server->requestCount(), 2);
}

void TestThrottledHttp::deletedWhileWaiting()
{
    auto throttle = std::make_unique<ThrottledHttp>(&m_origin);
    throttle->setMilliseconds(300);
    // Made at once after the layer was built, so it waits out the interval.
    ReplyCollector reply(throttle->get(m_server->url(QStringLiteral("/ws?api_key=SECRETKEY"))));
    throttle.reset();

    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.order, (QStringList{QStringLiteral("error"), QStringLiteral("finished")}));
    QCOMPARE(reply.data, QList<QByteArray>());
    QVERIFY2(!reply.errors.first().contains(QLatin1String("SECRETKEY")), qPrintable(reply.errors.first()));
    QCOMPARE(reply.statusCode, 0);
    QTest::qWait(100);
    QCOMPARE(reply.finishedCount, 1);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestThrottledHttp::deletedAfterLettingThrough()
{
    auto throttle = std::make_unique<ThrottledHttp>(&m_origin);
    throttle->setMilliseconds(0);
    LoopbackServer::Answer slow = LoopbackServer::Answer::text(200, "late");
    slow.headerDelayMs = 200;
    m_server->setRoute(QStringLiteral("/slow"), slow);
    ReplyCollector reply(throttle->get(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(m_server->waitForRequests(1));
    // The request is out: its answer no longer depends on the layer.
    throttle.reset();
    QVERIFY(reply.waitForFinished());
    QCOMPARE(reply.data, QList<QByteArray>{"late"});
    QCOMPARE(reply.errors, QStringList());
}

void TestThrottledHttp::waitingReplyGoesWithItsThread()
{
    ThrottledHttp throttle(&m_origin);
    throttle.setMilliseconds(60000);
    RequestThread thread;
    const QUrl url = m_server->url(QStringLiteral("/ws"));
    QVERIFY(thread.request([&] { return throttle.get(url); }));
    QVERIFY(thread.end());
    QVERIFY(thread.replyReleased());
    QCOMPARE(m_server->requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestThrottledHttp)
#include "tst_throttledhttp.moc"
