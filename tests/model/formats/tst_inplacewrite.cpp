#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/ondisk/writejournal.h"
#include "model/tags.h"
#include "model/track.h"

#include "audiodigest.h"
#include "audiofixtures.h"
#include "filebytes.h"
#include "syscalltrace.h"
#include "frozenfolder.h"
#include "journalfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const char *const kGrowingWriteVariable = "CORVALEN_GROWING_WRITE";
const char *const kAppendingWriteVariable = "CORVALEN_APPENDING_WRITE";

bool writeAt(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

// Seconds of white noise, which hardly compresses: a FLAC file of about 140 KB a second.
bool makeNoise(const QString &path, const QString &codec, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("anoisesrc=d=%1:c=white:a=0.5").arg(seconds), QStringLiteral("-ac"),
                  QStringLiteral("2"), QStringLiteral("-c:a"), codec, QStringLiteral("-metadata"),
                  QStringLiteral("title=Noise"), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A fix that gives a file its own title in capitals (or in small letters):
// the new tag is as long as the old one, so it fits where the old one was.
struct SameLengthChange
{
    explicit SameLengthChange(const QString &path, bool capitals = true)
    {
        track.setTags(GenericFormat().read(path));
        if (track.tags()) {
            fix = new Fix(&track);
            fix->setTitle(capitals ? track.tags()->title().toUpper() : track.tags()->title().toLower());
        }
    }
    bool write(const QString &path)
    {
        return fix && formatForFile(path)->write(path, fix) == WriteResult::Written;
    }

    Track track;
    Fix *fix = nullptr;
};

bool writeSameLengthChange(const QString &path, QString *title = nullptr, bool capitals = true)
{
    SameLengthChange change(path, capitals);
    if (title && change.fix) {
        *title = change.fix->title();
    }
    return change.write(path);
}

int differingBytes(const QByteArray &a, const QByteArray &b)
{
    int count = 0;
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        count += a[i] != b[i];
    }
    return count + std::abs(a.size() - b.size());
}

// Gives the file's comment packet that many bytes of room after it, as
// mutagen does: the packet then spans more pages than TagLib would give it.
bool padOggComment(const QString &path, int room)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, mutagen\n"
                                 "f = mutagen.File(sys.argv[1])\n"
                                 "f.save(padding=lambda info: int(sys.argv[2]))\n"),
                  path, QString::number(room)});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

// ogginfo's verdict on the pages (checksums, numbering, packets): its
// warnings and errors, empty when it found none.
QString oggProblems(const QString &path)
{
    QProcess ogginfo;
    ogginfo.start(QStringLiteral("ogginfo"), {path});
    if (!ogginfo.waitForFinished(60000)) {
        return QStringLiteral("ogginfo did not finish");
    }
    QStringList problems;
    const QString out = QString::fromUtf8(ogginfo.readAllStandardOutput() + ogginfo.readAllStandardError());
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("WARNING"), Qt::CaseInsensitive) ||
            line.contains(QLatin1String("ERROR"), Qt::CaseInsensitive)) {
            problems << line;
        }
    }
    if (ogginfo.exitCode() != 0 && problems.isEmpty()) {
        problems << out;
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace

class TestInPlaceWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fittingChangeWrittenInPlace_data();
    void fittingChangeWrittenInPlace();
    void interruptedWriteRolledBack_data();
    void interruptedWriteRolledBack();
    void tornRewriteRolledBack_data();
    void tornRewriteRolledBack();
    void nextWriteRollsBackFirst();
    void unchangedFileNotTouched();
    void oggCommentKeepsItsPages_data();
    void oggCommentKeepsItsPages();
    void appendedWhileWrittenKept_data();
    void appendedWhileWrittenKept();
    void appendingWriteChild();
    void copyOnDiskBeforeAndAfterItsRename();
    void growingWriteChild();
    void grownOnAnotherFileSystem_data();
    void grownOnAnotherFileSystem();
    void noWriteWithoutJournal();
    void folderSyncedAroundJournal();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestInPlaceWrite::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestInPlaceWrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestInPlaceWrite::cleanup()
{
    m_dir.reset();
}

void TestInPlaceWrite::fittingChangeWrittenInPlace_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"mp3", "flac", "ogg", "opus", "m4a", "wv", "ape", "mpc", "wma", "tta"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind);
    }
}

