#include "model/album.h"
#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/ondisk/leftovers.h"
#include "model/ondisk/writejournal.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/directoryfilesource.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "id3fixture.h"
#include "syscalltrace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kSparseWriteVariable = "CORVALEN_SPARSE_WRITE";
constexpr qint64 kMiB = 1024 * 1024;

// A file another program wrote, kept with the tests.
QString outsideFile(const QString &name)
{
    return QStringLiteral(CORVALEN_OUTSIDE_FILES "/") + name;
}

int differingBytes(const QByteArray &a, const QByteArray &b)
{
    int count = 0;
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        count += a[i] != b[i];
    }
    return count + std::abs(a.size() - b.size());
}

bool runTool(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << process.readAllStandardError();
        return false;
    }
    if (out) {
        *out = process.readAllStandardOutput();
    }
    return true;
}

// Encodes seconds of a tone with ffmpeg; extra arguments come before the output.
bool makeWithFfmpeg(const QString &path, double seconds, const QStringList &extra)
{
    QStringList arguments{
        QStringLiteral("-v"),       QStringLiteral("error"),
        QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-f"),       QStringLiteral("lavfi"),
        QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    return runTool(QStringLiteral("ffmpeg"), arguments + extra + QStringList{path});
}

double ffprobeDuration(const QString &path)
{
    QByteArray out;
    if (!runTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                  QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                 &out)) {
        return -1;
    }
    return out.trimmed().toDouble();
}

// As the user's value, which counts as a change even when the file holds the
// same text, or as the fix's proposal.
bool writeTitle(const QString &path, const QString &title, bool typed = true)
{
    Track track;
    track.setTags(GenericFormat().read(path));
    if (!track.tags()) {
        return false;
    }
    auto *fix = new Fix(&track);
    fix->makeLocal();
    if (typed) {
        fix->tagChange(QStringLiteral("title"))->setOverride(title);
    } else {
        fix->setTitle(title);
        fix->invalidateTagChanges();
    }
    return formatForFile(path)->write(path, fix) == WriteResult::Written;
}

// The offsets of the RIFF chunks of a WAV file, by their four-letter names
// ("LIST" for a list of INFO).
QMap<QByteArray, int> riffChunks(const QByteArray &file)
{
    QMap<QByteArray, int> chunks;
    int position = 12;
    while (position + 8 <= file.size()) {
        const QByteArray name = file.mid(position, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + position + 4);
        chunks.insert(name, position);
        position += 8 + int(size) + int(size & 1);
    }
    return chunks;
}

// A FLAC file followed by data in runs of runLength bytes: a hole, a run, a
// short hole (copied as zeros), a run, and a hole to 40 MiB. The length of
// the FLAC file part, or 0 when it could not be made.
qint64 makeSparseFlac(const QString &path, qint64 runLength)
{
    const QByteArray head = fileBytes(AudioFixtures::path(QStringLiteral("flac")));
    QByteArray data(static_cast<int>(runLength), '\0');
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i % 251 + 1);
    }
    QFile file(path);
    const bool made = !head.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(head) == head.size() &&
                      file.seek(20 * kMiB) && file.write(data) == data.size() &&
                      file.seek(20 * kMiB + runLength + 16 * 1024) && file.write(data) == data.size() &&
                      file.resize(40 * kMiB);
    return made ? head.size() : 0;
}

qint64 usedBytes(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
}

// A folder for a row: the test's own, or one made in folder.
QString rowFolder(const QString &folder, const QString &own, std::unique_ptr<QTemporaryDir> *made)
{
    if (folder.isEmpty()) {
        return own;
    }
    *made = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/corvalen-test-XXXXXX"));
    return (*made)->isValid() ? (*made)->path() : QString();
}

} // namespace

class TestFileLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void asfFileSizeFollowsGrowth();
    void sameValuesAgainChangeNoByte_data();
    void sameValuesAgainChangeNoByte();
    void nothingToChangeLeavesFile_data();
    void nothingToChangeLeavesFile();
    void wavInfoKeepsItsPlace_data();
    void wavInfoKeepsItsPlace();
    void id3v22CompilationNeedsNoChange_data();
    void id3v22CompilationNeedsNoChange();
    void outsideFilesWrittenTwiceChangeNoByte_data();
    void outsideFilesWrittenTwiceChangeNoByte();
    void itunesCompilationNeedsNoChange();
    void sparseFileStaysSparse_data();
    void sparseFileStaysSparse();
    void sparseLinkedFileStaysSparse_data();
    void sparseLinkedFileStaysSparse();
    void sparseWriteChild();

