/*
 * Tests how GenericFormat and its per-format reader helpers turn tags into Tags values, using
 * fixture files from AudioFixtures and tags built in memory or written through TagLib. File-based
 * tests copy a fixture into the shared temporary directory, change it with TagLib or a
 * command-line tool inside a scope that closes the file, and then read it back through readTags.
 * Parser and malformed-value tests feed the helpers directly. The bad-input, truncated and
 * unreadable cases require that reading never fails hard and never changes a file's bytes. When
 * run as root, the unreadable case re-runs itself as an unprivileged child, which the
 * CORVALEN_UNREADABLE_FILE variable identifies.
 */
#include "model/formats/genericformat.h"

#include "audiofixtures.h"
#include "model/formats/coverart.h"
#include "model/formats/tagreaders.h"
#include "model/tags.h"
#include "filebytes.h"
#include "unprivilegedchild.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>

#include <memory>

#include <unistd.h>

namespace {

std::unique_ptr<Tags> readTags(const QString &path)
{
    // GenericFormat::read returns a raw pointer; wrapping it gives the caller ownership and frees
    // the Tags when the test ends.
    return std::unique_ptr<Tags>(GenericFormat().read(path));
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

TagLib::String utf8(const char *text)
{
    // Marks the bytes as UTF-8 explicitly so that non-ASCII test text is not read as Latin-1.
    return TagLib::String(text, TagLib::String::UTF8);
}

} // namespace

class TestGenericFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fixtures_data();
    void fixtures();
    void formatForFileIsShared();

    void trackNumberPair_data();
    void trackNumberPair();
    void diskNumberPair_data();
    void diskNumberPair();

    void id3v2Frames_data();
    void id3v2Frames();
    void id3v2LyricsNeedTheirDescription();
    void xiphDiskWithEmptyTotal();
    void xiphLastValueWins();
    void xiphUnconvertibleValueKeepsProperty();
    void mp4DiskWithoutTotal();
    void mp4WithoutDiskItem();
    void apeCompilation_data();
    void apeCompilation();
    void asfNumericTrackNumber();
    void flacPrefersXiphComment();
    void malformedValues();
    void nonBmpTextSurvives();
    void unicodeFileName();

    void badInput_data();
    void badInput();
    void truncatedFile_data();
    void truncatedFile();
    void unreadableFile();
    void unreadableFileChild();

private:
    QTemporaryDir m_dir;
};

void TestGenericFormat::initTestCase()
{
    // The unprivileged child of unreadableFile gets its file ready made.
    if (qEnvironmentVariableIsSet("CORVALEN_UNREADABLE_FILE")) {
        return;
    }
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    QVERIFY(m_dir.isValid());
}

void TestGenericFormat::fixtures_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : AudioFixtures::kinds()) {
        QTest::newRow(qPrintable(kind)) << kind;
    }
}

void TestGenericFormat::fixtures()
{
    QFETCH(QString, kind);
    const AudioFixture expected = AudioFixtures::fixture(kind);
    const QString path = AudioFixtures::path(kind);
    // Captured before reading so the final compare proves that reading left the fixture unchanged.
    const QByteArray before = fileBytes(path);

    const auto tags = readTags(path);
    QVERIFY2(tags, qPrintable(expected.tool));
    QCOMPARE(tags->path(), path);
    QCOMPARE(tags->title(), expected.title);
    QCOMPARE(tags->artistString(), expected.artistString);
    QCOMPARE(tags->albumString(), expected.albumString);
    QCOMPARE(tags->albumArtist(), expected.albumArtist);
    QCOMPARE(tags->artistSort(), expected.artistSort);
    QCOMPARE(tags->albumArtistSort(), expected.albumArtistSort);
    QCOMPARE(tags->composer(), expected.composer);
    QCOMPARE(tags->composerSort(), expected.composerSort);
    QCOMPARE(tags->genre(), expected.genre);
    QCOMPARE(tags->lyrics(), expected.lyrics);
    QCOMPARE(tags->comment(), expected.comment);
    QCOMPARE(tags->year(), expected.year);
    QCOMPARE(tags->trackNumber(), expected.trackNumber);
    QCOMPARE(tags->trackCount(), expected.trackCount);
    QCOMPARE(tags->diskNumber(), expected.diskNumber);
    QCOMPARE(tags->diskCount(), expected.diskCount);
    QCOMPARE(tags->compilation(), expected.compilation);
    QCOMPARE(tags->length(), expected.length);

    // The cover comes back byte for byte, and decodes.
    const QByteArray picture = embeddedPictureData(path);
    if (expected.cover.isEmpty()) {
        QVERIFY(picture.isNull());
    } else {
        QCOMPARE(QString::fromLatin1(sha1(picture)), AudioFixtures::coverDigest(kind));
    }
    // Tags::coverArt must be null exactly when the fixture has no cover.
    QCOMPARE(tags->coverArt().isNull(), expected.cover.isEmpty());

    QCOMPARE(fileBytes(path), before);
}