// The file stays the same file (inode, size, owner and mode); only the bytes
// of the changed text differ (and an Ogg page's checksum), the audio is the
// same and nothing is left beside it. The file was written once before:
// TagLib sizes the room it leaves by the file's size, and these files are
// small.
void TestInPlaceWrite::fittingChangeWrittenInPlace()
{
    QFETCH(QString, kind);
    const QString path = AudioFixtures::copyTo(m_dir->path(), kind);
    QVERIFY(!path.isEmpty());
    QVERIFY(writeSameLengthChange(path));
    const QByteArray encoded = QFile::encodeName(path);
    QCOMPARE(chmod(encoded.constData(), 0640), 0);
    struct stat before;
    QCOMPARE(stat(encoded.constData(), &before), 0);
    const QByteArray bytesBefore = fileBytes(path);
    const QString audioBefore = audioMd5(path);

    QString title;
    QVERIFY(writeSameLengthChange(path, &title, false));

    struct stat after;
    QCOMPARE(stat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mode, before.st_mode);
    const QByteArray bytesAfter = fileBytes(path);
    const int changed = differingBytes(bytesBefore, bytesAfter);
    QVERIFY2(changed > 0 && changed <= title.toUtf8().size() + 8,
             qPrintable(QStringLiteral("%1 bytes changed").arg(changed)));
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), title);
    QCOMPARE(audioMd5(path), audioBefore);
    QCOMPARE(entries(m_dir->path()), QStringList{QFileInfo(path).fileName()});
}

void TestInPlaceWrite::interruptedWriteRolledBack_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("outcome");
    // Whether the file holds its old bytes afterwards.
    QTest::addColumn<bool>("old");
    const int rolledBack = int(WriteJournal::Outcome::RolledBack);
    const int kept = int(WriteJournal::Outcome::LeftAlone);
    QTest::newRow("nothing-written") << QStringLiteral("none") << rolledBack << true;
    QTest::newRow("half-written") << QStringLiteral("half") << rolledBack << true;
    // All of the new bytes are in: the write had finished (a kill came just before its journal
    // went, or the removal failed), and the file stays as it is.
    QTest::newRow("all-written") << QStringLiteral("all") << int(WriteJournal::Outcome::Finished) << false;
    // A journal has its name only once whole: one cut short was damaged
    // since, and is kept, as all that could repair the file.
    QTest::newRow("journal-cut-short") << QStringLiteral("torn") << kept << true;
    // Someone else wrote the file since: it is left as they made it, and
    // so is the journal.
    QTest::newRow("changed-since") << QStringLiteral("changed") << kept << false;
    QTest::newRow("replaced-since") << QStringLiteral("replaced") << kept << false;
}

void TestInPlaceWrite::interruptedWriteRolledBack()
{
    QFETCH(QString, state);
    QFETCH(int, outcome);
    QFETCH(bool, old);
    const QString path = AudioFixtures::copyTo(m_dir->path(), QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    const QByteArray original = fileBytes(path);
    const std::vector<WriteJournal::Range> ranges{{100, 40}, {600, 300}};
    const std::vector<QByteArray> newBytes{QByteArray(40, 'n'), QByteArray(300, 'w')};
    QVERIFY(beginJournal(path, original.size(), ranges, newBytes));
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY(QFileInfo(journal).fileName().startsWith(QLatin1String(".corvalen-")));
    QVERIFY(QFileInfo::exists(journal));

    if (state == QLatin1String("half")) {
        QVERIFY(writeAt(path, 100, newBytes[0]));
        QVERIFY(writeAt(path, 600, newBytes[1].left(150)));
    } else if (state == QLatin1String("all")) {
        QVERIFY(writeAt(path, 100, newBytes[0]));
        QVERIFY(writeAt(path, 600, newBytes[1]));
    } else if (state == QLatin1String("torn")) {
        QVERIFY(QFile::resize(journal, QFileInfo(journal).size() - 12));
    } else if (state == QLatin1String("changed")) {
        QVERIFY(writeAt(path, 610, QByteArrayLiteral("someone else")));
    } else if (state == QLatin1String("replaced")) {
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QFile::copy(path, other));
        QVERIFY(writeAt(other, 100, newBytes[0]));
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    }
    const QByteArray beforeRecovery = fileBytes(path);

    // Found by the next run among the folder's leftovers.
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), outcome);
    QVERIFY(done.front().message.contains(QFileInfo(path).fileName()) ||
            done.front().message.contains(journal));
    const bool kept = outcome == int(WriteJournal::Outcome::LeftAlone);
    QCOMPARE(QFileInfo::exists(journal), kept);
    QCOMPARE(fileBytes(path) == original, old);
    if (!old) {
        QCOMPARE(fileBytes(path), beforeRecovery);
    }
    QStringList expected{QFileInfo(path).fileName()};
    if (kept) {
        expected.prepend(QFileInfo(journal).fileName());
    }
    QCOMPARE(entries(m_dir->path()), expected);
    QCOMPARE(int(WriteJournal::recover(path)),
             int(kept ? WriteJournal::Outcome::LeftAlone : WriteJournal::Outcome::NoJournal));
}

