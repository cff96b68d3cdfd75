/*
 * Tests the cover-art download queue against a loopback HTTP server. Each test routes a path to a
 * canned answer, points a new album at that URL, enqueues the album and waits on the queue's
 * processed, warning, error or finished signals. The server is created once per run, and its
 * routes and request log are cleared after each test, so each test counts only its own requests.
 * Albums and artists stay in their registries until the run ends. The last test covers the local
 * queue, which takes a picture lying beside a track's file instead of fetching one.
 */
#include "services/albumartqueue.h"
#include "services/localalbumartqueue.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/itempointers.h"

#include "loopbackserver.h"
#include "picturefixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets an answer be a QTest data column, as rejected_data needs.
Q_DECLARE_METATYPE(LoopbackServer::Answer)

class TestAlbumArtQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void coverWrittenOnce_data();
    void coverWrittenOnce();
    void coverNotWritten();
    void rejected_data();
    void rejected();
    void addressErrors_data();
    void addressErrors();
    void otherFormatsBecomeJpeg();
    void badCachedCoverFetchedAnew_data();
    void badCachedCoverFetchedAnew();
    void checkIsBoundedInTime();
    void localCover();

private:
    // Each call makes an album and artist under a new numbered name, so no two tests share an
    // album or its cover.
    Album *album();

    std::unique_ptr<LoopbackServer> m_server;
    // Counter behind album() names; the first call yields "Cover Artist 1" and "Cover Album 1".
    int m_albums = 0;
};

namespace {

// A 64x64 solid picture encoded as JPEG in memory, so routes can serve a real JPEG body.
QByteArray jpegBytes()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace

// Pointer types are registered before any queue runs. The server is started once for the whole
// run, and one that is not listening stops the test case here.
void TestAlbumArtQueue::initTestCase()
{
    registerItemPointerTypes();
    m_server = std::make_unique<LoopbackServer>();
    QVERIFY(m_server->isListening());
}

void TestAlbumArtQueue::cleanupTestCase()
{
    // The registries own what the tests made.
    Album::deleteAll();
    Artist::deleteAll();
}

// Without this, a route or logged request from one test would leak into the next test's
// requestCount.
void TestAlbumArtQueue::cleanup()
{
    m_server->clearLog();
    m_server->clearRoutes();
}

Album *TestAlbumArtQueue::album()
{
    const QString name = QStringLiteral("Cover Artist %1").arg(++m_albums);
    Album *result = Album::create(name);
    result->setArtists({Artist::forName(name)}, name);
    result->setTitle(QStringLiteral("Cover Album %1").arg(m_albums));
    return result;
}

void TestAlbumArtQueue::coverWrittenOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("png") << PictureFixture::pngBytes(Qt::red, 32);
    QTest::newRow("jpeg") << jpegBytes();
}