void TestGenericFormat::formatForFileIsShared()
{
    Format *format = formatForFile(QStringLiteral("/a.mp3"));
    QVERIFY(format);
    // Two paths with different suffixes get the same Format instance.
    QCOMPARE(formatForFile(QStringLiteral("/b.flac")), format);
    QVERIFY(dynamic_cast<GenericFormat *>(format));
}

void TestGenericFormat::trackNumberPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("total");
    // Worked cases: "7/12" gives 7 and 12, a bare "7" leaves the total at 0, "/12" sets only the
    // total, and unparseable or empty text leaves both at 0.
    QTest::newRow("of-total") << QStringLiteral("7/12") << 7 << 12;
    QTest::newRow("plain") << QStringLiteral("7") << 7 << 0;
    QTest::newRow("total only") << QStringLiteral("/12") << 0 << 12;
    QTest::newRow("zeros") << QStringLiteral("0/0") << 0 << 0;
    QTest::newRow("not a number") << QStringLiteral("x") << 0 << 0;
    QTest::newRow("empty") << QString() << 0 << 0;
}

void TestGenericFormat::trackNumberPair()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(int, total);
    Tags tags;
    parseTrackNumberPair(text, &tags);
    QCOMPARE(tags.trackNumber(), number);
    QCOMPARE(tags.trackCount(), total);
}

void TestGenericFormat::diskNumberPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("total");
    // Unlike track numbers, a disk number below 1 or unparseable becomes 1, and a bare number sets
    // the count to 1.
    QTest::newRow("plain") << QStringLiteral("2") << 2 << 1;
    QTest::newRow("of-total") << QStringLiteral("2/3") << 2 << 3;
    QTest::newRow("zero") << QStringLiteral("0") << 1 << 1;
    QTest::newRow("letter over zero") << QStringLiteral("a/0") << 1 << 1;
    QTest::newRow("total only") << QStringLiteral("/4") << 1 << 4;
}

void TestGenericFormat::diskNumberPair()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(int, total);
    Tags tags;
    tags.setDiskCount(7); // a bare number must reset the count to 1
    // Rows with a slash start from count 1, because their expected totals come from the text or
    // the default of 1, not from the preset 7.
    if (text.contains(QLatin1Char('/'))) {
        tags.setDiskCount(1);
    }
    parseDiskNumberPair(text, &tags);
    QCOMPARE(tags.diskNumber(), number);
    QCOMPARE(tags.diskCount(), total);
}

void TestGenericFormat::id3v2Frames_data()
{
    QTest::addColumn<QByteArray>("trck");
    QTest::addColumn<QByteArray>("tpos");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("trackCount");
    QTest::addColumn<int>("disk");
    QTest::addColumn<int>("diskCount");
    // The leading and trailing spaces around "7/12" must be tolerated and still give 7 and 12.
    QTest::newRow("spaces") << QByteArray(" 7/12 ") << QByteArray("2") << 7 << 12 << 2 << 1;
    QTest::newRow("no totals") << QByteArray("7") << QByteArray("2/3") << 7 << 0 << 2 << 3;
    // A disk frame of "0" reads as disk 1 of 1, the same as in diskNumberPair.
    QTest::newRow("zero disk") << QByteArray("/12") << QByteArray("0") << 0 << 12 << 1 << 1;
}

