// Connections and time per request of 100 MusicBrainz-shaped release lookups (GETs) and as many
// AcoustID-shaped POSTs, one after another as a service's throttle lets them go, against a loopback
// server: the client's figures beside a floor made by the same exchanges over one kept socket read
// here by hand.
//
// Usage: bench_httpconnections [lookups]

#include "http/http.h"

#include "loopbackserver.h"
#include "replycollector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray releaseXml()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><metadata><release id=\"r\"><medium-list>";
    for (int i = 0; i < 120; ++i) {
        xml += "<track><position>" + QByteArray::number(i) + "</position><recording><title>Title " +
               QByteArray::number(i) + "</title></recording></track>";
    }
    return xml + "</medium-list></release></metadata>";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The same exchanges over one connection, read by length: what no client can do better.
std::vector<double> bareExchanges(const LoopbackServer &server, int count, qint64 bodySize)
{
    std::vector<double> times;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket.waitForConnected(10000)) {
        return times;
    }
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        socket.write("GET /ws/2/release/" + QByteArray::number(i) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
        QByteArray input;
        int headEnd = -1;
        while (headEnd < 0 || input.size() < headEnd + 4 + bodySize) {
            if (!socket.waitForReadyRead(10000)) {
                return {};
            }
            input += socket.readAll();
            headEnd = input.indexOf("\r\n\r\n");
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lookups = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 100;
    const QByteArray body = releaseXml();

    // One server (and so one origin) for each kind, so that each counts its own connections.
    LoopbackServer server;
    LoopbackServer postServer;
    for (LoopbackServer *each : {&server, &postServer}) {
        each->setFallbackHandler([body](const LoopbackServer::Request &) {
            return LoopbackServer::Answer::text(200, body, "application/xml");
        });
    }

    const int bareBefore = server.connectionCount();
    const std::vector<double> floor = bareExchanges(server, lookups, body.size());
    if (floor.empty() || server.connectionCount() != bareBefore + 1) {
        std::printf("FAILED: the bare exchanges did not complete\n");
        return 1;
    }
    std::printf("%d lookups of %d bytes, one after another, on loopback\n", lookups, int(body.size()));
    std::printf("floor: one kept socket read by hand, median %7.3f ms per request, 1 connection\n",
                median(floor));

    int failures = 0;
    for (const bool post : {false, true}) {
        Http http;
        http.addRequestHeader("User-Agent", "Mozilla/5.0 (bench)");
        std::vector<double> times;
        const LoopbackServer &target = post ? postServer : server;
        const int before = target.connectionCount();
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < lookups; ++i) {
            QElapsedTimer clock;
            clock.start();
            const QUrl url = target.url(QStringLiteral("/ws/2/release/%1?inc=recordings").arg(i));
            QObject *sent =
                post ? http.post(url, "fingerprint=AQAA&duration=" + QByteArray::number(i)) : http.get(url);
            ReplyCollector reply(sent);
            // An event loop of its own rather than a polling wait, which would add its own sleeps.
            QEventLoop loop;
            QObject::connect(sent, SIGNAL(finished(HttpReply)), &loop, SLOT(quit()));
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
            times.push_back(clock.nsecsElapsed() / 1e6);
            failures += reply.data.size() == 1 && reply.data.first() == body ? 0 : 1;
        }
        const double totalMs = total.nsecsElapsed() / 1e6;
        const int connections = target.connectionCount() - before;
        std::printf(
            "%-4s connections opened %5d (%.1f per 100 lookups, floor 1)   time per request median %7.3f ms, "
            "mean %7.3f ms\n",
            post ? "POST" : "GET", connections, connections * 100.0 / lookups, median(times),
            totalMs / lookups);
    }
    if (failures > 0) {
        std::printf("FAILED: %d lookups did not bring the body\n", failures);
        return 1;
    }
    return 0;
}
