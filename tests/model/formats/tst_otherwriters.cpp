#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/tags.h"
#include "model/track.h"

#include "audiodigest.h"
#include "audiofixtures.h"
#include "filebytes.h"
#include "syscalltrace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

// Another program writes to a file while we write its tags, at the moments our write is most
// exposed to it (strace fires a signal at a chosen call, and a handler appends, as that program
// would): the file ends as the old or the new content with every byte that program appended after
// it, and never with a byte of ours that neither holds; the outcome says which.

namespace {

const char *const kTaskVariable = "CORVALEN_OTHER_WRITER";

// The bytes the other program appends each time, easy to find again.
QByteArray block(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char('a' + i % 26);
    }
    return bytes;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool writeTitle(const QString &path, const QString &title)
{
    Track track;
    track.setTags(GenericFormat().read(path));
    if (!track.tags()) {
        return false;
    }
    auto *fix = new Fix(&track);
    fix->setTitle(title);
    return formatForFile(path)->write(path, fix) == WriteResult::Written;
}

QStringList injected(const QStringList &faults)
{
    QStringList arguments;
    for (const QString &fault : faults) {
        arguments << QStringLiteral("-e") << QStringLiteral("inject=") + fault;
    }
    return arguments;
}

} // namespace

class TestOtherWriters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void appendedWhileWritten_data();
    void appendedWhileWritten();
    void writeWhileAppendedChild();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOtherWriters::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    if (qEnvironmentVariableIsSet(kTaskVariable)) {
        return;
    }
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestOtherWriters::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOtherWriters::cleanup()
{
    m_dir.reset();
}

void TestOtherWriters::appendedWhileWritten_data()
{
    // How the file is written: "grow" and "shrink" in place (it has a second name), "copy" by a
    // copy that takes its name.
    QTest::addColumn<QString>("layout");
    // The length of the new title: past a megabyte, the file grows by two writes of zeros.
    QTest::addColumn<int>("titleLength");
    // The calls strace watches on the file, and what it does to them ("SIGNAL" makes the other
    // program append; "CHECK" stands for the call that checks the file before the copy takes its
    // name).
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("outcome");
    // What the file holds afterwards: "old" or "new" content, with what was appended after it.
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("appendedAfter");
    // The old file, with what was appended to it, is kept under a name of ours and named.
    QTest::addColumn<bool>("oldKept");
    const int written = int(WriteResult::Written);
    const int failed = int(WriteResult::Failed);
    const int changed = int(WriteResult::Changed);
    const int besideOther = int(WriteResult::WrittenWithOtherBytes);
    const QString old = QStringLiteral("old");
    const QString fresh = QStringLiteral("new");

    // Right before the growth: the zeros land after that program's bytes.
    QTest::newRow("grown, appended right before")
        << "grow" << 20000 << "fcntl" << QStringList{"fcntl:signal=PIPE:when=2"} << changed << old << true
        << false;
    QTest::newRow("grown by two writes, appended between them")
        << "grow" << 1500000 << "write" << QStringList{"write:signal=PIPE:when=1"} << changed << old << true
        << false;
    QTest::newRow("grown by two writes, the disk full at the second")
        << "grow" << 1500000 << "write" << QStringList{"write:error=ENOSPC:when=2"} << failed << old << false
        << false;
    QTest::newRow("grown, appended once written")
        << "grow" << 20000 << "fsync" << QStringList{"fsync:signal=PIPE:when=1"} << besideOther << fresh
        << true << false;
    QTest::newRow("grown, nothing appended")
        << "grow" << 20000 << "fsync" << QStringList() << written << fresh << false << false;
    // Before the cut: the old bytes come back in front of what was appended, and nothing is cut.
    QTest::newRow("shrunk, appended before the cut")
        << "shrink" << 10 << "pwrite64" << QStringList{"pwrite64:signal=PIPE:when=1"} << changed << old
        << true << false;
    // Past the cut: the bytes stay after the new end, and the outcome says so.
    QTest::newRow("shrunk, appended as it was cut")
        << "shrink" << 10 << "ftruncate" << QStringList{"ftruncate:signal=PIPE:when=1"} << besideOther
        << fresh << true << false;
    QTest::newRow("shrunk, nothing appended")
        << "shrink" << 10 << "ftruncate" << QStringList() << written << fresh << false << false;
    // Through a descriptor opened before the write, to the old file, up to its last name going.
    QTest::newRow("exchanged, appended to the old file as it went")
        << "copy" << 20000 << "unlink" << QStringList{"unlink:signal=PIPE:when=1"} << besideOther << fresh
        << true << false;
    QTest::newRow("exchanged, appended, the exchange back refused")
        << "copy" << 20000 << "CHECK,renameat2"
        << QStringList{"CHECK:signal=PIPE:when=N", "renameat2:error=EIO:when=2"} << besideOther << fresh
        << true << false;
    QTest::newRow("exchanged, appended, the exchange back refused, the disk full")
        << "copy" << 20000 << "CHECK,renameat2,pwrite64"
        << QStringList{"CHECK:signal=PIPE:when=N", "renameat2:error=EIO:when=2", "pwrite64:error=ENOSPC"}
        << besideOther << fresh << false << true;
    // Where the file system has no exchange, the copy is renamed over the file.
    QTest::newRow("renamed over, appended to the old file")
        << "copy" << 20000 << "CHECK,renameat2"
        << QStringList{"renameat2:error=EINVAL", "CHECK:signal=PIPE:when=N"} << besideOther << fresh << true
        << false;
    QTest::newRow("renamed over, appended to the old file, the disk full")
        << "copy" << 20000 << "CHECK,renameat2,pwrite64"
        << QStringList{"renameat2:error=EINVAL", "CHECK:signal=PIPE:when=N", "pwrite64:error=ENOSPC"}
        << besideOther << fresh << false << true;
}