void TestInPlaceWrite::tornRewriteRolledBack_data()
{
    QTest::addColumn<bool>("silence");
    QTest::addColumn<bool>("grownFirst");
    // Killed while it was being grown: zeros past the old end, short of the new one (none when 0).
    QTest::addColumn<int>("grownBy");
    // Where the rewrite stopped: new bytes before, old ones after.
    QTest::addColumn<int>("stop");
    // Another program's byte, written since at this offset (none when negative).
    QTest::addColumn<int>("otherByteAt");
    QTest::addColumn<int>("outcome");
    // Then a rollback stopped: the pages after this one are old again, and this one up to its
    // byte rollbackCut (none when the page is negative).
    QTest::addColumn<int>("rollbackPage");
    QTest::addColumn<int>("rollbackCut");
    const int rolledBack = int(WriteJournal::Outcome::RolledBack);
    const int leftAlone = int(WriteJournal::Outcome::LeftAlone);
    QTest::newRow("noise") << false << false << 0 << 50000 << -1 << rolledBack << -1 << 0;
    // Pages of silence are the same before and after the write: they fit the new side too.
    QTest::newRow("silence") << true << false << 0 << 50000 << -1 << rolledBack << -1 << 0;
    QTest::newRow("silence, grown first") << true << true << 0 << 50000 << -1 << rolledBack << -1 << 0;
    QTest::newRow("silence, grown first, stopped past the old end")
        << true << true << 0 << 67000 << -1 << rolledBack << -1 << 0;
    QTest::newRow("silence, stopped inside it") << true << false << 0 << 20000 << -1 << rolledBack << -1 << 0;
    // Not the file the write left: a byte after the stop, or in the new bytes before it. (Inside the
    // silence a stop cannot be told from another program's byte after it.)
    QTest::newRow("silence, changed after the stop")
        << true << false << 0 << 50000 << 30000 + 4096 << leftAlone << -1 << 0;
    QTest::newRow("silence, stopped inside it, changed after")
        << true << false << 0 << 20000 << 50000 << leftAlone << -1 << 0;
    // Killed while growing, before any byte was moved.
    QTest::newRow("grown part way") << false << false << 1000 << 100 << -1 << rolledBack << -1 << 0;
    QTest::newRow("grown but one byte") << true << false << 4095 << 100 << -1 << rolledBack << -1 << 0;
    QTest::newRow("grown part way, changed since")
        << false << false << 1000 << 100 << 6000 << leftAlone << -1 << 0;
    QTest::newRow("noise, changed before the stop")
        << false << false << 0 << 50000 << 6000 << leftAlone << -1 << 0;
    QTest::newRow("noise, nothing written, changed in a later page")
        << false << false << 0 << 100 << 30000 << leftAlone << -1 << 0;
    // A rollback goes from the end, page by page, each page from its start: stopped inside a page,
    // that page holds old bytes, then the writer's; stopped between pages, the writer's shape.
    QTest::newRow("noise, rollback stopped inside a page")
        << false << false << 0 << 50000 << -1 << rolledBack << 5 << 1000;
    QTest::newRow("noise, rollback stopped inside the first page")
        << false << false << 0 << 50000 << -1 << rolledBack << 0 << 500;
    QTest::newRow("noise, rollback stopped inside the writer's page")
        << false << false << 0 << 50000 << -1 << rolledBack << 12 << 200;
    QTest::newRow("noise, rollback stopped between pages")
        << false << false << 0 << 50000 << -1 << rolledBack << 5 << 0;
    QTest::newRow("silence, rollback stopped inside a page")
        << true << false << 0 << 50000 << -1 << rolledBack << 2 << 3000;
    QTest::newRow("silence, grown first, stopped past the old end, rollback stopped inside a page")
        << true << true << 0 << 67000 << -1 << rolledBack << 15 << 100;
    // A file changed since is not one that a writer and a rollback left.
    QTest::newRow("noise, rollback stopped, changed before")
        << false << false << 0 << 50000 << 6000 << leftAlone << 5 << 1000;
    QTest::newRow("noise, rollback stopped, changed after")
        << false << false << 0 << 50000 << 40000 << leftAlone << 5 << 1000;
}

