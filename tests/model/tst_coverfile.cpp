/*
 * Tests cover-art checking and the on-disk cover cache of albums. Cover::checked and
 * coverPictureFor keep JPEG and PNG as they are, re-encode other decodable formats as JPEG, and
 * refuse the rest. Albums keep cover files in a cache folder under the home directory, keyed by
 * artist and by release-group id or whole title. The file tests plant FIFOs, folders, symlinks,
 * oversized files and unchecked files there, and expect reads to report no cover, refused files to
 * be removed, and writes to replace the planted entry rather than follow it. cleanup drops albums,
 * artists, options and the whole cover folder after every test.
 */
#include "model/album.h"
#include "model/artist.h"
#include "model/coverfile.h"
#include "model/formats/tagwriters.h"
#include "model/option.h"

#include "picturefixture.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Encodes an image into memory in the named Qt format, giving test input as JPEG, BMP or PNG.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A uniformly filled image. Its size sets the pixel count the checks see.
QImage plain(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

// A 1x1 GIF: Qt reads GIF but cannot write it.
QByteArray gifBytes()
{
    return QByteArray::fromHex(
        "47494638396101000100800000ff000000000021f90400000000002c00000000010001000002024401003b");
}

// An SVG holding script content and an image reference to a local file. The checks must refuse it
// as not JPEG or PNG.
QByteArray svgBytes()
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n"
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                             "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"64\" "
                             "onload=\"alert(1)\"><script>alert(2)</script>"
                             "<image xlink:href=\"file:///etc/hostname\" width=\"64\" height=\"64\"/></svg>");
}

} // namespace

class TestCoverFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void checked_data();
    void checked();
    void embeddedPicture_data();
    void embeddedPicture();
    void keyedByIdOrWholeTitle();
    void notRegularFilesAreNoCover_data();
    void notRegularFilesAreNoCover();
    void linksNeverFollowed_data();
    void linksNeverFollowed();
    void oversizeFileRemoved();
    void plantedCoverPassesTheChecks_data();
    void plantedCoverPassesTheChecks();

private:
    // Makes an album whose id is "local " plus the title, which is not a release-group id, so its
    // cover path is keyed by the artist "Ann" and the title.
    Album *album(const QString &title = QStringLiteral("Blue"));
};

void TestCoverFile::initTestCase()
{
    // The cover folder must lie under a home directory inside the temporary folder, so the
    // recursive removal in cleanup only touches test files.
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY(coverArtCacheDir().startsWith(QDir::homePath()));
    QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
}

void TestCoverFile::cleanup()
{
    Album::deleteAll();
    Artist::deleteAll();
    Option::resetAll();
    const QString files = QDir::cleanPath(coverArtCacheDir());
    // A test may leave the cover folder itself as a symlink to a folder outside the cache.
    // Removing the link first means removeRecursively only meets a real folder, if there is one.
    if (QFileInfo(files).isSymLink()) {
        QFile::remove(files);
    }
    QDir(files).removeRecursively();
}

Album *TestCoverFile::album(const QString &title)
{
    Album *album = Album::create(QStringLiteral("local ") + title);
    album->setArtist(Artist::forName(QStringLiteral("Ann")));
    album->setTitle(title);
    return album;
}

void TestCoverFile::checked_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("mimeType"); // empty: refused
    QTest::addColumn<bool>("kept");           // the bytes unchanged
    QTest::addColumn<QString>("problem");
    const QByteArray jpeg = encoded(plain(64, 48), "JPG");
    // kept is true only for JPEG and PNG, which pass through byte for byte. GIF and BMP decode and
    // come back re-encoded as JPEG.
    QTest::newRow("jpeg") << jpeg << QByteArray("image/jpeg") << true << QString();
    QTest::newRow("png") << PictureFixture::pngBytes(Qt::red, 32) << QByteArray("image/png") << true
                         << QString();
    QTest::newRow("gif becomes jpeg") << gifBytes() << QByteArray("image/jpeg") << false << QString();
    QTest::newRow("bmp becomes jpeg")
        << encoded(plain(20, 20), "BMP") << QByteArray("image/jpeg") << false << QString();
    QTest::newRow("svg with a script")
        << svgBytes() << QByteArray() << false << "Cover art is not a JPEG or PNG picture";
    QTest::newRow("jpeg cut short") << jpeg.left(jpeg.size() / 2) << QByteArray() << false
                                    << "Cover art is not an image";
    QTest::newRow("empty") << QByteArray() << QByteArray() << false << "Cover art download is empty";
    // Told from the header alone: a few hundred kilobytes that would decode to 100 MB and more.
    QTest::newRow("at the pixel limit") << encoded(plain(5000, 5000, QImage::Format_Grayscale8), "PNG")
                                        << QByteArray("image/png") << true << QString();
    // 5000 by 5000 is 25,000,000 pixels and passes, while 5001 by 5000 is 25,005,000 and fails, so
    // the limit lies between the two. Grayscale keeps the encoded PNG small.
    QTest::newRow("past the pixel limit") << encoded(plain(5001, 5000, QImage::Format_Grayscale8), "PNG")
                                          << QByteArray() << false << "Cover art is too large to decode";
}

