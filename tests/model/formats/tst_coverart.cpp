/*
 * Tests the cover-art readers: embeddedPictureData, embeddedCoverImage, xiphPictureData,
 * apePictureData, findFolderCoverImage and localAlbumArt. initTestCase must run first, since it
 * builds the fixtures and loads the front and back reference images into m_front and m_back. Most
 * tests copy a fixture into m_dir under a file name of their own, rewrite its picture fields
 * through TagLib or metaflac, and compare the returned bytes with a reference image. Some tests
 * build TagLib tags in memory and hand them straight to the field readers. The folder tests write
 * one image of a chosen name and size into a fresh folder and check whether it is found and at
 * what size.
 */
#include "model/formats/coverart.h"

#include "audiofixtures.h"
#include "filebytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

namespace {

// Lets the Qt byte arrays in this file be handed to TagLib setters, with the length cast to
// TagLib's unsigned size.
TagLib::ByteVector vector(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), uint(bytes.size()));
}

void addApic(TagLib::ID3v2::Tag *tag, const QByteArray &bytes, TagLib::ID3v2::AttachedPictureFrame::Type type)
{
    // The frame goes to tag->addFrame, which takes ownership in TagLib, so it is never deleted
    // here.
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setPicture(vector(bytes));
    frame->setType(type);
    // The MIME type is image/png whatever the bytes are, even for the JPEG front cover or the junk
    // bytes in undecodablePicture.
    frame->setMimeType("image/png");
    tag->addFrame(frame);
}

// Qt writes no GIF; ffmpeg does.
bool writeImage(const QString &path, const QSize &size)
{
    // Any other suffix is saved by QImage, which picks the format from the suffix.
    if (!path.endsWith(QLatin1String(".gif"))) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        return image.save(path);
    }
    QProcess tool;
    // The lavfi color source renders a single green frame of the asked size; for example, 200x180
    // gives "color=c=green:s=200x180".
    tool.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=green:s=%1x%2").arg(size.width()).arg(size.height()),
                QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    // waitForFinished returns false when ffmpeg cannot be started or times out, so that counts as
    // a failure too.
    return tool.waitForFinished() && tool.exitCode() == 0;
}

} // namespace

class TestCoverArt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frontCoverPreferred();
    void onlyBackCover();
    void flacFallsBackToCommentPicture();
    void xiphCoverArtField();
    void oggFlacPictureBlock();
    void apeCoverOnMpegIsIgnored();
    void mp4FirstCover();
    void undecodablePicture();
    void malformedPictureFields();
    void apeCoverLayout_data();
    void apeCoverLayout();
    void folderSearch_data();
    void folderSearch();
    void folderSearchFromManyThreads();
    void localAlbumArtFallsBack();

private:
    // Each test copies into this folder under a distinct name, so edited copies never overwrite
    // one another.
    QTemporaryDir m_dir;
    QByteArray m_front;
    QByteArray m_back;
};

void TestCoverArt::initTestCase()
{
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    m_front = fileBytes(AudioFixtures::picturePath(QStringLiteral("front.jpg")));
    m_back = fileBytes(AudioFixtures::picturePath(QStringLiteral("back.png")));
    // An empty reference could match an empty result, and the comparisons below would then prove
    // nothing.
    QVERIFY(!m_front.isEmpty());
    QVERIFY(!m_back.isEmpty());
}

// The mp3 fixture holds the back cover first and the front cover second.
void TestCoverArt::frontCoverPreferred()
{
    QCOMPARE(embeddedPictureData(AudioFixtures::path(QStringLiteral("mp3"))), m_front);
    QCOMPARE(embeddedPictureData(AudioFixtures::path(QStringLiteral("flac"))), m_front);
}

void TestCoverArt::onlyBackCover()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("mp3"), QStringLiteral("back.mp3"));
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        // ID3v2Tag(false) creates no tag, so this relies on the fixture having one. After all APIC
        // frames are removed, only the back cover is left.
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        tag->removeFrames("APIC");
        addApic(tag, m_back, TagLib::ID3v2::AttachedPictureFrame::BackCover);
        QVERIFY(file.save());
    }
    QCOMPARE(embeddedPictureData(path), m_back);
}

