#include "model/album.h"
#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/ondisk/leftovers.h"
#include "model/ondisk/writejournal.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/directoryfilesource.h"

#include "audiodigest.h"
#include "audiofixtures.h"
#include "filebytes.h"
#include "syscalltrace.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Writes killed with SIGKILL at random moments: after the next run has dealt
// with what they left, every file is byte for byte either the old file or the
// new one, and nothing of ours is left beside it.

namespace {

// A picture that does not compress: the file must grow to take it.
QByteArray noisePng(int size)
{
    return AudioFixtures::noiseCover(size, 777);
}

// Ten seconds of digital silence, then ten of a tone, with a tag before the
// audio: a file that grows is rewritten from its tag on, through the silence.
bool makeSilenceThenTone(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("anullsrc=r=44100:cl=stereo:d=10"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:r=44100:d=10"),
                  QStringLiteral("-filter_complex"),
                  QStringLiteral("[1]aformat=channel_layouts=stereo[s];[0][s]concat=n=2:v=0:a=1"),
                  QStringLiteral("-metadata"), QStringLiteral("title=Silence"), QStringLiteral("-c:a"),
                  QStringLiteral("pcm_s16le"), path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// Puts back, in the same inode, bytes the file had before.
bool restoreBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size() && file.resize(bytes.size());
}

// One of our tools run under strace, killed at its call-th write of path; its exit code (0 when it
// finished), or -1 when it could not be run.
int killedAtWrite(const QString &path, int call, const QStringList &arguments)
{
    QProcess strace;
    strace.setProcessEnvironment(tracedChildEnvironment());
    strace.start(QStringLiteral("strace"),
                 QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), QStringLiteral("-P"), path, QStringLiteral("-e"),
                             QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                             QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(call),
                             QStringLiteral(CORVALEN_WRITEONCE)}
                     << arguments);
    if (!strace.waitForFinished(120000)) {
        return -1;
    }
    return strace.exitCode();
}

bool replaceWith(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// One write in a child process; SIGKILL after delay microseconds (never when
// negative). True when the child was killed before it finished.
bool writeInChild(const QString &path, Fix *fix, qint64 delay, bool *failed)
{
    int ready[2];
    if (pipe(ready) != 0) {
        *failed = true;
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        const bool writeFailed = formatForFile(path)->write(path, fix) == WriteResult::Failed;
        _exit(writeFailed ? 1 : 0);
    }
    close(ready[1]);
    char byte = 0;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    if (delay >= 0) {
        if (delay > 0) {
            usleep(static_cast<useconds_t>(delay));
        }
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return true;
    }
    *failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    return false;
}

} // namespace

class TestKilledWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWritesLeaveOldOrNewFile_data();
    void killedWritesLeaveOldOrNewFile();
    void killedRewriteOfRepeatedContent_data();
    void killedRewriteOfRepeatedContent();
    void killedRecoveryOfTornRewrite_data();
    void killedRecoveryOfTornRewrite();
};

void TestKilledWrites::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
}

void TestKilledWrites::killedWritesLeaveOldOrNewFile_data()
{
    QTest::addColumn<QStringList>("kinds");
    // The change fits the file's room for tags (written in place behind a
    // journal), or the file must grow (a copy renamed over it, or, for a
    // file with a second hard link, rewritten in place behind a journal).
    QTest::addColumn<bool>("grows");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<int>("writes");
    const QStringList kinds{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"),
                            QStringLiteral("ogg")};
    QTest::newRow("fits") << kinds << false << false << 200;
    QTest::newRow("grows") << kinds << true << false << 30;
    QTest::newRow("grows-linked") << kinds << true << true << 20;
}