// A rewrite of a 64 KiB file that inserts 4 KiB near its start, stopped inside one write (as a
// short write or a power cut leaves it): the journal puts the old file back, also when pages of
// silence hold the same bytes before and after the write; a file changed since is left alone.
void TestInPlaceWrite::tornRewriteRolledBack()
{
    QFETCH(bool, silence);
    QFETCH(bool, grownFirst);
    QFETCH(int, grownBy);
    QFETCH(int, stop);
    QFETCH(int, otherByteAt);
    QFETCH(int, outcome);
    QFETCH(int, rollbackPage);
    QFETCH(int, rollbackCut);
    const QString path = m_dir->filePath(QStringLiteral("song.wav"));
    QByteArray original(64 * 1024, '\0');
    quint32 state = 12345;
    for (char &byte : original) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    if (silence) {
        original.replace(8 * 1024, 32 * 1024, QByteArray(32 * 1024, '\0'));
    }
    QByteArray inserted(4096, '\0');
    for (char &byte : inserted) {
        state = state * 1103515245u + 12345u;
        byte = char((state >> 24) | 1);
    }
    const QByteArray content = original.left(100) + inserted + original.mid(100);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) == original.size());
    }
    WriteJournal::BlockDigests digests(100);
    digests.add(content.constData(), content.size());
    QByteArray blocks = digests.take();
    {
        const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        const bool begun = bool(WriteJournal::begin(
            path, descriptor, content.size(), {{100, original.size() - 100}}, nullptr, nullptr, &blocks));
        close(descriptor);
        QVERIFY(begun);
    }
    if (grownFirst) {
        QVERIFY(QFile::resize(path, content.size()));
    } else if (grownBy > 0) {
        QVERIFY(QFile::resize(path, original.size() + grownBy));
    }
    QVERIFY(writeAt(path, 100, content.mid(100, stop - 100)));
    if (rollbackPage >= 0) {
        // A rollback gives the file its old length first.
        QVERIFY(QFile::resize(path, original.size()));
        const int page = rollbackPage * 4096;
        QVERIFY(writeAt(path, page + 4096, original.mid(page + 4096)));
        const int cutFrom = std::max(page, 100);
        QVERIFY(writeAt(path, cutFrom, original.mid(cutFrom, page + rollbackCut - cutFrom)));
    }
    if (otherByteAt >= 0) {
        QVERIFY(writeAt(path, otherByteAt, QByteArray(1, 'x')));
    }
    const QByteArray before = fileBytes(path);

    const std::vector<WriteJournal::Recovery> done =
        WriteJournal::recoverLeftovers({WriteJournal::journalPath(path)});
    QCOMPARE(int(done.size()), 1);
    QVERIFY2(int(done.front().outcome) == outcome, qPrintable(done.front().message));
    QCOMPARE(fileBytes(path), outcome == int(WriteJournal::Outcome::RolledBack) ? original : before);
}