void TestGenericFormat::id3v2Frames()
{
    QFETCH(QByteArray, trck);
    QFETCH(QByteArray, tpos);
    QFETCH(int, track);
    QFETCH(int, trackCount);
    QFETCH(int, disk);
    QFETCH(int, diskCount);

    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("mp3-id3v1"), QStringLiteral("frames.mp3"));
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        // Removing the ID3v1 tag means the numbers can only come from the ID3v2 frames added
        // below.
        file.strip(TagLib::MPEG::File::ID3v1);
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
        for (const auto &[id, text] : {std::pair<const char *, QByteArray>("TRCK", trck), {"TPOS", tpos}}) {
            // addFrame hands the frame to the tag, which deletes it, so the raw new is not leaked.
            auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
            frame->setText(utf8(text.constData()));
            tag->addFrame(frame);
        }
        // The enclosing scope closes the TagLib file before readTags opens it again.
        QVERIFY(file.save(TagLib::MPEG::File::ID3v2));
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->trackNumber(), track);
    QCOMPARE(tags->trackCount(), trackCount);
    QCOMPARE(tags->diskNumber(), disk);
    QCOMPARE(tags->diskCount(), diskCount);
}

void TestGenericFormat::id3v2LyricsNeedTheirDescription()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("mp3"), QStringLiteral("lyrics.mp3"));
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
        QVERIFY(tag);
        // After this the only USLT frame carries the description "Other", and its text must not be
        // taken as the lyrics.
        tag->removeFrames("USLT");
        auto *other = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        other->setDescription("Other");
        other->setText("Not these");
        tag->addFrame(other);
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QVERIFY(tags->lyrics().isEmpty());
}

// TagLib drops empty values while parsing a comment, so an empty DISCTOTAL
// written by vorbiscomment is not seen and the bare disk number counts as 1.
void TestGenericFormat::xiphDiskWithEmptyTotal()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("ogg"), QStringLiteral("disk.ogg"));
    QProcess tool;
    tool.start(QStringLiteral("vorbiscomment"),
               {QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("DISCNUMBER=2"),
                QStringLiteral("-t"), QStringLiteral("DISCTOTAL="), path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->diskNumber(), 2);
    QCOMPARE(tags->diskCount(), 1);
}

void TestGenericFormat::xiphLastValueWins()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("ogg"), QStringLiteral("genres.ogg"));
    {
        TagLib::Ogg::Vorbis::File file(QFile::encodeName(path).constData());
        // The first call replaces existing COMPOSER and GENRE fields; the second, with replace
        // false, appends a second value.
        file.tag()->addField("COMPOSER", "First", true);
        file.tag()->addField("COMPOSER", "Second", false);
        file.tag()->addField("GENRE", "Stage & Screen", true);
        file.tag()->addField("GENRE", "Classical", false);
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->composer(), QStringLiteral("Second"));
    // Several genres read as a fix proposes an album's several genres.
    QCOMPARE(tags->genre(), QStringLiteral("Stage & Screen Classical"));
    // The fixture has both album-artist spellings.
    QCOMPARE(tags->albumArtist(), QStringLiteral("Joined Artist"));
}

void TestGenericFormat::xiphUnconvertibleValueKeepsProperty()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("ogg"), QStringLiteral("year.ogg"));
    {
        TagLib::Ogg::Vorbis::File file(QFile::encodeName(path).constData());
        // An unparseable YEAR added to the fixture must not displace the fixture's year of 2005.
        file.tag()->addField("YEAR", "sometime", true);
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->year(), 2005);
}

void TestGenericFormat::mp4DiskWithoutTotal()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("m4a"), QStringLiteral("disk.m4a"));
    {
        TagLib::MP4::File file(QFile::encodeName(path).constData());
        // An integer pair with a zero total: the total stays 0 rather than falling back to 1.
        file.tag()->setItem("disk", TagLib::MP4::Item(1, 0));
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->diskNumber(), 1);
    QCOMPARE(tags->diskCount(), 0);
}

void TestGenericFormat::mp4WithoutDiskItem()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("m4a"), QStringLiteral("nodisk.m4a"));
    {
        TagLib::MP4::File file(QFile::encodeName(path).constData());
        file.tag()->removeItem("disk");
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    // With no disk item at all the reader falls back to disk 1 of 1.
    QCOMPARE(tags->diskNumber(), 1);
    QCOMPARE(tags->diskCount(), 1);
}

void TestGenericFormat::apeCompilation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("compilation");
    // Worked cases: empty text and the word "false" both count as a compilation; only "0" reads as
    // not one.
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("false") << QByteArray("false") << true;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("one") << QByteArray("1") << true;
}

