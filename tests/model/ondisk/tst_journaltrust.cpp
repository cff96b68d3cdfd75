#include "model/ondisk/writejournal.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "frozenfolder.h"
#include "journalfixture.h"
#include "syscalltrace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// What recovery finds on disk is outside input: a journal is applied only
// when it is ours and fits the file as it is now; anything else stays where
// it is, untouched, and is named in a warning.

namespace {

const char *const kRecoveryVariable = "CORVALEN_JOURNAL_RECOVERY";

bool writeAt(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

bool exists(const QString &path)
{
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

quint64 fnv(const QByteArray &bytes)
{
    quint64 value = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        value ^= static_cast<unsigned char>(c);
        value *= 0x100000001b3ULL;
    }
    return value;
}

void add64(QByteArray *out, quint64 value)
{
    const quint64 little = qToLittleEndian(value);
    out->append(reinterpret_cast<const char *>(&little), sizeof little);
}

void add32(QByteArray *out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out->append(reinterpret_cast<const char *>(&little), sizeof little);
}

// A journal of the first format, as anyone who can create a file in the
// folder can make it: it names a target and one range, with the target's
// bytes there as its "new" bytes (when it has any), so that it looks like a
// write in progress.
QByteArray plantedJournal(const QByteArray &name, const struct stat &target, long long offset,
                          const QByteArray &oldBytes, const QByteArray &newBytes)
{
    const bool hasNewBytes = !newBytes.isEmpty();
    QByteArray out("CRVJRNL1");
    add64(&out, static_cast<quint64>(target.st_dev));
    add64(&out, static_cast<quint64>(target.st_ino));
    add64(&out, static_cast<quint64>(target.st_size));
    add64(&out, static_cast<quint64>(target.st_size));
    add32(&out, static_cast<quint32>(name.size()));
    out += name;
    add32(&out, hasNewBytes ? 1 : 0);
    add32(&out, 1);
    add64(&out, static_cast<quint64>(offset));
    add64(&out, static_cast<quint64>(oldBytes.size()));
    out += oldBytes;
    out += newBytes;
    add64(&out, fnv(out));
    out += "CRVJEND1";
    return out;
}

// A song and the write of it that a test begins, cuts short or lets run.
struct Song
{
    QString path;
    QByteArray original;
    std::vector<WriteJournal::Range> ranges;
    std::vector<QByteArray> newBytes;
};

// A song written into folder with its original bytes; an empty path when it cannot be.
Song songIn(const QString &folder, const QString &name, const QByteArray &original,
            const std::vector<WriteJournal::Range> &ranges, const std::vector<QByteArray> &newBytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    return writeFile(path, original) ? Song{path, original, ranges, newBytes} : Song();
}

// Like an Ogg file, and 1000 new bytes from byte 64 on.
Song oggSong(const QString &folder)
{
    return songIn(folder, QStringLiteral("song.ogg"), QByteArray("OggS page bytes ").repeated(300),
                  {{64, 1000}}, {QByteArray(1000, 'N')});
}

// Like a FLAC file, with the given write.
Song flacSong(const QString &folder, const std::vector<WriteJournal::Range> &ranges,
              const std::vector<QByteArray> &newBytes)
{
    return songIn(folder, QStringLiteral("song.flac"),
                  QByteArray("fLaC and then some audio bytes ").repeated(200), ranges, newBytes);
}

} // namespace

class TestJournalTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plantedJournalLeftAlone_data();
    void plantedJournalLeftAlone();
    void journalThatNoLongerFitsKept_data();
    void journalThatNoLongerFitsKept();
    void journalInUseNotRecovered();
    void recoveriesMeet();
    void rolledBackJournalThatCannotGo();
    void finishedWriteKept_data();
    void finishedWriteKept();
    void recoveryChild();
    void rollbackOnlyOntoOurBytes_data();
    void rollbackOnlyOntoOurBytes();
};