void TestAlbumArtQueue::coverWrittenOnce()
{
    // The path ends in .txt and the type says HTML, yet the body is a picture, so the queue must
    // judge by content.
    QFETCH(QByteArray, bytes);
    // Named like something else: the content decides.
    m_server->setRoute(QStringLiteral("/cover.txt"), LoopbackServer::Answer::text(200, bytes, "text/html"));
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/cover.txt")).toString());
    AlbumArtQueue queue;
    QVERIFY(queue.objectName().startsWith(QLatin1String("AlbumArtQueue")));
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy changed(album, &Album::imageChanged);
    queue.enqueue(album);
    // QTRY_COMPARE spins the event loop until the download ends or the default timeout passes.
    QTRY_COMPARE(processed.count(), 1);
    QCOMPARE(changed.count(), 1);
    QFile file(album->coverArtPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // PNG and JPEG are stored byte for byte as fetched, unlike the BMP in otherFormatsBecomeJpeg.
    QCOMPARE(file.readAll(), bytes);
    // Again: the file exists, so no request and no new write.
    queue.enqueue(album);
    QTRY_COMPARE(processed.count(), 2);
    // One request across two enqueues shows the second run was answered from the stored file.
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void TestAlbumArtQueue::coverNotWritten()
{
    m_server->setRoute(QStringLiteral("/cover.jpg"),
                       LoopbackServer::Answer::text(200, jpegBytes(), "image/jpeg"));
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/cover.jpg")).toString());
    // A folder that is not empty where the cover should be: no rename replaces it, whoever runs the
    // test.
    const QString blocker = album->coverArtPath() + QStringLiteral("/in the way");
    QVERIFY(QDir().mkpath(blocker));
    AlbumArtQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy warnings(&queue, &Queue::warning);
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(album);
    // Waiting on the sum lets an unexpected error end the wait at once, so the next line fails
    // instead of timing out.
    QTRY_COMPARE(processed.count() + errors.count(), 1);
    QCOMPARE(errors.count(), 0);
    // Said where the run's log shows it, not only on standard error.
    QCOMPARE(warnings.count(), 1);
    // The warning carries the album as its first argument and the text as its second.
    QCOMPARE(warnings.first().at(0).value<QObject *>(), album);
    QVERIFY2(warnings.first().at(1).toString().contains(QLatin1String("could not be written")),
             qPrintable(warnings.first().at(1).toString()));
    QVERIFY(QDir(blocker).exists());
    // The blocking folder stands at the cover path, so it is removed here to keep it out of later
    // runs.
    QVERIFY(QDir(album->coverArtPath()).removeRecursively());
}

void TestAlbumArtQueue::rejected_data()
{
    QTest::addColumn<LoopbackServer::Answer>("answer");
    QTest::addColumn<QString>("message");
    const QByteArray jpeg = jpegBytes();
    QTest::newRow("html page") << LoopbackServer::Answer::text(200, "<html><body>Not here</body></html>",
                                                               "image/jpeg")
                               << "Cover art is not an image";
    QTest::newRow("empty body") << LoopbackServer::Answer::text(200, QByteArray(), "image/jpeg")
                                << "Cover art download is empty";
    // Half a JPEG: the header survives but the picture does not.
    QTest::newRow("truncated jpeg") << LoopbackServer::Answer::text(200, jpeg.left(jpeg.size() / 2),
                                                                    "image/jpeg")
                                    << "Cover art is not an image";
    // Cut inside the scan data: the decoder alone would fill in grey.
    QTest::newRow("jpeg cut in scan")
        << LoopbackServer::Answer::text(200, jpeg.left(jpeg.size() - 40), "image/jpeg")
        << "Cover art is not an image";
    // A valid PNG followed by kMaxCoverBytes zero bytes exceeds the limit by the PNG's own length,
    // so only the size check can refuse it.
    QByteArray huge = PictureFixture::pngBytes(Qt::blue, 16);
    huge.append(QByteArray(int(AlbumArtQueue::kMaxCoverBytes), '\0'));
    QTest::newRow("over 20 MB") << LoopbackServer::Answer::text(200, huge, "image/png")
                                << "Cover art is larger than 20 MB";
    QTest::newRow("svg with a script")
        << LoopbackServer::Answer::text(
               200,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "onload=\"alert(1)\"><script>alert(2)</script><image "
               "xlink:href=\"file:///etc/hostname\"/></svg>",
               "image/svg+xml")
        << "Cover art is not a JPEG or PNG picture";
    // The client reports these as failures; the cover queue must end on them.
    QTest::newRow("300") << LoopbackServer::Answer::text(300, "choose") << "300";
    // The 304 and 302 answers have empty bodies, so only the status number in the message is
    // checked.
    QTest::newRow("304") << LoopbackServer::Answer::text(304, QByteArray()) << "304";
    QTest::newRow("302 without target") << LoopbackServer::Answer::text(302, QByteArray()) << "302";
    QTest::newRow("404") << LoopbackServer::Answer::text(404, "missing") << "404";
}

void TestAlbumArtQueue::rejected()
{
    QFETCH(LoopbackServer::Answer, answer);
    QFETCH(QString, message);
    m_server->setRoute(QStringLiteral("/cover"), answer);
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/cover")).toString());
    AlbumArtQueue queue;
    QSignalSpy errors(&queue, &Queue::error);
    QSignalSpy processed(&queue, &Queue::processed);
    QSignalSpy finished(&queue, &Queue::finished);
    queue.enqueue(album);
    // The test then waits for finished once the single album is done, allowing 20 seconds instead
    // of QTRY's default 5.
    queue.disableEnqueueing();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).value<QObject *>(), album);
    QVERIFY2(errors.first().at(1).toString().contains(message), qPrintable(errors.first().at(1).toString()));
    QCOMPARE(processed.count(), 0);
    // No rejected answer may leave a cover file behind.
    QVERIFY(!QFile::exists(album->coverArtPath()));
}

void TestAlbumArtQueue::addressErrors_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    // An empty URL fails at once with a fixed message and no request.
    QTest::newRow("none") << QString() << "No cover art";
    QTest::newRow("invalid") << "http://[::1"
                             << "Invalid cover art URL :http://[::1";
    // Only http and https are fetched.
    QTest::newRow("file") << "file:///etc/hostname" << QString();
    QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << QString();
    // Without a scheme it is a valid relative address, sent unchanged and
    // refused by the client.
    QTest::newRow("relative") << "cover.jpg" << QString();
}