void TestGenericFormat::apeCompilation()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, compilation);
    // In memory: TagLib neither writes nor keeps empty APE items in files.
    TagLib::APE::Tag tag;
    tag.setItem("COMPILATION", TagLib::APE::Item("COMPILATION", TagLib::String(text.constData())));
    Tags tags;
    readApeExtras(&tag, &tags);
    QCOMPARE(tags.compilation(), compilation);

    // The empty row is checked only in memory, as the comment above explains.
    if (!text.isEmpty()) {
        const QString path =
            AudioFixtures::copyTo(m_dir.path(), QStringLiteral("wv"), QStringLiteral("compilation.wv"));
        {
            TagLib::WavPack::File file(QFile::encodeName(path).constData());
            // Sets the value on the fixture's existing APE tag; passing false means no tag is
            // created if it is missing.
            file.APETag(false)->addValue("COMPILATION", TagLib::String(text.constData()), true);
            QVERIFY(file.save());
        }
        const auto read = readTags(path);
        QVERIFY(read);
        QCOMPARE(read->compilation(), compilation);
    }
}

void TestGenericFormat::asfNumericTrackNumber()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("wma"), QStringLiteral("track.wma"));
    {
        TagLib::ASF::File file(QFile::encodeName(path).constData());
        // A numeric attribute rather than a string: it must still give track 5 and leave the total
        // at 0.
        file.tag()->setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(uint(5)));
        QVERIFY(file.save());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->trackNumber(), 5);
    QCOMPARE(tags->trackCount(), 0);
}

void TestGenericFormat::flacPrefersXiphComment()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("flac"), QStringLiteral("both.flac"));
    {
        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame("TCOM", TagLib::String::UTF8);
        frame->setText("ID3v2 Composer");
        // Creates an ID3v2 tag next to the fixture's Xiph comment, with a composer that differs
        // from the fixture's.
        file.ID3v2Tag(true)->addFrame(frame);
        QVERIFY(file.save());
    }
    {
        // Reopens the saved file to confirm that both tags really coexist, so the read below has
        // to choose between them.
        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        QVERIFY(file.hasID3v2Tag());
        QVERIFY(file.hasXiphComment());
    }
    const auto tags = readTags(path);
    QVERIFY(tags);
    // The fixture's Xiph composer wins over the ID3v2 TCOM frame.
    QCOMPARE(tags->composer(), QStringLiteral("Some Composer"));
}