void TestKilledWrites::killedWritesLeaveOldOrNewFile()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, grows);
    QFETCH(bool, linked);
    QFETCH(int, writes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QByteArray cover = noisePng(200);

    int killed = 0;
    int finished = 0;
    int stayedOld = 0;
    int becameNew = 0;
    int rolledBack = 0;
    int removed = 0;
    for (int k = 0; k < kinds.size(); ++k) {
        const QString kind = kinds.at(k);
        const QString folder = dir.filePath(kind);
        QVERIFY(QDir().mkpath(folder));
        const QString pristine = AudioFixtures::copyTo(dir.path(), kind, kind + QStringLiteral("-old"));
        QVERIFY(!pristine.isEmpty());
        {
            // Written once: TagLib sizes the room it leaves for tags by the
            // file's size, and these files are small.
            Track once;
            once.setTags(GenericFormat().read(pristine));
            QVERIFY(once.tags());
            auto *lower = new Fix(&once);
            lower->setTitle(once.tags()->title().toLower());
            QVERIFY(formatForFile(pristine)->write(pristine, lower) == WriteResult::Written);
        }
        const QString path =
            folder + QStringLiteral("/track.") + QFileInfo(AudioFixtures::path(kind)).suffix();
        const QString second = folder + QStringLiteral("/second name");
        const auto prepare = [&] {
            QFile::remove(second);
            if (!replaceWith(pristine, path)) {
                return false;
            }
            return !linked ||
                   link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) == 0;
        };

        Track track;
        track.setTags(GenericFormat().read(pristine));
        QVERIFY(track.tags());
        auto *fix = new Fix(&track);
        fix->setTitle(track.tags()->title().toUpper());
        if (grows) {
            Album *album = Album::create(QStringLiteral("killed-%1-%2").arg(QTest::currentDataTag(), kind));
            album->setTitle(QStringLiteral("New Album"));
            album->setCoverArtData(cover);
            fix->setAlbum(album);
            QVERIFY(fix->tagChange(QStringLiteral("coverArt"))->isChanged());
        }

        // The new file as an uninterrupted write makes it, and how long that
        // takes (the shortest of three: a loaded machine stretches some).
        qint64 duration = 0;
        struct stat before;
        bool failed = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY(prepare());
            QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
            QElapsedTimer timer;
            timer.start();
            QVERIFY(!writeInChild(path, fix, -1, &failed));
            const qint64 took = timer.nsecsElapsed() / 1000;
            duration = attempt == 0 ? took : std::min(duration, took);
            QVERIFY(!failed);
        }
        struct stat after;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino == before.st_ino, !grows || linked);
        QCOMPARE(after.st_size > before.st_size, grows);
        const QByteArray oldBytes = fileBytes(pristine);
        const QByteArray newBytes = fileBytes(path);
        QVERIFY(newBytes != oldBytes);
        const QString audio = audioMd5(pristine);
        QCOMPARE(audioMd5(path), audio);

        const int rounds = writes / kinds.size() + (k < writes % kinds.size() ? 1 : 0);
        for (int i = 0; i < rounds; ++i) {
            QVERIFY(prepare());
            // Most kills land inside the write, some just after it; half of
            // them in its second half, where the file is written.
            const qint64 from = i % 2 ? duration / 2 : 0;
            const qint64 delay =
                from + random.bounded(static_cast<int>(std::max<qint64>(duration * 6 / 5 - from, 1)));
            failed = false;
            if (writeInChild(path, fix, delay, &failed)) {
                ++killed;
            } else {
                QVERIFY2(!failed, "an uninterrupted write failed");
                ++finished;
            }
            // The next run: the folder walk finds our leftovers, which are dealt with first.
            DirectoryFileSource source;
            source.setFolder(folder);
            source.load();
            for (const QFileInfo &file : source.files()) {
                QVERIFY2(!Leftovers::isOwnName(file.fileName()), qPrintable(file.filePath()));
            }
            for (const WriteJournal::Recovery &recovery :
                 WriteJournal::recoverLeftovers(source.leftovers())) {
                // Our own journal of a kill always proves ours and fits the file it left.
                QVERIFY2(recovery.outcome != WriteJournal::Outcome::Failed &&
                             recovery.outcome != WriteJournal::Outcome::LeftAlone &&
                             recovery.outcome != WriteJournal::Outcome::InUse,
                         qPrintable(recovery.message));
                if (recovery.outcome == WriteJournal::Outcome::RolledBack) {
                    ++rolledBack;
                } else {
                    ++removed;
                }
            }
            const QByteArray now = fileBytes(path);
            QVERIFY2(
                now == oldBytes || now == newBytes,
                qPrintable(QStringLiteral("%1 after a kill at %2 us (seed %3) is neither the old file nor "
                                          "the new one")
                               .arg(kind)
                               .arg(delay)
                               .arg(seed)));
            ++(now == oldBytes ? stayedOld : becameNew);
            QStringList expected{QFileInfo(path).fileName()};
            if (linked) {
                expected.prepend(QFileInfo(second).fileName());
            }
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        }
    }
    Album::deleteAll();
    qInfo().noquote() << QStringLiteral(
                             "%1 writes (seed %2): %3 killed, %4 finished; afterwards %5 old, %6 new; "
                             "%7 journals rolled back, %8 leftovers removed")
                             .arg(writes)
                             .arg(seed)
                             .arg(killed)
                             .arg(finished)
                             .arg(stayedOld)
                             .arg(becameNew)
                             .arg(rolledBack)
                             .arg(removed);
    QCOMPARE(killed + finished, writes);
    QVERIFY2(killed > 0, "no write was interrupted");
}

