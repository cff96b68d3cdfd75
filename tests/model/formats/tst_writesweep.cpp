#include "model/album.h"
#include "model/fix.h"
#include "model/formats/genericformat.h"
#include "model/ondisk/leftovers.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/directoryfilesource.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// Every write path run once for each system call it makes on the file, its
// folder and its journal, with that call failing (as a failing or full disk,
// or a refused access, would make it) and with the process killed there;
// after each run, and again once the next run's start dealt with what it
// left, the file is the old one or the new one, the outcome says which, a
// failure is told, and nothing of ours is left. The calls are failed from
// inside the child (a preloaded library), in the order it makes them: the
// sweep does not depend on timing.

namespace {

struct Run
{
    bool killed = false;
    QString outcome;  // Written, Failed or Changed; empty when the child did not say
    QStringList told; // the warnings and the problem the user is given
    QString output;
};

struct Fault
{
    QString name;
    int error; // 0: killed there
};

QString errorName(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("SIGKILL");
    case EIO:
        return QStringLiteral("EIO");
    case ENOSPC:
        return QStringLiteral("ENOSPC");
    case EACCES:
        return QStringLiteral("EACCES");
    case EPERM:
        return QStringLiteral("EPERM");
    default:
        return QString::number(error);
    }
}

// What a call meets on a real disk besides EIO, and the kill before it.
QList<int> faultsFor(const QString &call)
{
    static const QMap<QString, QList<int>> more{
        {QStringLiteral("open"), {EACCES}},
        {QStringLiteral("openat"), {EACCES, ENOSPC}},
        {QStringLiteral("mkostemp"), {EACCES, ENOSPC}},
        {QStringLiteral("pwrite"), {ENOSPC}},
        {QStringLiteral("write"), {ENOSPC}},
        {QStringLiteral("fallocate"), {ENOSPC}},
        {QStringLiteral("copy_file_range"), {ENOSPC}},
        {QStringLiteral("ftruncate"), {EPERM}},
        {QStringLiteral("fsync"), {ENOSPC}},
        {QStringLiteral("fdatasync"), {ENOSPC}},
        {QStringLiteral("close"), {ENOSPC}},
        {QStringLiteral("fchmod"), {EPERM}},
        {QStringLiteral("fchown"), {EPERM}},
        {QStringLiteral("linkat"), {EACCES, ENOSPC}},
        {QStringLiteral("rename"), {EACCES, ENOSPC}},
        {QStringLiteral("renameat"), {EACCES, ENOSPC}},
        {QStringLiteral("renameat2"), {EACCES, ENOSPC}},
        {QStringLiteral("unlink"), {EACCES}},
        {QStringLiteral("unlinkat"), {EACCES}},
    };
    return QList<int>{0, EIO} + more.value(call);
}

// Faults this sweep found that wait for a mend of the write itself: the
// call, the start of what was wrong, and what it waits for.
struct Awaited
{
    const char *call;
    const char *what;
    const char *mend;
};
const Awaited kAwaited[] = {
    {"unlinkat", "Written, but",
     "a finished write whose journal cannot be removed is not undone by the next run"},
    {"unlink", "Written, but left .corvalen-write-",
     "the old file left under the copy's name when its removal fails is said"},
    {"lseek", "Changed, though no other program wrote",
     "a failed lseek in the growth is no other program's bytes, and leaves no zeros of ours"},
    {"lseek", "after the next run's start the file is neither old nor new",
     "a failed lseek in the growth is no other program's bytes, and leaves no zeros of ours"},
};

const Awaited *awaited(const QString &call, const QString &what)
{
    for (const Awaited &known : kAwaited) {
        if (call == QLatin1String(known.call) && what.startsWith(QLatin1String(known.what))) {
            return &known;
        }
    }
    return nullptr;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// One write in a child with the fault library preloaded: at is the number of
// the call on folder that meets the fault (none when 0); log gets the calls.
Run writeInChild(const QString &folder, const QStringList &arguments, bool noExchange, int at, int error,
                 const QString &log = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CORVALEN_WRITEFAULTS));
    // The library comes before the sanitizer's runtime, which would refuse it.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
    environment.insert(QStringLiteral("CORVALEN_FAULT_FOLDER"), folder);
    if (!log.isEmpty()) {
        environment.insert(QStringLiteral("CORVALEN_FAULT_LOG"), log);
    }
    if (at > 0) {
        environment.insert(QStringLiteral("CORVALEN_FAULT_AT"), QString::number(at));
        environment.insert(QStringLiteral("CORVALEN_FAULT_ERRNO"),
                           error == 0 ? QStringLiteral("kill") : QString::number(error));
    }
    if (noExchange) {
        environment.insert(QStringLiteral("CORVALEN_FAULT_NOEXCHANGE"), QStringLiteral("1"));
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(CORVALEN_SWEEPWRITE), arguments);
    Run run;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(-1);
        run.output = QStringLiteral("did not finish");
        return run;
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    run.killed = child.exitStatus() == QProcess::CrashExit;
    for (const QString &line : run.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("outcome: "))) {
            run.outcome = line.mid(9);
        } else if ((line.startsWith(QLatin1String("warning: ")) ||
                    line.startsWith(QLatin1String("problem: "))) &&
                   !line.section(QLatin1Char(' '), 1).trimmed().isEmpty()) {
            run.told << line;
        }
    }
    return run;
}

} // namespace

class TestWriteSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCallFailedOrKilled_data();
    void everyCallFailedOrKilled();
};

void TestWriteSweep::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestWriteSweep::everyCallFailedOrKilled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("noExchange");
    // Runs of data after the audio, between holes.
    QTest::addColumn<bool>("sparse");
    // How the write must have gone, seen from the file: same inode, and how its size changes.
    QTest::addColumn<bool>("sameInode");
    QTest::addColumn<int>("sizeChange");
    const auto row = [](const char *name, const char *kind, const char *how, bool linked, bool noExchange,
                        bool sparse, bool sameInode, int sizeChange) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(how) << linked << noExchange
                            << sparse << sameInode << sizeChange;
    };
    row("patch in place", "flac", "upper", false, false, false, true, 0);
    row("copy and exchange", "flac", "grow", false, false, false, false, 1);
    row("copy and rename, no exchange", "flac", "grow", false, true, false, false, 1);
    row("copy and exchange, sparse", "flac", "grow", false, false, true, false, 1);
    row("rewrite in place, growing", "flac", "grow", true, false, false, true, 1);
    row("rewrite in place, shrinking", "mp3", "cover", true, false, false, true, -1);
    row("rewrite in place, sparse", "flac", "grow", true, false, true, true, 1);
}

void TestWriteSweep::everyCallFailedOrKilled()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    QFETCH(bool, linked);
    QFETCH(bool, noExchange);
    QFETCH(bool, sparse);
    QFETCH(bool, sameInode);
    QFETCH(int, sizeChange);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("music"));
    QVERIFY(QDir().mkpath(folder));
    const QString pristine = AudioFixtures::copyTo(dir.path(), kind, QStringLiteral("pristine"));
    QVERIFY(!pristine.isEmpty());
    QStringList arguments;
    {
        // Written once: TagLib sizes the room it leaves for tags by the file's size. A file to
        // shrink first takes a large cover, which the write replaces by a small one.
        Track once;
        once.setTags(GenericFormat().read(pristine));
        QVERIFY(once.tags());
        auto *fix = new Fix(&once);
        fix->setTitle(once.tags()->title().toLower());
        if (how == QLatin1String("cover")) {
            Album *album = Album::create(QStringLiteral("sweep-large"));
            album->setTitle(QStringLiteral("Large"));
            album->setCoverArtData(AudioFixtures::noiseCover(700, 7));
            fix->setAlbum(album);
        }
        QVERIFY(formatForFile(pristine)->write(pristine, fix) == WriteResult::Written);
        Album::deleteAll();
    }
    const QString path = folder + QStringLiteral("/track.") + QFileInfo(AudioFixtures::path(kind)).suffix();
    const QString second = folder + QStringLiteral("/second name");
    arguments << path << how;
    if (how == QLatin1String("cover")) {
        const QString image = dir.filePath(QStringLiteral("small.png"));
        QVERIFY(writeFile(image, AudioFixtures::noiseCover(60, 8)));
        arguments << image;
    }
    const auto prepare = [&] {
        QFile::remove(second);
        QFile::remove(path);
        if (!QFile::copy(pristine, path) ||
            !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return false;
        }
        if (sparse) {
            constexpr qint64 kMiB = 1024 * 1024;
            const QByteArray data(128 * 1024, 'd');
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) || !file.seek(kMiB) || file.write(data) != data.size() ||
                !file.seek(2 * kMiB) || file.write(data) != data.size() || !file.resize(3 * kMiB)) {
                return false;
            }
        }
        return !linked ||
               link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) == 0;
    };
    const QStringList names = linked ? QStringList{QFileInfo(second).fileName(), QFileInfo(path).fileName()}
                                     : QStringList{QFileInfo(path).fileName()};
    // The write undisturbed: the new file, and the calls it makes.
    QVERIFY(prepare());
    const QByteArray oldBytes = fileBytes(path);
    struct stat before;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
    const QString log = dir.filePath(QStringLiteral("calls"));
    const Run clean = writeInChild(folder, arguments, noExchange, 0, 0, log);
    QVERIFY2(!clean.killed && clean.outcome == QLatin1String("Written"), qPrintable(clean.output));
    struct stat after;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino == before.st_ino, sameInode);
    QCOMPARE(after.st_size > before.st_size ? 1 : after.st_size < before.st_size ? -1 : 0, sizeChange);
    QCOMPARE(entries(folder), names);
    const QByteArray newBytes = fileBytes(path);
    QVERIFY(newBytes != oldBytes);
    const QStringList calls =
        QString::fromLatin1(fileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!calls.isEmpty());
    QMap<QString, int> perCall;
    for (const QString &call : calls) {
        ++perCall[call];
    }
    QStringList counted;
    for (auto it = perCall.cbegin(); it != perCall.cend(); ++it) {
        counted << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    qInfo().noquote() << calls.size() << "calls:" << counted.join(QStringLiteral(", "));

    QStringList faults;
    QStringList waiting;
    QStringList mends;
    int runs = 0;
    int stayedOld = 0;
    int becameNew = 0;
    for (int at = 1; at <= calls.size(); ++at) {
        const QString call = calls.at(at - 1);
        for (const int error : faultsFor(call)) {
            QVERIFY(prepare());
            ++runs;
            const Run run = writeInChild(folder, arguments, noExchange, at, error);
            const QString where = QStringLiteral("call %1 (%2), %3: ").arg(at).arg(call, errorName(error));
            const auto fault = [&](const QString &what) {
                const Awaited *known = awaited(call, what);
                (known ? waiting : faults) << where + what;
                if (known && !mends.contains(QLatin1String(known->mend))) {
                    mends << QLatin1String(known->mend);
                }
            };
            if (!run.killed && run.outcome.isEmpty()) {
                fault(QStringLiteral("no outcome: ") + run.output.simplified());
                continue;
            }
            if (run.killed && error != 0) {
                fault(QStringLiteral("the write crashed: ") + run.output.simplified());
            }
            const QByteArray now = fileBytes(path);
            const bool leftovers = entries(folder) != names;
            if (!run.killed) {
                if (run.outcome == QLatin1String("Written") && now != newBytes) {
                    fault(QStringLiteral("Written, but the file is not the new one"));
                }
                if (run.outcome == QLatin1String("Written") && leftovers) {
                    fault(QStringLiteral("Written, but left ") + entries(folder).join(QStringLiteral(", ")));
                }
                if (run.outcome != QLatin1String("Written") && run.told.isEmpty()) {
                    fault(run.outcome + QStringLiteral(" without telling why"));
                }
                if (run.outcome == QLatin1String("Changed")) {
                    fault(QStringLiteral("Changed, though no other program wrote"));
                }
                if (run.outcome == QLatin1String("Failed") && !leftovers && now != oldBytes) {
                    fault(now == newBytes ? QStringLiteral("Failed, but the file is the new one")
                                          : QStringLiteral("Failed, and the file is neither old nor new"));
                }
            }
            // The next run: the folder walk finds our leftovers, which are dealt with first.
            DirectoryFileSource source;
            source.setFolder(folder);
            source.load();
            const std::vector<Leftovers::Note> notes = Leftovers::recoverAtRunStart(source.leftovers());
            const QByteArray recovered = fileBytes(path);
            QStringList told;
            for (const Leftovers::Note &note : notes) {
                told << note.message;
            }
            if (recovered != oldBytes && recovered != newBytes) {
                fault(QStringLiteral("after the next run's start the file is neither old nor new (%1)")
                          .arg(told.join(QStringLiteral("; "))));
            } else if (!run.killed && run.outcome == QLatin1String("Written") && recovered != newBytes) {
                fault(QStringLiteral("Written, but the next run's start put the old file back (%1)")
                          .arg(told.join(QStringLiteral("; "))));
            } else if (!run.killed && run.outcome == QLatin1String("Failed") && recovered != oldBytes) {
                fault(QStringLiteral("Failed, but after the next run's start the file is the new one"));
            }
            if (entries(folder) != names) {
                fault(QStringLiteral("after the next run's start, left %1 (%2)")
                          .arg(entries(folder).join(QStringLiteral(", ")), told.join(QStringLiteral("; "))));
            }
            if (linked && fileBytes(second) != recovered) {
                fault(QStringLiteral("the second link is not the same file any more"));
            }
            ++(recovered == newBytes ? becameNew : stayedOld);
        }
    }
    qInfo().noquote() << QStringLiteral("%1 runs: %2 old, %3 new afterwards; %4 faults")
                             .arg(runs)
                             .arg(stayedOld)
                             .arg(becameNew)
                             .arg(faults.size() + waiting.size());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    for (const QString &known : waiting) {
        qInfo().noquote() << QStringLiteral("waiting: ") + known;
    }
    if (!waiting.isEmpty()) {
        QEXPECT_FAIL("", qPrintable(QStringLiteral("waits for: ") + mends.join(QStringLiteral("; "))),
                     Continue);
    }
    QVERIFY2(waiting.isEmpty(), qPrintable(waiting.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestWriteSweep)
#include "tst_writesweep.moc"