// Values of the wrong type, empty lists and numbers out of range read as
// absent or 0; none of them may crash a reader.
void TestGenericFormat::malformedValues()
{
    // Both halves overflow a 32-bit unsigned integer; every reader must treat them as 0 and not
    // wrap or clamp.
    const TagLib::String huge("99999999999999999999/4294967296");
    {
        TagLib::ID3v2::Tag tag;
        auto *track = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
        track->setText(huge);
        tag.addFrame(track);
        // A TPOS frame with no text, which reads as disk 1 of 1.
        tag.addFrame(new TagLib::ID3v2::TextIdentificationFrame("TPOS", TagLib::String::UTF8));
        auto *compilation = new TagLib::ID3v2::TextIdentificationFrame("TCMP", TagLib::String::UTF8);
        compilation->setText("99999999999999999999");
        tag.addFrame(compilation);
        // A USLT frame with no text must leave lyrics null, not an empty string.
        tag.addFrame(new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8));
        Tags tags;
        readId3v2Extras(&tag, &tags);
        QCOMPARE(tags.trackNumber(), 0);
        QCOMPARE(tags.trackCount(), 0);
        QCOMPARE(tags.diskNumber(), 1);
        QCOMPARE(tags.diskCount(), 1);
        QCOMPARE(tags.compilation(), false);
        QVERIFY(tags.lyrics().isNull());
    }
    {
        TagLib::Ogg::XiphComment comment;
        comment.addField("TRACKNUMBER", huge);
        comment.addField("TRACKTOTAL", "lots");
        comment.addField("DISCNUMBER", "/");
        // A lone 0xff byte is not valid UTF-8, and it must not make the reader fail.
        comment.addField("COMPILATION", "\xff");
        Tags tags;
        readXiphExtras(&comment, &tags);
        QCOMPARE(tags.trackNumber(), 0);
        QCOMPARE(tags.trackCount(), 0);
        QCOMPARE(tags.diskNumber(), 1);
        QCOMPARE(tags.diskCount(), 1);
    }
    {
        // TagLib's parser always makes number pairs of "trkn" and "disk"; an
        // item of another type answers toIntPair() with whatever it holds.
        TagLib::MP4::Tag tag;
        tag.setItem("aART", TagLib::MP4::Item(7));
        // Items of the wrong type for their keys: an int for album artist, an empty list for its
        // sort, and a bool for composer.
        tag.setItem("soaa", TagLib::MP4::Item(TagLib::StringList()));
        tag.setItem("\xA9wrt", TagLib::MP4::Item(true));
        Tags tags;
        readMp4Extras(&tag, &tags);
        QVERIFY(tags.albumArtist().isNull());
        QVERIFY(tags.albumArtistSort().isNull());
        QVERIFY(tags.composer().isEmpty());
    }
    {
        TagLib::APE::Tag tag;
        TagLib::APE::Item binary;
        binary.setKey("COMPOSER");
        binary.setType(TagLib::APE::Item::Binary);
        // Binary data, including a NUL, under a text key must not be turned into a composer.
        binary.setBinaryData(TagLib::ByteVector("\0\xff\xfe", 3));
        tag.setItem("COMPOSER", binary);
        tag.addValue("TRACK", huge);
        Tags tags;
        readApeExtras(&tag, &tags);
        QCOMPARE(tags.trackNumber(), 0);
        QCOMPARE(tags.trackCount(), 0);
    }
    {
        TagLib::ASF::Tag tag;
        // Byte vectors where numbers are expected, and a string "1" for IsCompilation, which does
        // not count as a compilation here.
        tag.setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(TagLib::ByteVector("\x01\x02", 2)));
        tag.setAttribute("WM/PartOfSet", TagLib::ASF::Attribute(TagLib::ByteVector("\xff", 1)));
        tag.setAttribute("WM/IsCompilation", TagLib::ASF::Attribute(TagLib::String("1")));
        tag.setAttribute("WM/Composer", TagLib::ASF::Attribute(uint(12)));
        Tags tags;
        readAsfExtras(&tag, &tags);
        QCOMPARE(tags.trackNumber(), 0);
        QCOMPARE(tags.diskNumber(), 1);
        QCOMPARE(tags.compilation(), false);
        QVERIFY(tags.composer().isEmpty());
    }
}

void TestGenericFormat::nonBmpTextSurvives()
{
    const auto tags = readTags(AudioFixtures::path(QStringLiteral("flac")));
    QVERIFY(tags);
    QVERIFY(tags->title().endsWith(QStringLiteral("\U0001F3B5")));
    // Checks that the last code point is the whole U+1F3B5 and not one half of a surrogate pair.
    QCOMPARE(tags->title().toUcs4().last(), 0x1F3B5u);
}

void TestGenericFormat::unicodeFileName()
{
    // The name mixes accented Latin letters with a character outside the BMP, so the path must
    // survive conversion through QFile::encodeName.
    const QString path = AudioFixtures::copyTo(m_dir.path(), QStringLiteral("opus"),
                                               QStringLiteral("Ünïcødé \U0001F3B6.opus"));
    QVERIFY(!path.isEmpty());
    const auto tags = readTags(path);
    QVERIFY(tags);
    QCOMPARE(tags->title(), QStringLiteral("Opus Title"));
    QVERIFY(!tags->coverArt().isNull());
}

void TestGenericFormat::badInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isFolder");
    QByteArray noise(4096, '\0');
    // A fixed seed makes the noise identical on every run, so a failure can be repeated.
    QRandomGenerator generator(1234);
    for (char &byte : noise) {
        byte = char(generator.bounded(256));
    }
    QTest::newRow("missing") << QStringLiteral("missing.mp3") << QByteArray() << false;
    // An empty file name turns into an empty path in badInput, not a path inside the directory.
    QTest::newRow("empty path") << QString() << QByteArray() << false;
    QTest::newRow("folder named like audio") << QStringLiteral("folder.flac") << QByteArray() << true;
    for (const QString &suffix :
         {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"),
          QStringLiteral("oga"), QStringLiteral("m4a"), QStringLiteral("ape"), QStringLiteral("mpc"),
          QStringLiteral("wv"), QStringLiteral("tta"), QStringLiteral("wma"), QStringLiteral("txt")}) {
        QTest::newRow(qPrintable(QStringLiteral("zero bytes .") + suffix))
            << (QStringLiteral("zero.") + suffix) << QByteArray("") << false;
        QTest::newRow(qPrintable(QStringLiteral("noise .") + suffix))
            << (QStringLiteral("noise.") + suffix) << noise << false;
    }
}

