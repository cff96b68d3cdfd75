#include "services/serviceoutage.h"

#include "http/http.h"
#include "http/httpreply.h"

#include "loopbackserver.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(LoopbackServer::Answer)

class TestServiceOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void givenUpAfter_data();
    void givenUpAfter();

private:
    // Sends one exchange through the outage and waits for its end.
    bool exchange(ServiceOutage *outage, const QUrl &url, bool post);

    std::unique_ptr<LoopbackServer> m_server;
    Http m_http;
};

void TestServiceOutage::initTestCase()
{
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
    // Every attempt of a silent shape is waited out: a short time-out and two attempts keep the
    // exchanges quick, and the rule is the same for any number of them.
    m_http.setReadTimeout(2000);
    m_http.setRetryDelay(10);
    m_http.setMaxAttempts(2);
    // A body slower than the floor is judged over this window instead of the usual ten seconds.
    m_http.setStallWindow(500);
}

bool TestServiceOutage::exchange(ServiceOutage *outage, const QUrl &url, bool post)
{
    QObject *reply = post ? m_http.post(url, QByteArrayLiteral("a=1&"), QByteArray()) : m_http.get(url);
    auto *httpReply = qobject_cast<HttpReply *>(reply);
    if (!httpReply) {
        return false;
    }
    outage->watch(reply);
    bool finished = false;
    connect(httpReply, &HttpReply::finished, this, [&finished] { finished = true; });
    return QTest::qWaitFor([&finished] { return finished; }, 60000);
}

void TestServiceOutage::givenUpAfter_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    // Nothing listens on port 1 of the loopback address.
    QTest::addColumn<bool>("refused");
    // The exchanges after which the service is down; 0: never.
    QTest::addColumn<int>("downAfter");
    LoopbackServer::Answer silent;
    silent.stall = true;
    // A byte every tenth of the time-out, and the head never ends: bytes keep coming, but no answer.
    LoopbackServer::Answer trickle = LoopbackServer::Answer::text(200, "{}");
    trickle.endlessHead = true;
    trickle.headByteIntervalMs = 200;
    // The whole head, then nothing: the service did answer, so the usual count applies.
    LoopbackServer::Answer headOnly = LoopbackServer::Answer::text(200, "{\"results\": []}");
    headOnly.stallAfterBytes = 0;
    // The whole head, then a body byte every tenth of a second: far below the floor, so no answer.
    LoopbackServer::Answer tricklingBody = LoopbackServer::Answer::text(200, QByteArray(2000, ' '));
    tricklingBody.chunkSize = 1;
    tricklingBody.chunkIntervalMs = 100;
    const LoopbackServer::Answer busy = LoopbackServer::Answer::text(503, "busy");
    const LoopbackServer::Answer refusal = LoopbackServer::Answer::text(404, "no such thing");
    for (const bool post : {false, true}) {
        const char *method = post ? "POST" : "GET";
        QTest::addRow("%s, never answers", method) << silent << false << 1;
        QTest::addRow("%s, trickles its head", method) << trickle << false << 1;
        QTest::addRow("%s, trickles its body", method) << tricklingBody << false << 1;
        QTest::addRow("%s, head then silence", method) << headOnly << false << ServiceOutage::kFailuresInARow;
        QTest::addRow("%s, server error", method) << busy << false << ServiceOutage::kFailuresInARow;
        QTest::addRow("%s, refused", method)
            << LoopbackServer::Answer() << true << ServiceOutage::kFailuresInARow;
        QTest::addRow("%s, answers 404", method) << refusal << false << 0;
    }
}

// How many failed exchanges in a row take a service down: one whose every attempt was waited out
// without an answer, else the usual few.
void TestServiceOutage::givenUpAfter()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(bool, refused);
    QFETCH(int, downAfter);
    const bool post = QByteArray(QTest::currentDataTag()).startsWith("POST");
    const QString path = QStringLiteral("/outage/") + QString::number(qHash(QTest::currentDataTag()));
    m_server->setRoute(path, answer);
    const QUrl url = refused ? QUrl(QStringLiteral("http://127.0.0.1:1") + path) : m_server->url(path);
    ServiceOutage outage(QStringLiteral("Stand-in"), ServiceOutage::kFailuresInARow, nullptr);
    const int exchanges = downAfter > 0 ? downAfter : ServiceOutage::kFailuresInARow + 1;
    for (int n = 1; n <= exchanges; ++n) {
        QVERIFY(exchange(&outage, url, post));
        QCOMPARE(outage.isDown(), n == downAfter);
    }
    if (!refused) {
        // Logged by the server's thread, which may lag behind the client's end of the exchange.
        const int requests = exchanges * (answer.status == 404 ? 1 : m_http.maxAttempts());
        m_server->waitForRequests(requests, 5000, path);
        const int logged = m_server->requestCount(path);
        if (downAfter == 1) {
            // Every attempt was waited out: one may have ended before the server's thread read it.
            QVERIFY2(logged >= 1 && logged <= requests, qPrintable(QString::number(logged)));
        } else {
            // Each attempt was answered, so logged before the client heard back.
            QCOMPARE(logged, requests);
        }
    }
}

QTEST_GUILESS_MAIN(TestServiceOutage)
#include "tst_serviceoutage.moc"