void TestOtherWriters::appendedWhileWritten()
{
    QFETCH(QString, layout);
    QFETCH(int, titleLength);
    QFETCH(QString, calls);
    QFETCH(QStringList, faults);
    QFETCH(int, outcome);
    QFETCH(QString, content);
    QFETCH(bool, appendedAfter);
    QFETCH(bool, oldKept);
    const bool shrink = layout == QLatin1String("shrink");
    const QString path =
        AudioFixtures::copyTo(m_dir->path(), shrink ? QStringLiteral("mp3") : QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    if (shrink) {
        // A tag far longer than the file's own room: the next, short one gives most of it back.
        QVERIFY(writeTitle(path, QString(40000, QLatin1Char('t'))));
    }
    if (layout != QLatin1String("copy")) {
        QCOMPARE(link(QFile::encodeName(path).constData(),
                      QFile::encodeName(m_dir->filePath(QStringLiteral("second name"))).constData()),
                 0);
    }
    const QByteArray original = fileBytes(path);
    const QString audio = audioMd5(path);
    QVERIFY(!audio.isEmpty());
    const QByteArray appendedBlock = block(5000);
    const QString task =
        QStringList{path, QString::number(titleLength), QString::number(appendedBlock.size())}.join(
            QLatin1Char('\n'));
    if (calls.contains(QLatin1String("CHECK"))) {
        // The last look at the file before the copy takes its name, found by a run that is not disturbed.
        const QString stats = QStringLiteral("fstat,newfstatat,statx");
        const SyscallTrace dry = traceTestFunction(
            QStringLiteral("writeWhileAppendedChild"), QString::fromLatin1(kTaskVariable),
            task + QStringLiteral("\n0"), stats + QStringLiteral(",renameat2"), {QStringLiteral("-P"), path});
        if (!dry.available) {
            QSKIP("strace is not installed: no other program appends at a chosen moment");
        }
        QVERIFY2(dry.passed, qPrintable(dry.output));
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, original));
        const int exchange = dry.find(QStringLiteral("^renameat2\\("));
        QVERIFY2(exchange > 0, qPrintable(dry.calls.join(QLatin1Char('\n'))));
        const QString check = dry.calls.at(exchange - 1).section(QLatin1Char('('), 0, 0);
        QVERIFY2(stats.split(QLatin1Char(',')).contains(check),
                 qPrintable(dry.calls.join(QLatin1Char('\n'))));
        int n = 0;
        for (int i = 0; i < exchange; ++i) {
            n += dry.calls.at(i).startsWith(check + QLatin1Char('('));
        }
        calls.replace(QLatin1String("CHECK"), check);
        faults.replaceInStrings(QStringLiteral("CHECK"), check);
        faults.replaceInStrings(QStringLiteral("when=N"), QStringLiteral("when=%1").arg(n));
    }
    // strace's path filter knows a descriptor's path, not an unlink's: the child unlinks nothing else.
    QStringList extra = injected(faults);
    if (!calls.contains(QLatin1String("unlink"))) {
        extra << QStringLiteral("-P") << path;
    }
    const SyscallTrace trace =
        traceTestFunction(QStringLiteral("writeWhileAppendedChild"), QString::fromLatin1(kTaskVariable),
                          task + QStringLiteral("\n1"), calls, extra);
    if (!trace.available) {
        QSKIP("strace is not installed: no other program appends at a chosen moment");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    // What failed is the write's own (a signal is not marked).
    const int first = trace.find(QStringLiteral("INJECTED"));
    QVERIFY2(first < 0 || trace.calls.at(first).contains(m_dir->path()),
             qPrintable(trace.calls.join(QLatin1Char('\n'))));
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("^outcome (\\d+), appended (\\d+) times$"),
                           QRegularExpression::MultilineOption)
            .match(trace.output);
    QVERIFY2(told.hasMatch(), qPrintable(trace.output));
    const QByteArray appended = appendedBlock.repeated(told.captured(2).toInt());
    QCOMPARE(!appended.isEmpty(), appendedAfter || oldKept);
    QVERIFY2(told.captured(1).toInt() == outcome, qPrintable(trace.output));

    const QByteArray now = fileBytes(path);
    QVERIFY(now.endsWith(appendedAfter ? appended : QByteArray()));
    const QByteArray own = now.left(now.size() - (appendedAfter ? appended.size() : 0));
    if (content == QLatin1String("old")) {
        QVERIFY2(own == original,
                 qPrintable(
                     QStringLiteral("%1 bytes, the old file held %2").arg(own.size()).arg(original.size())));
    } else {
        const QString written = m_dir->filePath(QStringLiteral("written.") + QFileInfo(path).suffix());
        QVERIFY(writeFile(written, own));
        const std::unique_ptr<Tags> read(GenericFormat().read(written));
        QVERIFY(read);
        QCOMPARE(read->title(), QString(titleLength, QLatin1Char('t')));
        QCOMPARE(audioMd5(written), audio);
        QVERIFY(QFile::remove(written));
    }
    QStringList left = entries(m_dir->path());
    left.removeOne(QFileInfo(path).fileName());
    left.removeOne(QStringLiteral("second name"));
    if (oldKept) {
        QCOMPARE(left.size(), 1);
        const QString kept = m_dir->filePath(left.first());
        QVERIFY2(left.first().startsWith(QLatin1String(".corvalen-write-")), qPrintable(left.first()));
        QVERIFY(fileBytes(kept) == original + appended);
        QVERIFY2(trace.output.contains(QStringLiteral("is kept as ") + kept), qPrintable(trace.output));
    } else {
        QCOMPARE(left, QStringList());
    }
}

void TestOtherWriters::writeWhileAppendedChild()
{
    const QStringList task = qEnvironmentVariable(kTaskVariable).split(QLatin1Char('\n'));
    if (task.size() != 4) {
        QSKIP("the traced half of appendedWhileWritten");
    }
    const QString path = task.at(0);
    Track track;
    track.setTags(GenericFormat().read(path));
    QVERIFY(track.tags());
    auto *fix = new Fix(&track);
    fix->setTitle(QString(task.at(1).toInt(), QLatin1Char('t')));
    WriteResult result = WriteResult::Failed;
    QByteArray appended;
    if (task.at(3) == QLatin1String("0")) {
        result = formatForFile(path)->write(path, fix);
    } else {
        const SignalAppender appender(path, block(task.at(2).toInt()));
        QVERIFY(appender.isOpen());
        result = formatForFile(path)->write(path, fix);
        appended = appender.appended();
    }
    std::printf("outcome %d, appended %d times\n", int(result),
                appended.isEmpty() ? 0 : int(appended.size() / task.at(2).toInt()));
    std::fflush(stdout);
}

QTEST_GUILESS_MAIN(TestOtherWriters)
#include "tst_otherwriters.moc"