void TestCoverFile::checked()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, mimeType);
    QFETCH(bool, kept);
    QFETCH(QString, problem);
    for (int round = 0; round < 2; ++round) { // the second from what the first found
        const Cover::Picture picture = Cover::checked(bytes);
        QCOMPARE(picture.problem, problem);
        QCOMPARE(picture.mimeType, mimeType);
        QCOMPARE(picture.isNull(), mimeType.isEmpty());
        // Converted bytes cannot equal the input, so they are checked by sniffing their type and
        // decoding them again.
        if (kept) {
            QCOMPARE(picture.bytes, bytes);
        } else if (!mimeType.isEmpty()) {
            QCOMPARE(Cover::mimeTypeOf(picture.bytes), mimeType);
            QVERIFY(!QImage::fromData(picture.bytes).isNull());
        }
    }
}

void TestCoverFile::embeddedPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("png") << PictureFixture::pngBytes(Qt::red, 32) << "image/png"
                         << "png";
    // coverPictureFor converts GIF to JPEG and gives the matching "jpg" suffix. An SVG gives a
    // null picture with an empty type and suffix.
    QTest::newRow("gif") << gifBytes() << "image/jpeg"
                         << "jpg";
    QTest::newRow("svg") << svgBytes() << QString() << QString();
}

void TestCoverFile::embeddedPicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mimeType);
    QFETCH(QString, suffix);
    const CoverPicture cover = coverPictureFor(bytes);
    QCOMPARE(cover.mimeType, mimeType);
    QCOMPARE(cover.suffix, suffix);
    QCOMPARE(cover.isNull(), mimeType.isEmpty());
    if (!cover.isNull()) {
        QCOMPARE(QString::fromLatin1(Cover::mimeTypeOf(cover.data)), mimeType);
    }
}

void TestCoverFile::keyedByIdOrWholeTitle()
{
    // No letters or digits: the comparison key of each title is empty.
    Album *plus = album(QStringLiteral("+"));
    Album *divide = album(QStringLiteral("\u00f7"));
    // Both titles have an empty comparison key, yet their paths differ, so the path depends on the
    // whole title and not on its key. Writing one cover leaves the other album without one.
    QVERIFY(plus->coverArtPath() != divide->coverArtPath());
    plus->setCoverArtData(PictureFixture::pngBytes(Qt::red));
    QVERIFY(plus->hasCoverArt());
    QVERIFY(!divide->hasCoverArt());
    QCOMPARE(divide->coverArtData(), QByteArray());

    // An album of identification by its release-group id, whatever its title.
    const QString id = QStringLiteral("6b5e8b8a-3c9f-4bfe-9a34-2e1d7b1c0a11");
    Album *identified = Album::create(id);
    identified->setArtist(Artist::forName(QStringLiteral("Ann")));
    identified->setTitle(QStringLiteral("+"));
    QCOMPARE(identified->coverArtPath(),
             coverArtCacheDir() + QStringLiteral("ann/") + id + QStringLiteral("/_cover"));
    QVERIFY(!identified->hasCoverArt());

    // Only an id of that form names a folder.
    Album *odd = Album::create(QStringLiteral("../../x"));
    odd->setTitle(QStringLiteral("+"));
    // absoluteFilePath resolves any "..", so this checks that the odd id adds no folders. With no
    // artist set, the path falls back to _unknown and to the hashed title.
    QCOMPARE(QFileInfo(odd->coverArtPath()).absoluteFilePath(),
             coverArtCacheDir() + QStringLiteral("_unknown/title-") + sha1Hex(QStringLiteral("+")) +
                 QStringLiteral("/_cover"));
}

void TestCoverFile::notRegularFilesAreNoCover_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("folder") << "folder";
}

void TestCoverFile::notRegularFilesAreNoCover()
{
    QFETCH(QString, kind);
    Album *album = this->album();
    const QString path = album->coverArtPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Each row plants something at the cover path that is not a readable regular file: a FIFO, a
    // zero-length file or a folder.
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("empty")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(path));
    }

    // On a thread of its own: a reader stuck in open() would hold it for good.
    auto done = std::make_shared<std::atomic<int>>(0);
    std::thread([album, done] {
        const bool has = album->hasCoverArt();
        const bool data = !album->coverArtData().isEmpty();
        const bool image = !album->coverImage().isNull();
        done->store(has || data || image ? 2 : 1);
    }).detach();
    // Waits up to 10 seconds. A reader blocked on the FIFO would leave done at 0, and the test
    // fails here.
    QTRY_VERIFY_WITH_TIMEOUT(done->load() != 0, 10000);
    QCOMPARE(done->load(), 1);

    // A new cover replaces a FIFO or an empty file.
    if (kind != QLatin1String("folder")) {
        const QByteArray red = PictureFixture::pngBytes(Qt::red);
        album->setCoverArtData(red);
        QVERIFY(album->hasCoverArt());
        QCOMPARE(album->coverArtData(), red);
    }
}