void TestJournalTrust::initTestCase()
{
    if (qEnvironmentVariableIsSet(kRecoveryVariable)) {
        return;
    }
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestJournalTrust::plantedJournalLeftAlone_data()
{
    QTest::addColumn<QString>("storedName");
    // The journal's own name; empty: the one our writer gives the stored name.
    QTest::addColumn<QString>("journalName");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("newBytes");
    const QString parent = QStringLiteral("../victim/profile.sh");
    const QString song = QStringLiteral("song.mp3");
    QTest::newRow("path-in-name") << parent << QString() << 0600 << false << false << true;
    QTest::newRow("path-in-name-short-journal-name")
        << parent << QStringLiteral(".corvalen-journal-0") << 0600 << false << false << true;
    QTest::newRow("not-our-journal-name")
        << song << QStringLiteral(".corvalen-journal-0") << 0600 << false << false << true;
    QTest::newRow("journal-name-of-another-file")
        << song << QFileInfo(WriteJournal::journalPath(QStringLiteral("/m/other.mp3"))).fileName() << 0600
        << false << false << true;
    QTest::newRow("readable-by-all") << song << QString() << 0644 << false << false << true;
    QTest::newRow("writable-by-group") << song << QString() << 0620 << false << false << true;
    QTest::newRow("another-owner") << song << QString() << 0600 << true << false << true;
    QTest::newRow("a-link") << song << QString() << 0600 << false << true << true;
    // Ours in every way, but of the first format, which kept no new bytes:
    // nothing shows the file is still as the write left it.
    QTest::newRow("first-format-without-new-bytes") << song << QString() << 0600 << false << false << false;
}

// Another user plants a journal in a folder all can write: a plain scan must
// not let it write any file of the user's.
void TestJournalTrust::plantedJournalLeftAlone()
{
    QFETCH(QString, storedName);
    QFETCH(QString, journalName);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, link);
    QFETCH(bool, newBytes);
    if (otherOwner && geteuid() != 0) {
        QSKIP("giving a file to another owner takes root");
    }
    QTemporaryDir dir;
    const QString music = dir.filePath(QStringLiteral("music"));
    const QString target = QDir::cleanPath(music + QLatin1Char('/') + storedName);
    const QByteArray victimBytes = QByteArray("the user's own file, as the user made it\n").repeated(20);
    QVERIFY(writeFile(target, victimBytes));
    QVERIFY(QDir().mkpath(music));
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(target).constData(), &status), 0);
    const QByteArray name = QFile::encodeName(storedName);
    if (journalName.isEmpty()) {
        // As our writer names the journal of a file of that name.
        journalName =
            QFileInfo(WriteJournal::journalPath(QStringLiteral("/m/") + QFileInfo(storedName).fileName()))
                .fileName();
        if (storedName.contains(QLatin1Char('/'))) {
            journalName =
                QStringLiteral(".corvalen-journal-") +
                QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex());
        }
    }
    const QString journal = music + QLatin1Char('/') + journalName;
    const QByteArray planted =
        plantedJournal(name, status, 0, QByteArray(64, 'P'), newBytes ? victimBytes.left(64) : QByteArray());
    const QString written = link ? dir.filePath(QStringLiteral("elsewhere")) : journal;
    QVERIFY(writeFile(written, planted));
    QCOMPARE(chmod(QFile::encodeName(written).constData(), static_cast<mode_t>(mode)), 0);
    if (otherOwner) {
        QCOMPARE(chown(QFile::encodeName(written).constData(), 65534, 65534), 0);
    }
    if (link) {
        QCOMPARE(symlink(QFile::encodeName(written).constData(), QFile::encodeName(journal).constData()), 0);
    }

    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QCOMPARE(fileBytes(target), victimBytes);
    QVERIFY2(exists(journal), "the planted journal was removed");
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::LeftAlone));
    QVERIFY2(done.front().message.contains(journal), qPrintable(done.front().message));
}

void TestJournalTrust::journalThatNoLongerFitsKept_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("target-renamed") << QStringLiteral("renamed");
    QTest::newRow("replaced-by-a-copy-of-itself") << QStringLiteral("copied");
    QTest::newRow("target-truncated") << QStringLiteral("truncated");
    QTest::newRow("target-changed-by-another-program") << QStringLiteral("changed");
    QTest::newRow("journal-cut-by-a-byte") << QStringLiteral("cut");
    QTest::newRow("journal-with-a-flipped-byte") << QStringLiteral("flipped");
    QTest::newRow("journal-cut-on-a-read-only-folder") << QStringLiteral("cut-frozen");
}