void TestKilledWrites::killedRewriteOfRepeatedContent_data()
{
    // The write of the rewrite at which it is killed (its megabytes start inside a page, so
    // the page where it stops holds new bytes and old ones), and whether it got that far.
    QTest::addColumn<int>("when");
    QTest::addColumn<bool>("killed");
    QTest::newRow("before its first write") << 1 << true;
    // The stop in the silence, whose pages are the same before and after the write.
    QTest::newRow("at its second write") << 2 << true;
    // The stop in the tone, with pages of silence before it.
    QTest::newRow("at its third write") << 3 << true;
    QTest::newRow("at its last write") << 4 << true;
    QTest::newRow("not at all") << 5 << false;
}

// A file with a second name (rewritten in place) whose audio starts with
// silence, killed where one write of its rewrite ends and the next begins:
// after the next run has dealt with what is left, it is the old file or the new
// one, and nothing of ours is left beside it.
void TestKilledWrites::killedRewriteOfRepeatedContent()
{
    QFETCH(int, when);
    QFETCH(bool, killed);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        QSKIP("strace kills the write at a chosen call");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pristine = dir.filePath(QStringLiteral("pristine.wav"));
    QVERIFY(makeSilenceThenTone(pristine));
    const QString folder = dir.filePath(QStringLiteral("music"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/track.wav");
    const QString second = folder + QStringLiteral("/second name");
    const auto writeKilledAt = [&](int call) {
        QFile::remove(second);
        if (!replaceWith(pristine, path) ||
            link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) != 0) {
            return -1;
        }
        QProcess strace;
        strace.setProcessEnvironment(tracedChildEnvironment());
        strace.start(QStringLiteral("strace"),
                     {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                      QStringLiteral("/dev/null"), QStringLiteral("-P"), path, QStringLiteral("-e"),
                      QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                      QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(call),
                      QStringLiteral(CORVALEN_WRITEONCE), path, QStringLiteral("grow")});
        if (!strace.waitForFinished(120000)) {
            return -1;
        }
        // strace passes on how the write ended: 0 when it finished.
        return strace.exitCode();
    };
    const QByteArray oldBytes = fileBytes(pristine);
    QCOMPARE(writeKilledAt(1000), 0);
    const QByteArray newBytes = fileBytes(path);
    QVERIFY(newBytes.size() > oldBytes.size());
    QVERIFY(newBytes.size() > 3 * 1024 * 1024);

    const int exit = writeKilledAt(when);
    QCOMPARE(exit != 0, killed);
    DirectoryFileSource source;
    source.setFolder(folder);
    source.load();
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
    QCOMPARE(int(done.size()), killed ? 1 : 0);
    for (const WriteJournal::Recovery &recovery : done) {
        QVERIFY2(recovery.outcome == WriteJournal::Outcome::RolledBack, qPrintable(recovery.message));
    }
    QVERIFY2(fileBytes(path) == (killed ? oldBytes : newBytes),
             "the file is neither the old one nor the new one");
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             (QStringList{QFileInfo(second).fileName(), QFileInfo(path).fileName()}));
}

void TestKilledWrites::killedRecoveryOfTornRewrite_data()
{
    // The write of the rewrite at which it is killed: its megabytes start inside a page, so the
    // page where it stops holds new bytes and old ones.
    QTest::addColumn<int>("when");
    QTest::newRow("writer stopped in the silence") << 2;
    QTest::newRow("writer stopped in the tone") << 3;
}