void TestCoverArt::flacFallsBackToCommentPicture()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("flac"), QStringLiteral("comment.flac"));
    {
        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        file.removePictures();
        QVERIFY(file.save());
    }
    // With every picture block removed, the result is a null array, not an empty one.
    QVERIFY(embeddedPictureData(path).isNull());

    // A picture block inside the comment, as some taggers write it.
    TagLib::FLAC::Picture block;
    block.setType(TagLib::FLAC::Picture::FrontCover);
    block.setMimeType("image/png");
    block.setData(vector(m_back));
    // render() gives the binary FLAC picture block. Its base64 text is the value a
    // METADATA_BLOCK_PICTURE comment field holds.
    const TagLib::ByteVector rendered = block.render();
    const QByteArray base64 = QByteArray(rendered.data(), int(rendered.size())).toBase64();
    QProcess tool;
    tool.start(QStringLiteral("metaflac"),
               {QStringLiteral("--set-tag=METADATA_BLOCK_PICTURE=") + QString::fromLatin1(base64), path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(embeddedPictureData(path), m_back);
}

void TestCoverArt::xiphCoverArtField()
{
    // The ogg fixture carries its cover in the older COVERART field only.
    QCOMPARE(embeddedPictureData(AudioFixtures::path(QStringLiteral("ogg"))), m_front);

    TagLib::Ogg::XiphComment comment;
    // COVERART holds the base64 of the bare image, not of a picture block, so this checks the
    // second form the reader decodes.
    comment.addField("COVERART", TagLib::String(m_back.toBase64().constData()));
    QCOMPARE(xiphPictureData(&comment), m_back);
}

// flac --ogg keeps the picture in a metadata block of its own; a picture in
// the comment, where TagLib writes one, comes first.
void TestCoverArt::oggFlacPictureBlock()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("oga"), QStringLiteral("block.oga"));
    QCOMPARE(embeddedPictureData(path), m_front);
    {
        TagLib::Ogg::FLAC::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid());
        // The comment starts with no pictures, so the back cover found at the end can only come
        // from the picture added here.
        QVERIFY(file.tag()->pictureList().isEmpty());
        auto *picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/png");
        picture->setData(vector(m_back));
        file.tag()->addPicture(picture);
        QVERIFY(file.save());
    }
    QCOMPARE(embeddedPictureData(path), m_back);
}

void TestCoverArt::apeCoverOnMpegIsIgnored()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("mp3-id3v1"), QStringLiteral("ape.mp3"));
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        TagLib::APE::Item item;
        item.setKey("COVER ART (FRONT)");
        item.setType(TagLib::APE::Item::Binary);
        // The APE binary cover layout: a file name, a NUL byte, then the image bytes.
        item.setBinaryData(vector(QByteArray("front.jpg") + '\0' + m_front));
        file.APETag(true)->setItem("COVER ART (FRONT)", item);
        // Saving with only the APE and ID3v1 flags writes only those tags.
        QVERIFY(file.save(TagLib::MPEG::File::APE | TagLib::MPEG::File::ID3v1));
    }
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        // Reopening proves the APE tag is really on disk, so the null result below comes from the
        // reader, not from a failed save.
        QVERIFY(file.hasAPETag());
    }
    QVERIFY(embeddedPictureData(path).isNull());
}

void TestCoverArt::mp4FirstCover()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("m4a"), QStringLiteral("two.m4a"));
    {
        TagLib::MP4::File file(QFile::encodeName(path).constData());
        TagLib::MP4::CoverArtList covers;
        // The PNG back cover is listed before the JPEG front cover. The expected back cover shows
        // that MP4 takes the first entry, unlike the ID3v2 front-cover rule.
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, vector(m_back)));
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, vector(m_front)));
        file.tag()->setItem("covr", TagLib::MP4::Item(covers));
        QVERIFY(file.save());
    }
    QCOMPARE(embeddedPictureData(path), m_back);
}

void TestCoverArt::undecodablePicture()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("mp3"), QStringLiteral("junk.mp3"));
    const QByteArray junk("definitely not an image");
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        tag->removeFrames("APIC");
        addApic(tag, junk, TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        QVERIFY(file.save());
    }
    // The raw bytes come back as stored; only the decode in embeddedCoverImage turns junk into a
    // null image.
    QCOMPARE(embeddedPictureData(path), junk);
    QVERIFY(embeddedCoverImage(path).isNull());
}

// Picture fields whose bytes are not what they claim give no picture.
void TestCoverArt::malformedPictureFields()
{
    TagLib::Ogg::XiphComment blocks;
    blocks.addField("METADATA_BLOCK_PICTURE", "not base64 at all!");
    // Passing false keeps the first field, so both bad fields are present: text that is not
    // base64, and 8 bytes of 0xff that are no picture block.
    blocks.addField("METADATA_BLOCK_PICTURE", TagLib::String(QByteArray(8, '\xff').toBase64().constData()),
                    false);
    // Here the result is tested with isEmpty, not isNull as in the other cases.
    QVERIFY(xiphPictureData(&blocks).isEmpty());

    TagLib::APE::Tag ape;
    ape.addValue("COVER ART (FRONT)", "a text, not binary data");
    QVERIFY(apePictureData(&ape).isNull());

    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("wma"), QStringLiteral("text-picture.wma"));
    {
        TagLib::ASF::File file(QFile::encodeName(path).constData());
        // A text attribute where a picture is expected.
        file.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(TagLib::String("no picture")));
        QVERIFY(file.save());
    }
    QVERIFY(embeddedPictureData(path).isNull());
}