// A write killed half way, then the file is written again: the old bytes come
// back first, so the second write works on the whole old file.
void TestInPlaceWrite::nextWriteRollsBackFirst()
{
    const QString path = AudioFixtures::copyTo(m_dir->path(), QStringLiteral("mp3"));
    QVERIFY(!path.isEmpty());
    const QString audioBefore = audioMd5(path);
    const QByteArray original = fileBytes(path);
    SameLengthChange change(path);
    QVERIFY(change.fix);
    // The range covers the start of the tag: as written half way it is no tag at all.
    const std::vector<WriteJournal::Range> ranges{{0, 64}};
    const std::vector<QByteArray> newBytes{QByteArray(64, '\xff')};
    {
        const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        QVERIFY(bool(WriteJournal::begin(path, descriptor, original.size(), ranges, &newBytes)));
        close(descriptor);
    }
    QVERIFY(writeAt(path, 0, newBytes[0].left(20)));

    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(QStringLiteral("Rolled back the interrupted write of ") + path));
    QVERIFY(change.write(path));
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), QStringLiteral("FIXTURE TITLE"));
    QCOMPARE(read->artistString(), QStringLiteral("Fixture Artist"));
    QCOMPARE(audioMd5(path), audioBefore);
    QCOMPARE(entries(m_dir->path()), QStringList{QFileInfo(path).fileName()});
}

// A fix that changes nothing in the file's bytes leaves the file alone: not
// even its modification time moves.
void TestInPlaceWrite::unchangedFileNotTouched()
{
    const QString path = AudioFixtures::copyTo(m_dir->path(), QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    QVERIFY(writeSameLengthChange(path));
    struct stat before;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
    const QByteArray bytes = fileBytes(path);
    QTest::qSleep(20);

    Track track;
    track.setTags(GenericFormat().read(path));
    auto *fix = new Fix(&track);
    fix->setTitle(track.tags()->title());
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
    struct stat after;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(fileBytes(path), bytes);
}

void TestInPlaceWrite::oggCommentKeepsItsPages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("titleLength");
    // Whether the file keeps its length (and inode).
    QTest::addColumn<bool>("kept");
    // Whether the pages after the comment's keep their numbers and bytes.
    QTest::addColumn<bool>("pagesKept");
    QTest::newRow("vorbis-shorter") << QStringLiteral("ogg") << 3000 << 4 << true << true;
    QTest::newRow("vorbis-longer") << QStringLiteral("ogg") << 3000 << 2000 << true << true;
    QTest::newRow("opus-shorter") << QStringLiteral("opus") << 3000 << 4 << true << true;
    // Past the room the comment's pages are laid out anew and the file grows;
    // beyond what as many pages hold, or with far too much room, TagLib lays
    // out the file's pages.
    QTest::newRow("vorbis-past-room") << QStringLiteral("ogg") << 3000 << 5000 << false << true;
    QTest::newRow("vorbis-past-two-pages") << QStringLiteral("ogg") << 3000 << 150000 << false << false;
    QTest::newRow("opus-past-room") << QStringLiteral("opus") << 3000 << 5000 << false << true;
    QTest::newRow("vorbis-tight-longer") << QStringLiteral("ogg") << 0 << 300 << false << true;
    // Room far beyond what a tag needs is not kept.
    QTest::newRow("vorbis-too-much-room") << QStringLiteral("ogg") << 60000 << 4 << false << false;
}

// A comment with room after it, as mutagen leaves it, takes a new title in
// the pages that held it: the same file, the same length, sound pages, the
// same audio, nothing left beside it.
void TestInPlaceWrite::oggCommentKeepsItsPages()
{
    QFETCH(QString, kind);
    QFETCH(int, room);
    QFETCH(int, titleLength);
    QFETCH(bool, kept);
    QFETCH(bool, pagesKept);
    const QString path = AudioFixtures::copyTo(m_dir->path(), kind);
    QVERIFY(!path.isEmpty());
    QVERIFY(padOggComment(path, room));
    QCOMPARE(oggProblems(path), QString());
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before;
    QCOMPARE(stat(encoded.constData(), &before), 0);
    const QString audioBefore = audioMd5(path);
    QVERIFY(!audioBefore.isEmpty());
    const QByteArray bytesBefore = fileBytes(path);
    const QByteArray lastPage = bytesBefore.mid(bytesBefore.lastIndexOf("OggS"));

    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    const QString title = QString(titleLength, QLatin1Char('t'));
    fix->setTitle(title);
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);

    struct stat after;
    QCOMPARE(stat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_size == before.st_size, kept);
    if (kept) {
        QCOMPARE(after.st_ino, before.st_ino);
    }
    QCOMPARE(oggProblems(path), QString());
    QCOMPARE(fileBytes(path).endsWith(lastPage), pagesKept);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), title);
    QCOMPARE(read->artistString(), track.tags()->artistString());
    QCOMPARE(audioMd5(path), audioBefore);
    QCOMPARE(entries(m_dir->path()), QStringList{QFileInfo(path).fileName()});
}

