// Peak memory of the exchanges and files that hostile answers or a tampered cache can make large:
// endless bodies (ended by the body bound) to a GET and to a POST, read by a thread that is busy for
// a while, a 1.5 GiB local cache entry (sparse), and the
// largest cover accepted (a PNG at the pixel limit, checked and embedded). Each figure is the rise
// of the process's peak resident size over what it held before, printed beside its floor.
//
// Usage: bench_httpmemory

#include "http/http.h"
#include "http/localcache.h"
#include "model/coverfile.h"
#include "model/formats/tagwriters.h"

#include "loopbackserver.h"
#include "privatehome.h"
#include "replycollector.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

qint64 statusField(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name)) {
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// Resets the peak to what is resident now (Linux 4.0 and later).
void resetPeak()
{
    malloc_trim(0);
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

struct Figure
{
    const char *name;
    double floorMiB;
    double ceilingMiB;
};

void print(const Figure &figure, qint64 before, double seconds, const QString &outcome)
{
    const double rise = double(statusField("VmHWM:") - before) / kMiB;
    std::printf("%-36s peak +%8.1f MiB   floor %6.1f MiB   bound %6.1f MiB   %6.2f s   %s\n", figure.name,
                rise, figure.floorMiB, figure.ceilingMiB, seconds, qPrintable(outcome));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!usePrivateHome(home)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    std::printf("Peak resident memory over the baseline, per exchange or file\n");

    {
        LoopbackServer server;
        LoopbackServer::Answer chunked =
            LoopbackServer::Answer::text(200, "10000\r\n" + QByteArray(0x10000, 'e') + "\r\n");
        chunked.chunked = true;
        chunked.endless = true;
        LoopbackServer::Answer plain = LoopbackServer::Answer::text(200, QByteArray(0x10000, 'e'));
        plain.endless = true;
        server.setRoute(QStringLiteral("/chunked"), chunked);
        server.setRoute(QStringLiteral("/plain"), plain);
        struct Exchange
        {
            const char *name;
            bool post;
            const char *path;
            int busyMs;
        };
        // The thread that reads the answer is busy for a while after sending, as the Worker thread
        // is while it reads tags: nothing may take the body in on its behalf meanwhile.
        const Exchange exchanges[] = {
            {"endless chunked body", false, "/chunked", 0},
            {"GET, chunked, reader busy 2 s", false, "/chunked", 2000},
            {"POST, chunked, reader busy 2 s", true, "/chunked", 2000},
            {"POST, no length, reader busy 2 s", true, "/plain", 2000},
        };
        for (const Exchange &exchange : exchanges) {
            Http http;
            http.setReadTimeout(60000);
            resetPeak();
            const qint64 before = statusField("VmRSS:");
            const qint64 sentBefore = server.bytesSent();
            QElapsedTimer clock;
            clock.start();
            const QUrl url = server.url(QString::fromLatin1(exchange.path));
            ReplyCollector reply(exchange.post ? http.post(url, "fingerprint=x") : http.get(url));
            if (exchange.busyMs > 0) {
                server.waitForRequests(server.requestCount() + 1);
                QThread::msleep(ulong(exchange.busyMs));
            }
            reply.waitForFinished(300000);
            // Only a body cut at its bound measured what the bound holds.
            if (reply.errors.isEmpty()) {
                std::printf("FAILED: %s: the endless body was not cut at its bound\n", exchange.name);
                return 1;
            }
            const double bound = double(Http::kDefaultMaxBodySize) / kMiB;
            // The body held up to its bound, once; Qt's read buffer and the sockets' beside it.
            print({exchange.name, bound, bound + 8}, before, clock.elapsed() / 1000.0,
                  QStringLiteral("%1, server sent %2 MiB")
                      .arg(reply.errors.value(0).section(QLatin1Char('('), -1).remove(QLatin1Char(')')))
                      .arg(double(server.bytesSent() - sentBefore) / kMiB, 0, 'f', 1));
        }
    }

    {
        LocalCache *cache = LocalCache::instance(QStringLiteral("bench"));
        const QString path = LocalCache::hash(QStringLiteral("big"));
        cache->insert(path, "x");
        const QByteArray file = QFile::encodeName(cache->directory() + path);
        if (::truncate(file.constData(), off_t(1536) * 1024 * 1024) != 0) {
            std::fprintf(stderr, "Cannot make the sparse entry\n");
            return 1;
        }
        resetPeak();
        const qint64 before = statusField("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const bool cached = cache->isCached(path);
        const QByteArray value = cache->value(path);
        print({"1.5 GiB local cache entry", 0, 1}, before, clock.elapsed() / 1000.0,
              QStringLiteral("%1, %2 bytes read, entry %3")
                  .arg(cached ? QStringLiteral("hit") : QStringLiteral("miss"))
                  .arg(value.size())
                  .arg(QFile::exists(QFile::decodeName(file)) ? QStringLiteral("kept")
                                                              : QStringLiteral("removed")));
    }

    {
        // The largest accepted: exactly at the pixel limit, in colour, so that it decodes to 4 bytes
        // a pixel; noise keeps the file from being trivially small.
        const int side = 5000;
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < side; ++x) {
                line[x] = 0xff000000u | quint32((x * 7 + y * 13) & 0xff) << 16 | quint32((x ^ y) & 0xff);
            }
        }
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        image = QImage();
        resetPeak();
        const qint64 before = statusField("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const Cover::Picture picture = Cover::checked(png);
        const CoverPicture embedded = coverPictureFor(png); // the verdict of the check, not a second decode
        if (picture.isNull() || embedded.mimeType.isEmpty()) {
            std::printf("FAILED: the largest cover accepted was refused: %s\n", qPrintable(picture.problem));
            return 1;
        }
        const double decoded = double(side) * side * 4 / kMiB;
        print({"largest cover accepted (25 MP PNG)", decoded, decoded + png.size() / kMiB + 8}, before,
              clock.elapsed() / 1000.0,
              QStringLiteral("%1, %2 KiB file, embedded as %3")
                  .arg(picture.isNull() ? picture.problem : QStringLiteral("accepted"))
                  .arg(png.size() / 1024)
                  .arg(embedded.mimeType));
    }
    return 0;
}