void TestCoverFile::linksNeverFollowed_data()
{
    QTest::addColumn<QString>("link");   // relative to the cover folder; "." is the folder itself
    QTest::addColumn<QString>("target"); // relative to a folder outside the cache
    QTest::newRow("cover linked to an outside picture") << "ann/COVER"
                                                        << "picture";
    QTest::newRow("dangling cover link") << "ann/COVER"
                                         << "created";
    QTest::newRow("artist folder linked outside") << "ann"
                                                  << "folder";
    QTest::newRow("cover folder itself linked outside") << "."
                                                        << "whole";
}

void TestCoverFile::linksNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    Album *album = this->album();
    const QString path = album->coverArtPath();
    const QString relative = path.mid(coverArtCacheDir().size()); // ann/title-.../_cover
    // The second path section is the title folder. COVER in the link column expands to that folder
    // plus "/_cover".
    const QString titleFolder = relative.section(QLatin1Char('/'), 1, 1);
    link.replace(QStringLiteral("COVER"), titleFolder + QStringLiteral("/_cover"));

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QByteArray precious = PictureFixture::pngBytes(Qt::green, 20);
    // plant writes a valid picture at every outside place a row's link leads to, so a followed
    // link would find a real cover and fail the checks below.
    auto plant = [&](const QString &name) {
        QVERIFY(QDir().mkpath(QFileInfo(outside.filePath(name)).absolutePath()));
        QFile file(outside.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    };
    plant(QStringLiteral("picture"));
    plant(QStringLiteral("folder/") + titleFolder + QStringLiteral("/_cover"));
    plant(QStringLiteral("whole/") + relative);

    // cleanPath turns the "." row into the cover folder itself, which then becomes the link.
    const QString linkPath = QDir::cleanPath(coverArtCacheDir() + link);
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
    QVERIFY(QFile::link(outside.filePath(target), linkPath));

    // What a link leads to is no cover...
    QVERIFY(!album->hasCoverArt());
    QCOMPARE(album->coverArtData(), QByteArray());
    QVERIFY(album->coverImage().isNull());
    // ...and is never written to: the link makes way for a real file in the cache.
    const QByteArray red = PictureFixture::pngBytes(Qt::red);
    album->setCoverArtData(red);
    QVERIFY(album->hasCoverArt());
    QCOMPARE(album->coverArtData(), red);
    QVERIFY(!QFileInfo(linkPath).isSymLink());
    // The dangling row's target was never planted, and it must still not exist after the write.
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("created"))));
    // Every planted picture keeps its bytes, which shows that no write went through any link.
    for (const QString &name :
         {QStringLiteral("picture"), QStringLiteral("folder/") + titleFolder + QStringLiteral("/_cover"),
          QStringLiteral("whole/") + relative}) {
        QFile file(outside.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), precious);
    }
}

void TestCoverFile::oversizeFileRemoved()
{
    Album *album = this->album();
    album->setCoverArtData(PictureFixture::pngBytes(Qt::red));
    const QString path = album->coverArtPath();
    // Sparse, so it costs no disk; read whole it would cost 1.5 GiB of memory.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(1536) * 1024 * 1024), 0);
    // The 1536 MiB file, 1,610,612,736 bytes, is refused by its size. No cover is reported, and
    // the read warns and deletes the file.
    QVERIFY(!album->hasCoverArt());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("larger than")));
    QCOMPARE(album->coverArtData(), QByteArray());
    QVERIFY(!QFileInfo::exists(path));
}

void TestCoverFile::plantedCoverPassesTheChecks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("mimeType"); // empty: no cover, and the file goes
    // Each row writes bytes straight to the cover path, bypassing setCoverArtData, so only the
    // read-side checks stand between those bytes and the album.
    QTest::newRow("svg") << svgBytes() << QByteArray();
    QTest::newRow("past the pixel limit")
        << encoded(plain(5001, 5000, QImage::Format_Grayscale8), "PNG") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("not a picture") << QByteArray();
    QTest::newRow("bmp") << encoded(plain(20, 20), "BMP") << QByteArray("image/jpeg");
    QTest::newRow("png") << PictureFixture::pngBytes(Qt::blue) << QByteArray("image/png");
}

void TestCoverFile::plantedCoverPassesTheChecks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, mimeType);
    Album *album = this->album();
    const QString path = album->coverArtPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A refused file is removed with a warning. ignoreMessage expects that warning and keeps it
    // out of the test output.
    if (mimeType.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Removing cover file")));
    }
    const QByteArray data = album->coverArtData();
    QCOMPARE(Cover::mimeTypeOf(data), mimeType);
    // An accepted BMP comes back as JPEG, and the file on disk then holds that JPEG, as the
    // read-back below confirms.
    QCOMPARE(QFileInfo::exists(path), !mimeType.isEmpty());
    if (!mimeType.isEmpty()) {
        // Read again as written now, without a second check.
        QCOMPARE(album->coverArtData(), data);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    }
}

QTEST_GUILESS_MAIN(TestCoverFile)
#include "tst_coverfile.moc"