private:
    QString copyOf(const QString &kind);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileLayout::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestFileLayout::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Option::resetAll();
    Option::forKey(QStringLiteral("clearComments"))->setValue(false);
}

void TestFileLayout::cleanup()
{
    Album::deleteAll();
    m_dir.reset();
}

// A fixture kind, or one of the files made here: "m4v" (AAC beside a blank
// video track) and "wma-ffmpeg" (WMA as ffmpeg writes it).
QString TestFileLayout::copyOf(const QString &kind)
{
    if (kind == QLatin1String("m4v")) {
        const QString path = m_dir->filePath(QStringLiteral("clip.m4v"));
        const bool made = runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                                             QStringLiteral("error"),
                                                             QStringLiteral("-nostdin"),
                                                             QStringLiteral("-y"),
                                                             QStringLiteral("-f"),
                                                             QStringLiteral("lavfi"),
                                                             QStringLiteral("-i"),
                                                             QStringLiteral("color=c=black:s=64x48:d=2"),
                                                             QStringLiteral("-f"),
                                                             QStringLiteral("lavfi"),
                                                             QStringLiteral("-i"),
                                                             QStringLiteral("sine=duration=2"),
                                                             QStringLiteral("-c:v"),
                                                             QStringLiteral("mpeg4"),
                                                             QStringLiteral("-c:a"),
                                                             QStringLiteral("aac"),
                                                             QStringLiteral("-metadata"),
                                                             QStringLiteral("title=Clip Title"),
                                                             QStringLiteral("-metadata"),
                                                             QStringLiteral("artist=Clip Artist"),
                                                             QStringLiteral("-f"),
                                                             QStringLiteral("mp4"),
                                                             path});
        return made ? path : QString();
    }
    if (kind == QLatin1String("wma-ffmpeg")) {
        const QString path = m_dir->filePath(QStringLiteral("ffmpeg.wma"));
        return makeWithFfmpeg(path, 3.5,
                              {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-metadata"),
                               QStringLiteral("title=WMA Title")})
                   ? path
                   : QString();
    }
    return AudioFixtures::copyTo(m_dir->path(), kind);
}

// Players take the length of a WMA file from its file properties: a write
// that grows the file must correct the file size there.
void TestFileLayout::asfFileSizeFollowsGrowth()
{
    const QString path = copyOf(QStringLiteral("wma-ffmpeg"));
    QVERIFY(!path.isEmpty());
    const double before = ffprobeDuration(path);
    QVERIFY(before > 3);
    const qint64 sizeBefore = QFileInfo(path).size();
    QVERIFY(writeTitle(path, QString(3000, QLatin1Char('t'))));
    const QByteArray after = fileBytes(path);
    QVERIFY(after.size() > sizeBefore + 5000);
    // The file properties object, and the file size in it.
    const int properties = after.indexOf(QByteArray("\xa1\xdc\xab\x8c\x47\xa9\xcf\x11", 8));
    QVERIFY(properties > 0);
    QCOMPARE(qFromLittleEndian<qint64>(after.constData() + properties + 40), qint64(after.size()));
    QVERIFY2(qAbs(ffprobeDuration(path) - before) < 0.01,
             qPrintable(QStringLiteral("%1 s, was %2 s").arg(ffprobeDuration(path)).arg(before)));
}

void TestFileLayout::sameValuesAgainChangeNoByte_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : AudioFixtures::kinds()) {
        QTest::newRow(qPrintable(kind)) << kind;
    }
    QTest::newRow("m4v") << QStringLiteral("m4v");
    QTest::newRow("wma-ffmpeg") << QStringLiteral("wma-ffmpeg");
}

// The first write of a title may change the layout once; writing the same
// values again changes no byte.
void TestFileLayout::sameValuesAgainChangeNoByte()
{
    QFETCH(QString, kind);
    const QString path = copyOf(kind);
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileBytes(path);
    const QString title = QStringLiteral("A Title Written Twice");
    QVERIFY(writeTitle(path, title));
    const QByteArray first = fileBytes(path);
    QVERIFY(first != before);
    // Proposed as the file holds it, and then typed in by the user.
    QVERIFY(writeTitle(path, title, false));
    QCOMPARE(differingBytes(fileBytes(path), first), 0);
    QVERIFY(writeTitle(path, title));
    QCOMPARE(differingBytes(fileBytes(path), first), 0);
    const std::unique_ptr<Tags> tags(GenericFormat().read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), title);
}