void TestInPlaceWrite::appendedWhileWrittenKept_data()
{
    QTest::addColumn<QString>("kind");
    // A second name keeps the file's inode: it is rewritten in place rather than replaced.
    QTest::addColumn<bool>("secondName");
    // The calls at whose first return (on the file, for a rewrite) the other program appends, and
    // how much.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("size");
    // Past the last check, as the copy takes the file's name: the bytes reach the old file.
    QTest::newRow("flac, replaced by a copy") << "flac" << false << "rename,renameat,renameat2" << 1024;
    QTest::newRow("ogg, replaced by a copy") << "ogg" << false << "rename,renameat,renameat2" << 1024;
    // Once the first new bytes are in place, less than the file grows by: written over unless the
    // file already has its new length.
    QTest::newRow("flac, rewritten in place") << "flac" << true << "pwrite64,copy_file_range" << 20000;
}

// Another program appends to the file (a copy still arriving) while a write that
// makes the file grow is under way: the write says so, and the file keeps every byte
// that program added: as it left the file, or after the new content written in place.
void TestInPlaceWrite::appendedWhileWrittenKept()
{
    QFETCH(QString, kind);
    QFETCH(bool, secondName);
    QFETCH(QString, calls);
    QFETCH(int, size);
    QString path;
    if (secondName) {
        // Past what one write of the rewrite holds, so that the old end is written after the first.
        path = m_dir->filePath(QStringLiteral("noise.flac"));
        QVERIFY(makeNoise(path, QStringLiteral("flac"), 15));
        QVERIFY(QFileInfo(path).size() > 1536 * 1024);
        QCOMPARE(link(QFile::encodeName(path).constData(),
                      QFile::encodeName(m_dir->filePath(QStringLiteral("second name"))).constData()),
                 0);
    } else {
        path = AudioFixtures::copyTo(m_dir->path(), kind);
    }
    QVERIFY(!path.isEmpty());
    const SyscallTrace trace = traceTestFunction(
        QStringLiteral("appendingWriteChild"), QString::fromLatin1(kAppendingWriteVariable),
        path + QLatin1Char('\n') + QString::number(size), calls,
        // strace's path filter knows a descriptor's path, not a rename's: the
        // child renames nothing else.
        QStringList{QStringLiteral("-e"), QStringLiteral("inject=%1:signal=PIPE:when=1").arg(calls)}
            << (secondName ? QStringList{QStringLiteral("-P"), path} : QStringList()));
    if (!trace.available) {
        QSKIP("strace is not installed: no other program appends at a chosen moment");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    if (!secondName) {
        // The first rename of the child is the write's own.
        const int first = trace.find(QStringLiteral("^rename"));
        QVERIFY2(first >= 0 && trace.calls.at(first).contains(QLatin1String(".corvalen-write-")),
                 qPrintable(trace.calls.join(QLatin1Char('\n'))));
    }
    QCOMPARE(entries(m_dir->path()).size(), secondName ? 2 : 1);
}

void TestInPlaceWrite::appendingWriteChild()
{
    const QStringList task = qEnvironmentVariable(kAppendingWriteVariable).split(QLatin1Char('\n'));
    if (task.size() != 2) {
        QSKIP("the traced half of appendedWhileWrittenKept");
    }
    const QString path = task.at(0);
    const QByteArray original = fileBytes(path);
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    // Too long for any room the tag keeps: the file grows.
    const QString title(20000, QLatin1Char('t'));
    fix->setTitle(title);
    QByteArray block(task.at(1).toInt(), '\0');
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char('a' + i % 26);
    }
    const QString audio = audioMd5(path);
    QVERIFY(!audio.isEmpty());

    QByteArray appended;
    WriteResult result = WriteResult::Failed;
    {
        const SignalAppender appender(path, block);
        QVERIFY(appender.isOpen());
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable((status.st_nlink == 1
                            ? QStringLiteral("Another program changed %1 while it was written")
                            : QStringLiteral("Another program wrote to %1 while it was written: "
                                             "what it appended follows the new content"))
                           .arg(path)));
        result = formatForFile(path)->write(path, fix);
        appended = appender.appended();
    }
    QVERIFY2(!appended.isEmpty(), "nothing was appended while the file was written");
    QCOMPARE(int(result),
             int(status.st_nlink == 1 ? WriteResult::Changed : WriteResult::WrittenWithOtherBytes));
    const QByteArray now = fileBytes(path);
    if (status.st_nlink == 1) {
        QCOMPARE(now.size(), original.size() + appended.size());
        QVERIFY(now == original + appended);
        return;
    }
    // The new content, whole, then what was appended.
    QVERIFY(now.endsWith(appended));
    const QString written = path + QStringLiteral(".written.flac");
    QFile file(written);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(now.left(now.size() - appended.size())) > 0);
    file.close();
    const std::unique_ptr<Tags> read(GenericFormat().read(written));
    QVERIFY(read);
    QCOMPARE(read->title(), title);
    QCOMPARE(audioMd5(written), audio);
    QVERIFY(QFile::remove(written));
}