// A rewrite in place of a linked file torn part way, then the next run's recovery killed at each
// of its writes, then the run after it cut inside the write it was making (as a full disk or a
// file size limit cuts a write), then a last run: the file is the old one, byte for byte, and
// nothing of ours is left beside it.
void TestKilledWrites::killedRecoveryOfTornRewrite()
{
    QFETCH(int, when);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        QSKIP("strace kills the write and the recovery at a chosen call");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pristine = dir.filePath(QStringLiteral("pristine.wav"));
    QVERIFY(makeSilenceThenTone(pristine));
    const QString folder = dir.filePath(QStringLiteral("music"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/track.wav");
    const QString second = folder + QStringLiteral("/second name");
    QVERIFY(replaceWith(pristine, path));
    QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    const QByteArray oldBytes = fileBytes(pristine);
    QVERIFY(killedAtWrite(path, when, {path, QStringLiteral("grow")}) != 0);
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY2(QFileInfo::exists(journal), "the write was not stopped");
    const QByteArray torn = fileBytes(path);
    QVERIFY(torn != oldBytes);
    const QByteArray journalBytes = fileBytes(journal);
    const auto restoreTorn = [&] {
        QFile::remove(journal);
        return restoreBytes(path, torn) && writeFile(journal, journalBytes) &&
               QFile::setPermissions(journal, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };

    // The writes of a whole recovery, as offset and length.
    QTemporaryDir traced;
    QVERIFY(traced.isValid());
    const QString log = traced.filePath(QStringLiteral("calls"));
    QProcess strace;
    strace.setProcessEnvironment(tracedChildEnvironment());
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-s"), QStringLiteral("0"),
                  QStringLiteral("-o"), log, QStringLiteral("-P"), path, QStringLiteral("-e"),
                  QStringLiteral("trace=pwrite64"), QStringLiteral(CORVALEN_WRITEONCE), path,
                  QStringLiteral("recover")});
    QVERIFY(strace.waitForFinished(120000));
    QCOMPARE(strace.exitCode(), 0);
    QCOMPARE(fileBytes(path), oldBytes);
    QVERIFY(!QFileInfo::exists(journal));
    const QRegularExpression call(QStringLiteral("pwrite64\\(\\d+, .*, (\\d+), (\\d+)\\)\\s+=\\s+\\d+"));
    QList<QPair<qint64, qint64>> writes;
    for (const QByteArray &line : fileBytes(log).split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            writes.append({match.captured(2).toLongLong(), match.captured(1).toLongLong()});
        }
    }
    QVERIFY(!writes.isEmpty());
    qInfo().noquote()
        << QStringLiteral("the recovery makes %1 writes; each is killed, then cut").arg(writes.size());

    for (int n = 1; n <= writes.size(); ++n) {
        QVERIFY(restoreTorn());
        const QString at =
            QStringLiteral(" (recovery killed at its write %1 of %2)").arg(n).arg(writes.size());
        QVERIFY2(killedAtWrite(path, n, {path, QStringLiteral("recover")}) != 0, qPrintable(at));
        QVERIFY2(QFileInfo::exists(journal), qPrintable(at));
        // The next recovery starts where that one stopped, and is cut inside that write.
        const auto [offset, length] = writes.at(n - 1);
        const qint64 limit = offset + std::max<qint64>(1, std::min<qint64>(length / 2, 1500));
        QProcess cut;
        cut.setProcessEnvironment(tracedChildEnvironment());
        cut.start(QStringLiteral(CORVALEN_WRITEONCE),
                  {path, QStringLiteral("recover"), QString::number(limit)});
        QVERIFY(cut.waitForFinished(120000));
        QVERIFY2(cut.exitStatus() == QProcess::CrashExit,
                 qPrintable(QString::fromLocal8Bit(cut.readAllStandardError()) + at));

        DirectoryFileSource source;
        source.setFolder(folder);
        source.load();
        const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
        QCOMPARE(int(done.size()), 1);
        QVERIFY2(done.front().outcome == WriteJournal::Outcome::RolledBack,
                 qPrintable(done.front().message + at));
        QVERIFY2(fileBytes(path) == oldBytes, qPrintable(QStringLiteral("not the old file") + at));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
                 (QStringList{QFileInfo(second).fileName(), QFileInfo(path).fileName()}));
    }
}

QTEST_GUILESS_MAIN(TestKilledWrites)
#include "tst_killedwrites.moc"