void TestFileLayout::nothingToChangeLeavesFile_data()
{
    sameValuesAgainChangeNoByte_data();
}

// A fix whose records all hold what the file holds writes nothing.
void TestFileLayout::nothingToChangeLeavesFile()
{
    QFETCH(QString, kind);
    const QString path = copyOf(kind);
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileBytes(path);
    struct stat statusBefore;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &statusBefore), 0);
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    fix->makeLocal();
    for (const TagChange *change : fix->tagChanges()) {
        QVERIFY2(!change->isChanged(), qPrintable(change->definition()->name()));
    }
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    QCOMPARE(differingBytes(fileBytes(path), before), 0);
    struct stat statusAfter;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &statusAfter), 0);
    QCOMPARE(statusAfter.st_ino, statusBefore.st_ino);
    QCOMPARE(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
    QCOMPARE(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
}

void TestFileLayout::wavInfoKeepsItsPlace_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("sizeChange");
    QTest::newRow("same length") << QStringLiteral("A WAV TITLE OF SOME LENGTH") << 0;
    // The room left over becomes a JUNK chunk.
    QTest::newRow("shorter") << QStringLiteral("Short") << 0;
    // Too little room left for a chunk, or none: TagLib's save moves the list.
    QTest::newRow("shorter by a little") << QStringLiteral("A WAV Title of Some Len") << -4;
    QTest::newRow("longer") << QStringLiteral("A WAV Title of Some Length, and More") << 10;
}

// ffmpeg (like most rippers) puts the INFO list before the audio; a change
// that fits there is written there, not by moving the list behind the audio.
void TestFileLayout::wavInfoKeepsItsPlace()
{
    QFETCH(QString, title);
    QFETCH(int, sizeChange);
    const QString path = m_dir->filePath(QStringLiteral("info.wav"));
    QVERIFY(makeWithFfmpeg(path, 2,
                           {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-metadata"),
                            QStringLiteral("title=A WAV Title of Some Length"), QStringLiteral("-metadata"),
                            QStringLiteral("artist=WAV Artist")}));
    const QByteArray before = fileBytes(path);
    const QMap<QByteArray, int> chunks = riffChunks(before);
    QVERIFY(chunks.contains("LIST") && chunks.contains("data"));
    QVERIFY(chunks.value("LIST") < chunks.value("data"));
    QVERIFY(writeTitle(path, title));
    const QByteArray after = fileBytes(path);
    QCOMPARE(after.size() - before.size(), sizeChange);
    const QMap<QByteArray, int> written = riffChunks(after);
    if (sizeChange == 0) {
        QCOMPARE(written.value("LIST"), chunks.value("LIST"));
        QCOMPARE(written.value("data"), chunks.value("data"));
        QVERIFY(differingBytes(after, before) < 64);
    }
    const std::unique_ptr<Tags> tags(GenericFormat().read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), title);
    QCOMPARE(tags->artistString(), QStringLiteral("WAV Artist"));
    QVERIFY(qAbs(ffprobeDuration(path) - 2) < 0.01);
}

// iTunes 10 wrote ID3v2.2 tags with its compilation flag in a TCP frame, a
// gapless-playback comment and a PIC picture: a fix that keeps the flag
// true has nothing to change there.
void TestFileLayout::id3v22CompilationNeedsNoChange_data()
{
    QTest::addColumn<QByteArray>("flag");
    QTest::newRow("latin-1") << QByteArray("\0"
                                           "1",
                                           2);
    QTest::newRow("latin-1 with terminator") << QByteArray("\0"
                                                           "1\0",
                                                           3);
    QTest::newRow("utf-16 with terminator") << QByteArray("\x01\xff\xfe"
                                                          "1\0\0\0",
                                                          7);
    QTest::newRow("utf-16") << QByteArray("\x01\xff\xfe"
                                          "1\0",
                                          5);
    QTest::newRow("utf-16 big-endian") << QByteArray("\x01\xfe\xff\0"
                                                     "1",
                                                     5);
    QTest::newRow("utf-16 big-endian with terminator") << QByteArray("\x01\xfe\xff\0"
                                                                     "1\0\0",
                                                                     7);
}