// A write killed half way, then something changed the file or the journal:
// the journal is all that can still repair the file, so it stays, and the
// warning names it.
void TestJournalTrust::journalThatNoLongerFitsKept()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const auto [path, original, ranges, newBytes] =
        flacSong(dir.path(), {{100, 40}, {600, 300}}, {QByteArray(40, 'n'), QByteArray(300, 'w')});
    QVERIFY(beginJournal(path, original.size(), ranges, newBytes));
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY(writeAt(path, 100, newBytes[0]));
    QVERIFY(writeAt(path, 600, newBytes[1].left(150)));

    std::unique_ptr<FrozenFolder> frozen;
    if (change == QLatin1String("renamed")) {
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("renamed.flac"))));
    } else if (change == QLatin1String("copied")) {
        const QString copy = dir.filePath(QStringLiteral("copy"));
        QVERIFY(QFile::copy(path, copy));
        QCOMPARE(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
    } else if (change == QLatin1String("truncated")) {
        QVERIFY(QFile::resize(path, 700));
    } else if (change == QLatin1String("changed")) {
        QVERIFY(writeAt(path, 620, QByteArrayLiteral("someone else")));
    } else if (change.startsWith(QLatin1String("cut"))) {
        QVERIFY(QFile::resize(journal, QFileInfo(journal).size() - 1));
        if (change == QLatin1String("cut-frozen")) {
            frozen = std::make_unique<FrozenFolder>(dir.path());
            QVERIFY(frozen->isFrozen());
        }
    } else if (change == QLatin1String("flipped")) {
        QByteArray bytes = fileBytes(journal);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
        QVERIFY(writeAt(journal, 0, bytes));
    }
    const QByteArray before = fileBytes(path);

    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QVERIFY2(exists(journal), "the journal was removed");
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::LeftAlone));
    QVERIFY2(done.front().message.contains(journal), qPrintable(done.front().message));
    QVERIFY2(!done.front().message.startsWith(QLatin1String("Removed")), qPrintable(done.front().message));
    // No write of the file goes past it: the user is told what to do.
    QVERIFY2(done.front().message.contains(QStringLiteral(", then remove ") + journal),
             qPrintable(done.front().message));
}

// A write under way in another process (the headless runner beside the
// window): a run that starts meanwhile leaves its journal alone, and the
// write ends with the new bytes.
void TestJournalTrust::journalInUseNotRecovered()
{
    QTemporaryDir dir;
    const auto [path, original, ranges, newBytes] = oggSong(dir.path());
    QVERIFY(!path.isEmpty());
    QByteArray expected = original;
    expected.replace(64, 1000, newBytes[0]);

    int toParent[2];
    int toChild[2];
    QVERIFY(pipe(toParent) == 0 && pipe(toChild) == 0);
    const pid_t child = fork();
    if (child == 0) {
        // The writer: journal made, half of the range written, then held.
        const int descriptor = open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        auto journal = WriteJournal::begin(path, descriptor, original.size(), ranges, &newBytes);
        const std::vector<char> fill(1000, 'N');
        if (descriptor < 0 || !journal || pwrite(descriptor, fill.data(), 500, 64) != 500) {
            _exit(2);
        }
        char byte = 1;
        (void)!write(toParent[1], &byte, 1);
        (void)!read(toChild[0], &byte, 1);
        if (pwrite(descriptor, fill.data() + 500, 500, 564) != 500 || fdatasync(descriptor) != 0) {
            _exit(3);
        }
        WriteJournal::finish(journal);
        _exit(0);
    }
    char byte = 0;
    QCOMPARE(read(toParent[0], &byte, 1), ssize_t(1));

    const std::vector<WriteJournal::Recovery> done =
        WriteJournal::recoverLeftovers({WriteJournal::journalPath(path)});
    const QByteArray during = fileBytes(path);
    (void)!write(toChild[1], &byte, 1);
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::InUse));
    QCOMPARE(during.mid(64, 500), newBytes[0].left(500));
    QCOMPARE(fileBytes(path), expected);
    QVERIFY(!exists(WriteJournal::journalPath(path)));
}

namespace {

QString fileText(const QString &path)
{
    return QString::fromUtf8(fileBytes(path));
}

} // namespace