// A copy renamed over the file is synced before the rename, and the folder
// after it: until then a power cut can bring back the old file, or a torn one.
void TestInPlaceWrite::copyOnDiskBeforeAndAfterItsRename()
{
    const QString path = AudioFixtures::copyTo(m_dir->path(), QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    const SyscallTrace trace =
        traceTestFunction(QStringLiteral("growingWriteChild"), QString::fromLatin1(kGrowingWriteVariable),
                          path, QStringLiteral("fsync,fdatasync,rename,renameat,renameat2"));
    if (!trace.available) {
        QSKIP("strace is not installed: the order of a write's system calls is not tested");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    const QString calls = trace.calls.join(QLatin1Char('\n'));
    const QString folder = QRegularExpression::escape(m_dir->path());
    const int rename =
        trace.find(QStringLiteral("^rename(at2?)?\\(.*\"%1/\\.corvalen-write-[^\"]+\", .*\"%2\"")
                       .arg(folder, QRegularExpression::escape(path)));
    QVERIFY2(rename >= 0, qPrintable(calls));
    const int synced =
        trace.find(QStringLiteral("^f(data)?sync\\(\\d+<%1/\\.corvalen-write-[^>]+>\\)\\s+= 0").arg(folder));
    QVERIFY2(synced >= 0 && synced < rename, qPrintable(calls));
    QVERIFY2(trace.find(QStringLiteral("^fsync\\(\\d+<%1>\\)\\s+= 0").arg(folder), rename + 1) > rename,
             qPrintable(calls));
}

void TestInPlaceWrite::growingWriteChild()
{
    const QString path = qEnvironmentVariable(kGrowingWriteVariable);
    if (path.isEmpty()) {
        QSKIP("the traced half of copyOnDiskBeforeAndAfterItsRename");
    }
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    fix->setTitle(QString(20000, QLatin1Char('t')));
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
}

void TestInPlaceWrite::grownOnAnotherFileSystem_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("flac") << QStringLiteral("flac") << QStringLiteral("flac");
    QTest::newRow("ogg") << QStringLiteral("libvorbis") << QStringLiteral("ogg");
}

// On ext4 a growing write copies the old audio through a buffer of its own;
// elsewhere the file system copies a long run of it (copy_file_range). There
// too the file grows whole: the new tag reads back, the audio is the same,
// the mode stays and nothing is left beside it.
void TestInPlaceWrite::grownOnAnotherFileSystem()
{
    QFETCH(QString, codec);
    QFETCH(QString, suffix);
    constexpr long kExt4Magic = 0xef53;
    struct statfs system;
    if (statfs("/dev/shm", &system) != 0 || static_cast<long>(system.f_type) == kExt4Magic) {
        QSKIP("no file system other than ext4 to write on");
    }
    QTemporaryDir dir(QStringLiteral("/dev/shm/corvalen-test-XXXXXX"));
    if (!dir.isValid()) {
        QSKIP("no folder can be made in /dev/shm");
    }
    // Half a minute of noise: more than a megabyte of audio follows the tags.
    const QString path = dir.filePath(QStringLiteral("noise.") + suffix);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("anoisesrc=d=30:c=white:a=0.5"), QStringLiteral("-ac"), QStringLiteral("2"),
                  QStringLiteral("-c:a"), codec, QStringLiteral("-q:a"), QStringLiteral("10"), path});
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    QVERIFY(QFileInfo(path).size() > 1024 * 1024);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    const QString audio = audioMd5(path);
    QVERIFY(!audio.isEmpty());
    const qint64 sizeBefore = QFileInfo(path).size();
    const QString title(20000, QLatin1Char('t'));
    {
        Track track;
        track.setTags(GenericFormat().read(path));
        QVERIFY(track.tags());
        auto *fix = new Fix(&track);
        fix->setTitle(title);
        QCOMPARE(int(formatForFile(path)->write(path, fix)), int(WriteResult::Written));
    }
    QVERIFY(QFileInfo(path).size() > sizeBefore);
    std::unique_ptr<Tags> tags(GenericFormat().read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), title);
    QCOMPARE(audioMd5(path), audio);
    QCOMPARE(QFileInfo(path).permissions(), permissions);
    QCOMPARE(entries(dir.path()), QStringList{QFileInfo(path).fileName()});
}