void TestFileLayout::id3v22CompilationNeedsNoChange()
{
    QFETCH(QByteArray, flag);
    const QByteArray cover = fileBytes(AudioFixtures::picturePath(QStringLiteral("front.jpg")));
    QVERIFY(!cover.isEmpty());
    const QByteArray frames = Id3Fixture::v22Frame("TT2", QByteArray("\0iTunes Title", 13)) +
                              Id3Fixture::v22Frame("TP1", QByteArray("\0iTunes Artist", 14)) +
                              Id3Fixture::v22Frame("TCP", flag) +
                              Id3Fixture::v22Frame("COM", QByteArray("\0engiTunPGAP\0"
                                                                     "0",
                                                                     15)) +
                              Id3Fixture::v22Frame("PIC", QByteArray("\0JPG\x03\0", 6) + cover);
    const QString path = m_dir->filePath(QStringLiteral("itunes.mp3"));
    QVERIFY(writeFile(
        path, Id3Fixture::withV22Tag(fileBytes(AudioFixtures::path(QStringLiteral("mp3"))), frames, 256)));
    const QByteArray before = fileBytes(path);

    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    QCOMPARE(track.tags()->title(), QStringLiteral("iTunes Title"));
    QVERIFY(track.tags()->compilation());
    auto *fix = new Fix(&track);
    Album *album = Album::create(QStringLiteral("itunes"));
    album->setTitle(track.tags()->albumString());
    album->setSecondaryTypes({QStringLiteral("Compilation")});
    fix->setAlbum(album);
    QVERIFY(fix->compilation());
    const TagChange *compilation = fix->tagChange(QStringLiteral("compilation"));
    QCOMPARE(compilation->fileValue(), QVariant(true));
    QVERIFY(!compilation->isChanged());
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    QCOMPARE(differingBytes(fileBytes(path), before), 0);

    // Written with another title (TagLib saves ID3v2.4), the flag stays.
    fix->setTitle(QStringLiteral("Another Title"));
    fix->invalidateTagChanges();
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    Track again;
    again.setTags(GenericFormat().read(path));
    QVERIFY(again.tags());
    QCOMPARE(again.tags()->title(), QStringLiteral("Another Title"));
    QVERIFY(again.tags()->compilation());
    auto *second = new Fix(&again);
    second->setAlbum(album);
    QVERIFY(!second->tagChange(QStringLiteral("compilation"))->isChanged());
}

void TestFileLayout::outsideFilesWrittenTwiceChangeNoByte_data()
{
    QTest::addColumn<QString>("name");
    // A free atom padded with 0x01 bytes, not zeros.
    QTest::newRow("blank_video.m4v") << QStringLiteral("blank_video.m4v");
    QTest::newRow("infloop.m4a") << QStringLiteral("infloop.m4a");
    QTest::newRow("itunes10.mp3") << QStringLiteral("itunes10.mp3");
}

