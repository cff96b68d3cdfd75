/*
 * Checks that writing a cover or text larger than a format can hold is refused with a stated
 * reason and leaves the file untouched, and that a write just inside the limit produces a file the
 * external tools accept. Each data row picks a fixture kind, the record to change and a size.
 * beyondLimits copies the fixture, builds a Fix carrying either a padded JPEG album cover or an
 * overriding text, and writes it through formatForFile. The file is then judged either byte for
 * byte against its copy or by flac, metaflac, ogginfo, ffmpeg and mutagen through
 * formatToolProblems.
 */
#include "model/album.h"
#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "testenvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// A 16-pixel JPEG grown to size bytes by comment segments, which
// decoders skip: a cover that is large without costing a large decode.
QByteArray largeJpeg(int size)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                  QStringLiteral("-f"), QStringLiteral("mjpeg"), QStringLiteral("-")});
    // A timeout or a nonzero exit yields an empty array, and the size check in beyondLimits then
    // fails.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        return QByteArray();
    }
    const QByteArray small = ffmpeg.readAllStandardOutput();
    // The output starts with the decoded image's two-byte start marker, so that every padding
    // segment lands before the image's own segments.
    QByteArray bytes = small.left(2);
    // Each pass adds a comment segment of length + 2 bytes, with the length field counting itself.
    // For example, with a 300-byte image and size 1000: length = 1000 - 2 - 300 = 698, bytes grows
    // to 702, the loop stops since 702 + 300 + 4 > 1000, and 702 + 298 gives exactly 1000.
    while (bytes.size() + small.size() + 4 <= size) {
        // A segment's length field is 16 bits, so large sizes take several segments of at most
        // 0xffff each.
        const int length = std::min(0xffff, size - bytes.size() - small.size());
        bytes.append("\xff\xfe", 2);
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xff));
        bytes.append(QByteArray(length - 2, 'x'));
    }
    // The image minus the start marker already written.
    bytes.append(small.mid(2));
    return bytes;
}

// What a program prints on its error stream while it reads the whole file,
// with its exit code when that is not 0; empty when all went well.
QString toolProblems(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // reports as not finishing.
    if (!process.waitForFinished(120000)) {
        return program + QStringLiteral(" did not finish");
    }
    // Standard output is discarded; only diagnostics count as problems.
    QString problems = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problems += QStringLiteral(" (%1 exited with %2)").arg(program).arg(process.exitCode());
    }
    return problems;
}

// The verdict of the format's own tools on the file, and of ffmpeg decoding
// it; empty when none of them complains.
QString formatToolProblems(const QString &kind, const QString &path)
{
    QStringList problems;
    const auto add = [&problems](const QString &text) {
        if (!text.isEmpty()) {
            problems << text;
        }
    };
    // flac -t decodes the whole stream as a test, -s silences progress and -w makes warnings fail
    // the run.
    if (kind == QLatin1String("flac") || kind == QLatin1String("oga")) {
        add(toolProblems(QStringLiteral("flac"),
                         {QStringLiteral("-t"), QStringLiteral("-s"), QStringLiteral("-w"), path}));
    }
    if (kind == QLatin1String("flac")) {
        QProcess metaflac;
        add(toolProblems(QStringLiteral("metaflac"),
                         {QStringLiteral("--list"), QStringLiteral("--block-type=VORBIS_COMMENT"), path}));
    }
    // ogginfo's exit code is not consulted; only its output lines beginning with WARNING or ERROR
    // are taken as problems.
    if (kind == QLatin1String("ogg") || kind == QLatin1String("opus") || kind == QLatin1String("oga")) {
        QProcess ogginfo;
        ogginfo.start(QStringLiteral("ogginfo"), {path});
        ogginfo.waitForFinished(120000);
        const QString out =
            QString::fromUtf8(ogginfo.readAllStandardOutput() + ogginfo.readAllStandardError());
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WARNING")) || line.startsWith(QLatin1String("ERROR"))) {
                problems << QStringLiteral("ogginfo: ") + line;
            }
        }
    }
    // Decodes only the audio streams into the null muxer, so an embedded cover stream is not
    // decoded.
    add(toolProblems(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                      QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a"),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}));
    // A file mutagen cannot identify, or one it finds without tags, fails the assertion, which
    // puts a traceback on stderr and a nonzero exit.
    add(toolProblems(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, mutagen\nf = mutagen.File(sys.argv[1])\nassert f is not "
                                     "None and f.tags is not None\n"),
                      path}));
    return problems.join(QStringLiteral("; "));
}

} // namespace

class TestFormatLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beyondLimits_data();
    void beyondLimits();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFormatLimits::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestFormatLimits::init()
{
    // A fresh directory per row holds the row's fixture copy; cleanup releases it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Each row starts from default options with albumart switched on.
    Option::resetAll();
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
}