void TestAlbumArtQueue::addressErrors()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    Album *album = this->album();
    album->setCoverArtUrl(address);
    AlbumArtQueue queue;
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(album);
    QTRY_COMPARE(errors.count(), 1);
    const QString text = errors.first().at(1).toString();
    QVERIFY(!text.isEmpty());
    // Only rows that give a message compare the text exactly.
    if (!message.isEmpty()) {
        QCOMPARE(text, message);
    }
    QVERIFY(!QFile::exists(album->coverArtPath()));
}

void TestAlbumArtQueue::localCover()
{
    // The temporary directory and the cover in it are deleted when the test returns.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage picture = QImage::fromData(PictureFixture::pngBytes(Qt::green, 300));
    // The cover is saved as cover.jpg in the same directory as the track's path.
    QVERIFY(picture.save(dir.filePath(QStringLiteral("cover.jpg")), "JPG"));
    Album *album = this->album();
    auto track = std::make_unique<Track>();
    auto *tags = new Tags;
    tags->setPath(dir.filePath(QStringLiteral("song.flac")));
    track->setTags(tags);
    auto *fix = new Fix(track.get());
    fix->setAlbum(album);
    track->addFix(fix);
    LocalAlbumArtQueue queue;
    QVERIFY(queue.objectName().startsWith(QLatin1String("LocalAlbumArtQueue")));
    QSignalSpy processed(&queue, &Queue::processed);
    // The track is queued, not the album; the album is reached through the track's fix.
    queue.enqueue(track.get());
    QTRY_COMPARE(processed.count(), 1);
    QVERIFY(album->hasCoverArt());
    // Having cover art is not enough: the stored file must also decode.
    QVERIFY(!QImage(album->coverArtPath()).isNull());
}

void TestAlbumArtQueue::otherFormatsBecomeJpeg()
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // BMP is neither JPEG nor PNG, so the queue has to convert it.
    image.save(&buffer, "BMP");
    m_server->setRoute(QStringLiteral("/cover.bmp"), LoopbackServer::Answer::text(200, bmp, "image/bmp"));
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/cover.bmp")).toString());
    AlbumArtQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    queue.enqueue(album);
    QTRY_COMPARE(processed.count(), 1);
    const QByteArray stored = album->coverArtData();
    // The stored data is JPEG and keeps the 24x24 size of the BMP.
    QCOMPARE(Cover::mimeTypeOf(stored), QByteArray("image/jpeg"));
    QCOMPARE(QImage::fromData(stored).size(), QSize(24, 24));
}

void TestAlbumArtQueue::badCachedCoverFetchedAnew_data()
{
    QTest::addColumn<QByteArray>("planted");
    QTest::newRow("svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"x()\"/>");
    QTest::newRow("not a picture") << QByteArray("garbage");
    // 5001 x 5000 = 25,005,000 pixels. A uniform zero fill keeps the PNG small, so only the pixel
    // count can reject it, not its byte size.
    QImage huge(5001, 5000, QImage::Format_Grayscale8);
    huge.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    QTest::newRow("past the pixel limit") << png;
}

void TestAlbumArtQueue::badCachedCoverFetchedAnew()
{
    QFETCH(QByteArray, planted);
    const QByteArray good = PictureFixture::pngBytes(Qt::red, 32);
    m_server->setRoute(QStringLiteral("/cover"), LoopbackServer::Answer::text(200, good, "image/png"));
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/cover")).toString());
    // Planted data stands in the cache as if an earlier run had stored it; hasCoverArt must report
    // it before the queue runs.
    album->setCoverArtData(planted);
    QVERIFY(album->hasCoverArt());
    AlbumArtQueue queue;
    QSignalSpy processed(&queue, &Queue::processed);
    // The queue must warn while deleting the planted file, and QTest fails if this expected
    // warning never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Removing cover file")));
    queue.enqueue(album);
    QTRY_COMPARE(processed.count(), 1);
    // Exactly one request shows the bad cached file was not accepted and was fetched again.
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(album->coverArtData(), good);
}

void TestAlbumArtQueue::checkIsBoundedInTime()
{
    // 3000 x 3000 = 9,000,000 pixels; with a check timeout of 0 the decode cannot finish within
    // the limit.
    QImage image(3000, 3000, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    m_server->setRoute(QStringLiteral("/slow.png"), LoopbackServer::Answer::text(200, png, "image/png"));
    Album *album = this->album();
    album->setCoverArtUrl(m_server->url(QStringLiteral("/slow.png")).toString());
    AlbumArtQueue queue;
    queue.setCheckTimeout(0);
    QSignalSpy errors(&queue, &Queue::error);
    queue.enqueue(album);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Cover art took too long to decode"));
    // The timed-out picture is not stored.
    QVERIFY(!album->hasCoverArt());
}

QTEST_GUILESS_MAIN(TestAlbumArtQueue)
#include "tst_albumartqueue.moc"