// Files that other programs wrote: the first write of a title and album may
// change their layout once, the second changes no byte.
void TestFileLayout::outsideFilesWrittenTwiceChangeNoByte()
{
    QFETCH(QString, name);
    const QString path = m_dir->filePath(name);
    QVERIFY(QFile::copy(outsideFile(name), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray before = fileBytes(path);
    const auto writeTitleAndAlbum = [&path]() {
        Track track;
        track.setTags(GenericFormat().read(path));
        if (!track.tags()) {
            return false;
        }
        auto *fix = new Fix(&track);
        fix->makeLocal();
        fix->tagChange(QStringLiteral("title"))->setOverride(QStringLiteral("A Title Written Twice"));
        fix->tagChange(QStringLiteral("albumString"))->setOverride(QStringLiteral("An Album Written Twice"));
        return formatForFile(path)->write(path, fix) == WriteResult::Written;
    };
    QVERIFY(writeTitleAndAlbum());
    const QByteArray first = fileBytes(path);
    QVERIFY(first != before);
    QVERIFY(writeTitleAndAlbum());
    QCOMPARE(differingBytes(fileBytes(path), first), 0);
    const std::unique_ptr<Tags> tags(GenericFormat().read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), QStringLiteral("A Title Written Twice"));
    QCOMPARE(tags->albumString(), QStringLiteral("An Album Written Twice"));
}

// The file iTunes 10 wrote itself (TCP "1", COM iTunPGAP): a fix of a
// compilation album has no compilation change for it, and writes nothing.
void TestFileLayout::itunesCompilationNeedsNoChange()
{
    const QString path = m_dir->filePath(QStringLiteral("itunes10.mp3"));
    QVERIFY(QFile::copy(outsideFile(QStringLiteral("itunes10.mp3")), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray before = fileBytes(path);
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    QVERIFY(track.tags()->compilation());
    auto *fix = new Fix(&track);
    Album *album = Album::create(QStringLiteral("itunes10"));
    album->setTitle(track.tags()->albumString());
    album->setSecondaryTypes({QStringLiteral("Compilation")});
    fix->setAlbum(album);
    QVERIFY(fix->compilation());
    const TagChange *compilation = fix->tagChange(QStringLiteral("compilation"));
    QCOMPARE(compilation->fileValue(), QVariant(true));
    QVERIFY(!compilation->isChanged());
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    QCOMPARE(differingBytes(fileBytes(path), before), 0);

    // Written with another title (TagLib saves ID3v2.4), the flag stays and
    // still needs no change.
    fix->setTitle(QStringLiteral("Another Title"));
    fix->invalidateTagChanges();
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    Track again;
    again.setTags(GenericFormat().read(path));
    QVERIFY(again.tags());
    QCOMPARE(again.tags()->title(), QStringLiteral("Another Title"));
    QVERIFY(again.tags()->compilation());
    auto *second = new Fix(&again);
    second->setAlbum(album);
    QVERIFY(!second->tagChange(QStringLiteral("compilation"))->isChanged());
    const QByteArray written = fileBytes(path);
    QVERIFY(formatForFile(path)->write(path, second) == WriteResult::Written);
    QCOMPARE(differingBytes(fileBytes(path), written), 0);
}

void TestFileLayout::sparseFileStaysSparse_data()
{
    QTest::addColumn<QString>("folder");
    // ext4 here: the copy goes through a buffer. tmpfs: through copy_file_range.
    QTest::newRow("test folder") << QString();
    QTest::newRow("/dev/shm") << QStringLiteral("/dev/shm");
}

// A sparse file (a download that reserved its size, a disk image's export)
// uses only the blocks of its data: a write that grows its tags copies the
// data and leaves the holes holes, rather than writing them out as zeros.
void TestFileLayout::sparseFileStaysSparse()
{
    QFETCH(QString, folder);
    std::unique_ptr<QTemporaryDir> own;
    const QString dir = rowFolder(folder, m_dir->path(), &own);
    if (dir.isEmpty()) {
        QSKIP("no folder can be made there");
    }
    const QString path = dir + QStringLiteral("/sparse.flac");
    // Runs long enough for copy_file_range.
    const qint64 head = makeSparseFlac(path, 2 * kMiB);
    QVERIFY(head > 0);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before;
    QCOMPARE(::stat(encoded.constData(), &before), 0);
    if (before.st_blocks * 512 > 12 * kMiB) {
        QSKIP("the file system there keeps no holes");
    }
    const QByteArray old = fileBytes(path);

    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    fix->makeLocal();
    // Beyond the padding: the file grows.
    const QString title(20000, QLatin1Char('t'));
    fix->tagChange(QStringLiteral("title"))->setOverride(title);
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);

    const QByteArray written = fileBytes(path);
    QVERIFY(written.size() > old.size());
    const int after = old.size() - int(head);
    QVERIFY(written.right(after) == old.right(after));
    const std::unique_ptr<Tags> tags(GenericFormat().read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), title);
    struct stat status;
    QCOMPARE(::stat(encoded.constData(), &status), 0);
    qInfo("%lld bytes, %lld blocks of 512 before, %lld after", static_cast<long long>(status.st_size),
          static_cast<long long>(before.st_blocks), static_cast<long long>(status.st_blocks));
    QVERIFY2(status.st_blocks * 512 < before.st_blocks * 512 + 4 * kMiB,
             qPrintable(QStringLiteral("%1 KiB used, %2 KiB before")
                            .arg(status.st_blocks / 2)
                            .arg(before.st_blocks / 2)));
}

void TestFileLayout::sparseLinkedFileStaysSparse_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("killed");
    // A journal without holes, as the writer made them before it kept any: it still rolls back.
    QTest::addColumn<bool>("denseJournal");
    for (const QString &folder : {QString(), QStringLiteral("/dev/shm")}) {
        const QString name = folder.isEmpty() ? QStringLiteral("test folder") : folder;
        QTest::newRow(qPrintable(name)) << folder << false << false;
        QTest::newRow(qPrintable(name + QStringLiteral(", killed and rolled back")))
            << folder << true << false;
    }
    QTest::newRow("test folder, killed, dense journal") << QString() << true << true;
}