// Two runs start at once (the window and the headless runner) and both find
// the journal of a write that a kill cut short: one rolls it back, the other
// leaves it alone and says so truly.
void TestJournalTrust::recoveriesMeet()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        QSKIP("strace holds one recovery half way");
    }
    QTemporaryDir dir;
    const auto [path, original, ranges, newBytes] = oggSong(dir.path());
    QVERIFY(beginJournal(path, original.size(), ranges, newBytes));
    QVERIFY(writeAt(path, 64, newBytes[0].left(500)));
    const QString journal = WriteJournal::journalPath(path);

    // The first run stops at its first write of the old bytes, its lock held.
    QTemporaryDir traced;
    const QString log = traced.filePath(QStringLiteral("calls"));
    QProcess first;
    QProcessEnvironment environment = tracedChildEnvironment();
    environment.insert(QString::fromLatin1(kRecoveryVariable), path);
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                         QStringLiteral("-P"), path, QStringLiteral("-e"), QStringLiteral("trace=pwrite64"),
                         QStringLiteral("-e"), QStringLiteral("inject=pwrite64:signal=STOP:when=1"),
                         QCoreApplication::applicationFilePath(), QStringLiteral("recoveryChild")});
    QVERIFY(first.waitForStarted(60000));
    // strace's own line for the stop: "1234 --- stopped by SIGSTOP ---".
    QTRY_VERIFY_WITH_TIMEOUT(fileText(log).contains(QLatin1String("--- stopped by SIGSTOP ---")), 120000);
    const QString stopped =
        fileText(log).split(QLatin1Char('\n')).filter(QStringLiteral("stopped by SIGSTOP")).front();
    const pid_t child = static_cast<pid_t>(stopped.section(QLatin1Char(' '), 0, 0).toLongLong());
    QVERIFY(child > 0);

    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QCOMPARE(::kill(child, SIGCONT), 0);
    QVERIFY(first.waitForFinished(120000));
    const QString output = QString::fromUtf8(first.readAll());
    QVERIFY2(output.contains(QLatin1String("PASS   : TestJournalTrust::recoveryChild()")),
             qPrintable(output));
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::InUse));
    QCOMPARE(done.front().message,
             QStringLiteral("Left %1 alone: another write or recovery of ours is using it").arg(journal));
    QCOMPARE(fileBytes(path), original);
    QVERIFY(!exists(journal));
}

void TestJournalTrust::recoveryChild()
{
    const QString path = qEnvironmentVariable(kRecoveryVariable);
    if (path.isEmpty()) {
        QSKIP("the half of recoveriesMeet that wins");
    }
    const std::vector<WriteJournal::Recovery> done =
        WriteJournal::recoverLeftovers({WriteJournal::journalPath(path)});
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::RolledBack));
}

// A write cut short in a folder that no longer takes changes to its entries
// (the user made it read-only since): the old bytes go back, but the journal
// cannot go. That is told apart from a journal left alone, and a write of the
// file stays refused, with what to do, until the journal is gone.
void TestJournalTrust::rolledBackJournalThatCannotGo()
{
    QTemporaryDir dir;
    const auto [path, original, ranges, newBytes] = flacSong(dir.path(), {{100, 40}}, {QByteArray(40, 'n')});
    QVERIFY(beginJournal(path, original.size(), ranges, newBytes));
    QVERIFY(writeAt(path, 100, newBytes[0].left(25)));
    const QString journal = WriteJournal::journalPath(path);
    {
        const FrozenFolder frozen(dir.path());
        QVERIFY(frozen.isFrozen());
        const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
        QCOMPARE(int(done.size()), 1);
        QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::RolledBackJournalStays));
        QVERIFY2(done.front().message.contains(journal), qPrintable(done.front().message));
        QCOMPARE(fileBytes(path), original);
        QVERIFY(exists(journal));

        QString message;
        QString reason;
        QCOMPARE(int(WriteJournal::recover(path, &message, &reason)),
                 int(WriteJournal::Outcome::RolledBackJournalStays));
        QVERIFY2(reason.contains(QStringLiteral("remove ") + journal), qPrintable(reason));
    }
    QCOMPARE(int(WriteJournal::recover(path)), int(WriteJournal::Outcome::RolledBack));
    QVERIFY(!exists(journal));
    QCOMPARE(fileBytes(path), original);
}

void TestJournalTrust::finishedWriteKept_data()
{
    // How many of the new bytes reached the file before the write ended.
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("frozen");
    QTest::addColumn<int>("outcome");
    QTest::newRow("all") << 300 << false << int(WriteJournal::Outcome::Finished);
    QTest::newRow("all, journal cannot go")
        << 300 << true << int(WriteJournal::Outcome::FinishedJournalStays);
    QTest::newRow("all but the last") << 299 << false << int(WriteJournal::Outcome::RolledBack);
}