void TestFormatLimits::cleanup()
{
    // Removes the albums that cover rows create through Album::create.
    Album::deleteAll();
    m_dir.reset();
}

void TestFormatLimits::beyondLimits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("size");
    // Empty when the write must go through; else a part of the reason.
    QTest::addColumn<QString>("refusal");
    // The MiB figures sit next to MB sizes in the expected text: 16 MiB is 16777216 bytes, so
    // 16700000 fits a block and 18800000 does not.
    const QString block = QStringLiteral("larger than a FLAC metadata block holds (16 MiB)");
    const QString ape = QStringLiteral("the APE tag (18.8 MB) is larger than players read (16 MiB)");
    const int cover = 18800000;
    QTest::newRow("flac cover") << "flac"
                                << "coverArt" << cover << "a picture (18.8 MB) is " + block;
    QTest::newRow("flac cover within a block") << "flac"
                                               << "coverArt" << 16700000 << QString();
    // A text the user typed; values from answers are bounded long before.
    QTest::newRow("flac tags") << "flac"
                               << "genre" << 17000000 << "the tags (17.0 MB) are " + block;
    // Ogg FLAC keeps the cover in the comment block, in Base64.
    QTest::newRow("oga cover") << "oga"
                               << "coverArt" << 12600000 << "the tags (16.8 MB) are " + block;
    QTest::newRow("oga cover within a block") << "oga"
                                              << "coverArt" << 12500000 << QString();
    QTest::newRow("ape cover") << "ape"
                               << "coverArt" << cover << ape;
    QTest::newRow("mpc cover") << "mpc"
                               << "coverArt" << cover << ape;
    QTest::newRow("wv cover") << "wv"
                              << "coverArt" << cover << ape;
    QTest::newRow("wv cover within the tag") << "wv"
                                             << "coverArt" << 16000000 << QString();
    // 40000 characters exceed the 32766 limit named in the reason; the next row writes exactly
    // 32766.
    QTest::newRow("wma title")
        << "wma"
        << "title" << 40000 << "the title is longer than a WMA content description holds (32766 characters)";
    QTest::newRow("wma title within") << "wma"
                                      << "title" << 32766 << QString();
    // Formats whose lengths have 32 bits or more take the largest cover.
    for (const char *kind : {"mp3", "tta", "ogg", "opus", "m4a", "wma"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 cover").arg(QLatin1String(kind))))
            << kind << "coverArt" << cover << QString();
    }
    QTest::newRow("mp3 title") << "mp3"
                               << "title" << 40000 << QString();
}

// A write whose tags the format cannot hold is refused with the reason before
// the file is touched; one that fits leaves a file the format's own tools
// read without complaint.
void TestFormatLimits::beyondLimits()
{
    QFETCH(QString, kind);
    QFETCH(QString, record);
    QFETCH(int, size);
    QFETCH(QString, refusal);
    const QString path = AudioFixtures::copyTo(m_dir->path(), kind);
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileBytes(path);
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    // The Fix is given the track as its parent object.
    Fix *fix = new Fix(&track);
    if (record == QLatin1String("coverArt")) {
        const QByteArray cover = largeJpeg(size);
        // Guards against ffmpeg failing or padding missing its target, either of which would test
        // a different size.
        QCOMPARE(cover.size(), size);
        Album *album = Album::create(QStringLiteral("large"));
        album->setCoverArtData(cover);
        fix->setAlbum(album);
    } else {
        fix->tagChange(record)->setOverride(QString(size, QLatin1Char('a')));
    }
    // Without a real change the write could succeed trivially and prove nothing about the limit.
    QVERIFY(fix->tagChange(record)->isChanged());
    QString problem;
    if (!refusal.isEmpty()) {
        // A refused write is expected to log a warning starting with this text; registering it
        // keeps the test from failing on the message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Taglib cannot save ")));
    }
    const WriteResult result = formatForFile(path)->write(path, fix, &problem);
    if (refusal.isEmpty()) {
        QCOMPARE(problem, QString());
        QVERIFY(result == WriteResult::Written);
        // Only a write that went through is checked by the external tools.
        QCOMPARE(formatToolProblems(kind, path), QString());
        const std::unique_ptr<Tags> written(GenericFormat().read(path));
        QVERIFY(written);
        if (record == QLatin1String("title")) {
            // Shows that a long title is stored whole and not cut to a shorter length.
            QCOMPARE(written->title().size(), size);
        }
    } else {
        QVERIFY(result == WriteResult::Failed);
        QCOMPARE(problem, refusal);
        // A refusal must happen before anything reaches the disk, so the file is compared with the
        // bytes read before the write.
        QVERIFY(fileBytes(path) == before);
    }
}

QTEST_GUILESS_MAIN(TestFormatLimits)
#include "tst_formatlimits.moc"