// A sparse file with a second link keeps its inode: it is rewritten in place
// from its tags on. Its holes stay holes there and in the journal of its old
// bytes, and a write killed part way is rolled back by the next run without
// filling them.
void TestFileLayout::sparseLinkedFileStaysSparse()
{
    QFETCH(QString, folder);
    QFETCH(bool, killed);
    QFETCH(bool, denseJournal);
    std::unique_ptr<QTemporaryDir> own;
    const QString dir = rowFolder(folder, m_dir->path(), &own);
    if (dir.isEmpty()) {
        QSKIP("no folder can be made there");
    }
    const QString path = dir + QStringLiteral("/sparse.flac");
    const QString second = dir + QStringLiteral("/second name");
    // Runs shorter than a buffer: each is a write of its own, in every file system.
    const qint64 head = makeSparseFlac(path, 512 * 1024);
    QVERIFY(head > 0);
    const qint64 before = usedBytes(path);
    if (before > 8 * kMiB) {
        QSKIP("the file system there keeps no holes");
    }
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    const QByteArray old = fileBytes(path);
    const QString title(20000, QLatin1Char('t'));
    const QStringList names{QFileInfo(second).fileName(), QFileInfo(path).fileName()};
    const auto used = [&](const QString &file) {
        return QStringLiteral("%1: %2 KiB used, %3 KiB before")
            .arg(QFileInfo(file).fileName())
            .arg(usedBytes(file) / 1024)
            .arg(before / 1024)
            .toLocal8Bit();
    };
    if (!killed) {
        QVERIFY(writeTitle(path, title));
        const QByteArray written = fileBytes(path);
        const int after = old.size() - int(head);
        QVERIFY(written.size() > old.size());
        QVERIFY(written.right(after) == old.right(after));
        const std::unique_ptr<Tags> tags(GenericFormat().read(path));
        QVERIFY(tags);
        QCOMPARE(tags->title(), title);
        QCOMPARE(fileBytes(second), written);
        QVERIFY2(usedBytes(path) < before + 2 * kMiB, used(path).constData());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), names);
        return;
    }
    // Killed at its second write into the file: past the tags, the first run
    // of audio data not yet written.
    const SyscallTrace trace = traceTestFunctionWithFault(
        QStringLiteral("sparseWriteChild"), QString::fromLatin1(kSparseWriteVariable), path, path,
        QStringLiteral("pwrite64"), QStringLiteral("signal=KILL:when=2"));
    if (!trace.available) {
        QSKIP("strace is not installed: the write is not killed");
    }
    QVERIFY2(!trace.passed, qPrintable(trace.output));
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY(QFileInfo::exists(journal));
    QVERIFY2(usedBytes(journal) < before + 2 * kMiB, used(journal).constData());
    if (denseJournal) {
        const QByteArray bytes = fileBytes(journal);
        QFile file(journal);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        QVERIFY(usedBytes(journal) >= bytes.size());
    }
    // The next run deals with it before it reads any file.
    DirectoryFileSource source;
    source.setFolder(dir);
    source.load();
    const std::vector<Leftovers::Note> notes = Leftovers::recoverAtRunStart(source.leftovers());
    QCOMPARE(int(notes.size()), 1);
    // Where the kill came once every new byte was in (tmpfs moves the audio without a write of
    // ours), the write had finished and is kept; else it is rolled back.
    if (notes.front().message.startsWith(QStringLiteral("The write of "))) {
        const std::unique_ptr<Tags> tags(formatForFile(path)->read(path));
        QVERIFY(tags);
        QCOMPARE(tags->title(), title);
    } else {
        QVERIFY2(notes.front().message.startsWith(QStringLiteral("Rolled back")),
                 qPrintable(notes.front().message));
        QVERIFY(fileBytes(path) == old);
    }
    // A dense journal gives back its zeros as written ones.
    QVERIFY2(denseJournal || usedBytes(path) < before + 2 * kMiB, used(path).constData());
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), names);
}

void TestFileLayout::sparseWriteChild()
{
    const QString path = qEnvironmentVariable(kSparseWriteVariable);
    if (path.isEmpty()) {
        QSKIP("the traced half of sparseLinkedFileStaysSparse");
    }
    QVERIFY(writeTitle(path, QString(20000, QLatin1Char('t'))));
}

QTEST_GUILESS_MAIN(TestFileLayout)
#include "tst_filelayout.moc"