// A write whose journal stayed once all of its bytes were in the file (its
// removal failed, or a kill came just before it) had finished: the next run
// keeps the file as it is and removes the journal, or, when it cannot, says
// so and lets no write past it.
void TestJournalTrust::finishedWriteKept()
{
    QFETCH(int, written);
    QFETCH(bool, frozen);
    QFETCH(int, outcome);
    QTemporaryDir dir;
    const auto [path, original, ranges, newBytes] =
        flacSong(dir.path(), {{100, 40}, {600, 300}}, {QByteArray(40, 'n'), QByteArray(300, 'w')});
    QVERIFY(beginJournal(path, original.size(), ranges, newBytes));
    QVERIFY(writeAt(path, 100, newBytes[0]));
    QVERIFY(writeAt(path, 600, newBytes[1].left(written)));
    const QByteArray before = fileBytes(path);
    const QString journal = WriteJournal::journalPath(path);
    std::unique_ptr<FrozenFolder> frozenFolder;
    if (frozen) {
        frozenFolder = std::make_unique<FrozenFolder>(dir.path());
        QVERIFY(frozenFolder->isFrozen());
    }

    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QCOMPARE(int(done.size()), 1);
    QVERIFY2(int(done.front().outcome) == outcome, qPrintable(done.front().message));
    const bool rolledBack = outcome == int(WriteJournal::Outcome::RolledBack);
    QVERIFY2(done.front().message.contains(rolledBack ? path : journal), qPrintable(done.front().message));
    QCOMPARE(fileBytes(path), rolledBack ? original : before);
    QCOMPARE(exists(journal), frozen);
    if (frozen) {
        QString reason;
        QCOMPARE(int(WriteJournal::recover(path, nullptr, &reason)),
                 int(WriteJournal::Outcome::FinishedJournalStays));
        QVERIFY2(reason.contains(QStringLiteral("remove ") + journal), qPrintable(reason));
    }
}

void TestJournalTrust::rollbackOnlyOntoOurBytes_data()
{
    QTest::addColumn<QString>("after");
    // Nothing since: the journal is that of a finished write, and goes.
    QTest::newRow("untouched-since") << QStringLiteral("nothing");
    // Another tagger set a value in place (same inode, same size).
    QTest::newRow("edited-by-another-tagger") << QStringLiteral("edited");
    // Both names gone, and a copy of the written file took the freed inode.
    QTest::newRow("copy-in-the-same-inode") << QStringLiteral("reused");
}

// A growing write of a file with a second hard link (rewritten in place),
// killed at the journal's removal: the write is whole, and stays. What happens
// to the file after that is not ours to undo.
void TestJournalTrust::rollbackOnlyOntoOurBytes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        QSKIP("strace watches the write from outside");
    }
    QFETCH(QString, after);
    QTemporaryDir dir;
    const QString path = AudioFixtures::copyTo(dir.path(), QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    const QString second = dir.filePath(QStringLiteral("second name"));
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    const QByteArray original = fileBytes(path);
    QProcess strace;
    strace.setProcessEnvironment(tracedChildEnvironment());
    // Only removals in the file's folder: a sanitizer's runtime removes files of its own at start.
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                  QStringLiteral("-P"), dir.path(), QStringLiteral("-e"),
                  QStringLiteral("trace=unlink,unlinkat"), QStringLiteral("-e"),
                  QStringLiteral("inject=unlink,unlinkat:signal=KILL"), QStringLiteral(CORVALEN_WRITEONCE),
                  path, QStringLiteral("grow")});
    QVERIFY(strace.waitForFinished(60000));
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY2(exists(journal), "the write was not stopped at the journal's removal");
    const QByteArray written = fileBytes(path);
    QVERIFY(written.size() > original.size());
    const int comment = written.indexOf(QByteArray(100, 'c'));
    QVERIFY(comment > 0);

    if (after == QLatin1String("edited")) {
        QVERIFY(writeAt(path, comment, QByteArray(100, 'd')));
    } else if (after == QLatin1String("reused")) {
        struct stat status;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(QFile::remove(second) && QFile::remove(path));
        bool reused = false;
        for (int i = 0; i < 50 && !reused; ++i) {
            const QString other = dir.filePath(QStringLiteral("other %1").arg(i));
            QVERIFY(writeFile(other, written));
            struct stat now;
            QCOMPARE(stat(QFile::encodeName(other).constData(), &now), 0);
            reused = now.st_ino == status.st_ino;
            QVERIFY(QFile::rename(other, path));
            if (!reused) {
                QVERIFY(QFile::remove(path));
            }
        }
        if (!reused) {
            QSKIP("the file system did not hand out the freed inode again");
        }
    }
    const QByteArray before = fileBytes(path);

    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers({journal});
    QCOMPARE(fileBytes(path), before);
    const bool finished = after == QLatin1String("nothing");
    QCOMPARE(exists(journal), !finished);
    QCOMPARE(int(done.size()), 1);
    QCOMPARE(int(done.front().outcome),
             int(finished ? WriteJournal::Outcome::Finished : WriteJournal::Outcome::LeftAlone));
    QVERIFY2(done.front().message.contains(journal), qPrintable(done.front().message));
}

QTEST_GUILESS_MAIN(TestJournalTrust)
#include "tst_journaltrust.moc"