void TestCoverArt::apeCoverLayout_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("bare");
    QTest::addColumn<QByteArray>("image");
    // A real BMP starts with "BM", so the last two rows check that a true signature is still
    // found, with or without a name before it.
    QImage bmp(8, 8, QImage::Format_RGB32);
    bmp.fill(Qt::red);
    QByteArray bmpBytes;
    QBuffer buffer(&bmpBytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(bmp.save(&buffer, "BMP"));
    // stored is the file-name part; bare means the data is the image alone, with no name and no
    // NUL.
    QTest::newRow("file name, NUL, image") << QByteArray("cover.jpg") << false << m_front;
    // Unlike the bare row, this data still starts with the NUL separator before the image.
    QTest::newRow("empty file name") << QByteArray() << false << m_front;
    QTest::newRow("bare image") << QByteArray() << true << m_front;
    // Two letters of a file name are no BMP signature.
    QTest::newRow("file name starting BM") << QByteArray("BMcover.jpg") << false << m_front;
    QTest::newRow("file name starting GIF8") << QByteArray("GIF8 scan.jpg") << false << m_front;
    QTest::newRow("bare bmp") << QByteArray() << true << bmpBytes;
    QTest::newRow("file name, NUL, bmp") << QByteArray("BMP.bmp") << false << bmpBytes;
}

void TestCoverArt::apeCoverLayout()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, bare);
    QFETCH(QByteArray, image);
    // For example, stored "cover.jpg" with bare false gives "cover.jpg\0" followed by the image;
    // with bare true, stored is ignored.
    const QByteArray data = bare ? image : stored + '\0' + image;
    TagLib::APE::Tag tag;
    TagLib::APE::Item item;
    item.setKey("COVER ART (FRONT)");
    item.setType(TagLib::APE::Item::Binary);
    item.setBinaryData(vector(data));
    tag.setItem("COVER ART (FRONT)", item);
    // The reader must strip any name and separator and return exactly the image bytes.
    QCOMPARE(apePictureData(&tag), image);
}

void TestCoverArt::folderSearch_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QSize>("size");
    // found is the expected image size; an invalid QSize means no image should be found.
    QTest::addColumn<QSize>("found");
    // The name is matched regardless of case here ("Cover.JPG"), and as part of a longer name in
    // the "name inside" row.
    QTest::newRow("large cover scaled") << QStringLiteral("Cover.JPG") << QSize(600, 600) << QSize(300, 300);
    QTest::newRow("too small") << QStringLiteral("cover.jpg") << QSize(100, 100) << QSize();
    QTest::newRow("too wide") << QStringLiteral("front.png") << QSize(600, 300) << QSize();
    QTest::newRow("kept as is") << QStringLiteral("folder.gif") << QSize(200, 180) << QSize(200, 180);
    QTest::newRow("name inside") << QStringLiteral("my-cover-scan.png") << QSize(200, 200) << QSize(200, 200);
    QTest::newRow("other name") << QStringLiteral("scan.png") << QSize(200, 200) << QSize();
}

void TestCoverArt::folderSearch()
{
    QFETCH(QString, fileName);
    QFETCH(QSize, size);
    QFETCH(QSize, found);
    // A fresh folder per row, so the one image written is the only candidate.
    QTemporaryDir dir;
    QVERIFY(writeImage(dir.filePath(fileName), size));
    const QImage result = findFolderCoverImage(dir.path());
    QCOMPARE(result.isNull(), !found.isValid());
    if (found.isValid()) {
        QCOMPARE(result.size(), found);
    }
}

// Scanner threads look for folder covers at the same time.
void TestCoverArt::folderSearchFromManyThreads()
{
    QTemporaryDir withCover;
    QTemporaryDir withoutCover;
    // The first name contains "front", while scan.png and booklet.png contain none of the names in
    // folderSearch's matching rows. So the even threads should always find a cover and the odd
    // ones never.
    QVERIFY(writeImage(withCover.filePath(QStringLiteral("my-front-scan.png")), QSize(200, 200)));
    QVERIFY(writeImage(withoutCover.filePath(QStringLiteral("scan.png")), QSize(200, 200)));
    QVERIFY(writeImage(withoutCover.filePath(QStringLiteral("booklet.png")), QSize(200, 200)));
    // Atomic, because all four threads may increment it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Even threads read withCover and odd threads read withoutCover: 4 threads of 200 rounds each,
    // 800 searches in all.
    for (int i = 0; i < 4; ++i) {
        const QString folder = i % 2 == 0 ? withCover.path() : withoutCover.path();
        const bool expected = i % 2 == 0;
        threads.emplace_back([folder, expected, &wrong] {
            for (int round = 0; round < 200; ++round) {
                // A null result in a folder that should have a cover, or a found one where none
                // should be, counts as wrong.
                if (findFolderCoverImage(folder).isNull() == expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(wrong.load(), 0);
}

void TestCoverArt::localAlbumArtFallsBack()
{
    QTemporaryDir dir;
    const QString path = AudioFixtures::copyTo(dir.path(), QStringLiteral("opus"));
    // With no image in the folder the result is 48x48. Once cover.png (200x200) is saved beside
    // the file, its size is returned instead.
    QCOMPARE(localAlbumArt(path).size(), QSize(48, 48));
    QImage image(QSize(200, 200), QImage::Format_RGB32);
    image.fill(Qt::green);
    QVERIFY(image.save(dir.filePath(QStringLiteral("cover.png"))));
    QCOMPARE(localAlbumArt(path).size(), QSize(200, 200));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the QObject class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCoverArt)
#include "tst_coverart.moc"