// A writable file in a folder that takes no new file: no journal can be made,
// so a kill could leave the file half written. The write is refused and the
// file keeps every byte.
void TestInPlaceWrite::noWriteWithoutJournal()
{
    const QString folder = m_dir->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = AudioFixtures::copyTo(folder, QStringLiteral("ogg"));
    QVERIFY(!path.isEmpty());
    QVERIFY(writeSameLengthChange(path));
    const QByteArray before = fileBytes(path);
    SameLengthChange change(path, false);
    QVERIFY(change.fix);
    {
        const FrozenFolder frozen(folder);
        QVERIFY(frozen.isFrozen());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!change.write(path));
    }
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(entries(folder), QStringList{QFileInfo(path).fileName()});
}

// Seen from outside with strace: the folder is synced once the journal has a
// name there, before the file is touched (else a power cut could lose the
// journal of a half-written file), and again once it is removed (else it
// could come back and undo a write reported done).
void TestInPlaceWrite::folderSyncedAroundJournal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        QSKIP("strace watches the write from outside");
    }
    const QString path = AudioFixtures::copyTo(m_dir->path(), QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    QVERIFY(writeSameLengthChange(path, nullptr, false));
    const QString log = m_dir->filePath(QStringLiteral("trace"));
    QProcess strace;
    strace.setProcessEnvironment(tracedChildEnvironment());
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                  QStringLiteral("trace=openat,link,linkat,rename,renameat2,unlink,unlinkat,fsync,pwrite64"),
                  QStringLiteral(CORVALEN_WRITEONCE), path, QStringLiteral("upper")});
    QVERIFY(strace.waitForFinished(60000));
    QCOMPARE(strace.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString journalName = QFileInfo(WriteJournal::journalPath(path)).fileName();
    enum
    {
        Before,
        Made,
        Synced,
        Written,
        Removed,
        Done
    } state = Before;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(raw);
        const bool syncsFolder = line.contains(QStringLiteral("fsync(")) &&
                                 line.contains(QLatin1Char('<') + m_dir->path() + QStringLiteral(">)"));
        if (state == Before && line.contains(journalName) && !line.contains(QStringLiteral("unlink")) &&
            !line.contains(QStringLiteral("ENOENT"))) {
            state = Made;
        } else if (state == Made && syncsFolder) {
            state = Synced;
        } else if (state == Made && line.contains(QStringLiteral("pwrite64(")) &&
                   line.contains(path + QLatin1Char('>'))) {
            QFAIL("the file was written before its journal's folder was synced");
        } else if (state == Synced && line.contains(QStringLiteral("pwrite64(")) &&
                   line.contains(path + QLatin1Char('>'))) {
            state = Written;
        } else if (state == Written && line.contains(QStringLiteral("unlink")) &&
                   line.contains(journalName)) {
            state = Removed;
        } else if (state == Removed && syncsFolder) {
            state = Done;
        }
    }
    QCOMPARE(int(state), int(Done));
}

QTEST_GUILESS_MAIN(TestInPlaceWrite)
#include "tst_inplacewrite.moc"