void TestGenericFormat::badInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(bool, isFolder);
    QTemporaryDir dir;
    const QString path = fileName.isEmpty() ? QString() : dir.filePath(fileName);
    if (isFolder) {
        QVERIFY(QDir().mkpath(path));
    } else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Every row must read as no tags, and asking for the cover must also return null.
    QVERIFY(!readTags(path));
    Tags tags;
    tags.setPath(path);
    QVERIFY(tags.coverArt().isNull());
    // Proves that reading left a created file's bytes as they were.
    if (!content.isNull()) {
        QCOMPARE(fileBytes(path), content);
    }
}

void TestGenericFormat::truncatedFile_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : AudioFixtures::kinds()) {
        QTest::newRow(qPrintable(kind)) << kind;
    }
}

// A file cut in half must neither crash the reader nor be changed by it.
// TagLib still reads the tags at the start of most of them (the MP4 index
// sits at the end), so a result is allowed as long as it is consistent.
void TestGenericFormat::truncatedFile()
{
    QFETCH(QString, kind);
    const QString path = AudioFixtures::copyTo(
        m_dir.path(), kind, QStringLiteral("half-") + AudioFixtures::fixture(kind).fileName);
    QFile file(path);
    // Cuts the copy to half its size, rounding down.
    QVERIFY(file.resize(file.size() / 2));
    const QByteArray before = fileBytes(path);
    const auto tags = readTags(path);
    if (tags) {
        QCOMPARE(tags->path(), path);
    }
    Tags cover;
    cover.setPath(path);
    // The result is ignored; the call exists only to show that extracting a cover from a cut file
    // neither crashes nor writes to it.
    cover.coverArt();
    QCOMPARE(fileBytes(path), before);
}

// A failing QVERIFY here returns only from this helper, but the failure is still recorded for the
// calling test.
static void checkUnreadable(const QString &path)
{
    QVERIFY(QFileInfo::exists(path));
    // Confirms the permission change really took effect for this user before the readers are
    // tried.
    QVERIFY(!QFile(path).open(QIODevice::ReadOnly));
    QVERIFY(!readTags(path));
    Tags tags;
    tags.setPath(path);
    QVERIFY(tags.coverArt().isNull());
}

void TestGenericFormat::unreadableFile()
{
    const QString path =
        AudioFixtures::copyTo(m_dir.path(), QStringLiteral("flac"), QStringLiteral("locked.flac"));
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileBytes(path);
    // Leaves only the owner's write bit, so no read permission remains.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    if (geteuid() != 0) {
        checkUnreadable(path);
    } else {
        // Root reads through any permission bits; the child reads as nobody.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                        QFileDevice::ExeOther));
        QString output;
        const UnprivilegedRun run = runTestFunctionAsNobody(
            QStringLiteral("unreadableFileChild"), QStringLiteral("CORVALEN_UNREADABLE_FILE"), path, &output);
        // When no unprivileged child can be started, the test is skipped with the helper's
        // explanation.
        if (run == UnprivilegedRun::Unavailable) {
            QSKIP(qPrintable(output));
        }
        QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
    }
    // Read permission is restored so that fileBytes can check the file is unchanged and the
    // directory can be cleaned up.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(fileBytes(path), before);
}

void TestGenericFormat::unreadableFileChild()
{
    const QString path = QString::fromLocal8Bit(qgetenv("CORVALEN_UNREADABLE_FILE"));
    // In a normal run the variable is unset, so this slot skips; it does real work only in the
    // child started by unreadableFile.
    if (path.isEmpty()) {
        QSKIP("the unprivileged half of unreadableFile");
    }
    // The child must not be root, or the permission bits would not stop it from reading.
    QVERIFY(geteuid() != 0);
    checkUnreadable(path);
}

QTEST_GUILESS_MAIN(TestGenericFormat)
#include "tst_genericformat.moc"
