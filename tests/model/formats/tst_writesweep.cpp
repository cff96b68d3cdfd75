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

#include <algorithm>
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

// What a sweep found wrong, each listed before the test fails.
class Findings
{
public:
    void add(const QString &call, const QString &where, const QString &what)
    {
        Q_UNUSED(call);
        m_faults << where + what;
    }
    int count() const { return m_faults.size(); }
    void verify() const
    {
        for (const QString &found : m_faults) {
            qInfo().noquote() << QStringLiteral("fault: ") + found;
        }
        QVERIFY2(m_faults.isEmpty(),
                 qPrintable(QStringLiteral("%1 faults, listed above").arg(m_faults.size())));
    }

private:
    QStringList m_faults;
};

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

// The file of one write path, made anew for every run.
struct SweptFile
{
    // False when it cannot be made.
    bool make(const QString &root, const QString &kind, const QString &how, bool isLinked, bool isSparse)
    {
        linked = isLinked;
        sparse = isSparse;
        folder = root + QStringLiteral("/music");
        pristine = AudioFixtures::copyTo(root, kind, QStringLiteral("pristine"));
        if (!QDir().mkpath(folder) || pristine.isEmpty()) {
            return false;
        }
        // Written once: TagLib sizes the room it leaves for tags by the file's size. A file to
        // shrink first takes a large cover, which the write replaces by a small one.
        Track once;
        once.setTags(GenericFormat().read(pristine));
        if (!once.tags()) {
            return false;
        }
        auto *fix = new Fix(&once);
        fix->setTitle(once.tags()->title().toLower());
        if (how == QLatin1String("cover")) {
            Album *album = Album::create(QStringLiteral("sweep-large"));
            album->setTitle(QStringLiteral("Large"));
            album->setCoverArtData(AudioFixtures::noiseCover(700, 7));
            fix->setAlbum(album);
        }
        const bool written = formatForFile(pristine)->write(pristine, fix) == WriteResult::Written;
        Album::deleteAll();
        path = folder + QStringLiteral("/track.") + QFileInfo(AudioFixtures::path(kind)).suffix();
        second = folder + QStringLiteral("/second name");
        arguments = QStringList{path, how};
        if (how == QLatin1String("cover")) {
            const QString image = root + QStringLiteral("/small.png");
            if (!writeFile(image, AudioFixtures::noiseCover(60, 8))) {
                return false;
            }
            arguments << image;
        }
        names = linked ? QStringList{QFileInfo(second).fileName(), QFileInfo(path).fileName()}
                       : QStringList{QFileInfo(path).fileName()};
        return written;
    }

    bool prepare() const
    {
        // Whatever an earlier run left goes too: each run starts from the same folder.
        const QDir files(folder);
        for (const QString &name : files.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!QFile::remove(files.filePath(name))) {
                return false;
            }
        }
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
    }

    QString folder;
    QString pristine;
    QString path;
    QString second;
    QStringList arguments; // the child's, for the write
    QStringList names;     // what the folder holds when nothing of ours is left
    bool linked = false;
    bool sparse = false;
};

// What the next run's start does before it reads a file: the notes it logs.
QStringList recoverAtRunStart(const QString &folder)
{
    DirectoryFileSource source;
    source.setFolder(folder);
    source.load();
    QStringList told;
    for (const Leftovers::Note &note : Leftovers::recoverAtRunStart(source.leftovers())) {
        told << note.message;
    }
    return told;
}

} // namespace

class TestWriteSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCallFailedOrKilled_data();
    void everyCallFailedOrKilled();
    void killedRecoveryRecovers_data();
    void killedRecoveryRecovers();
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
    SweptFile file;
    QVERIFY(file.make(dir.path(), kind, how, linked, sparse));
    const QString &path = file.path;
    const QString &second = file.second;
    const QStringList &arguments = file.arguments;
    const QStringList &names = file.names;
    const QString &folder = file.folder;
    const auto prepare = [&] { return file.prepare(); };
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

    Findings found;
    int runs = 0;
    int stayedOld = 0;
    int becameNew = 0;
    for (int at = 1; at <= calls.size(); ++at) {
        const QString call = calls.at(at - 1);
        // A call that changes nothing on disk leaves it as a kill before it does: the kill before
        // the next call finds the same.
        static const QStringList unchanging{QStringLiteral("pread"), QStringLiteral("lseek"),
                                            QStringLiteral("flock")};
        const bool sameAsBefore = at > 1 && unchanging.contains(calls.at(at - 2));
        for (const int error : faultsFor(call)) {
            if (error == 0 && sameAsBefore) {
                continue;
            }
            QVERIFY(prepare());
            ++runs;
            const Run run = writeInChild(folder, arguments, noExchange, at, error);
            const QString where = QStringLiteral("call %1 (%2), %3: ").arg(at).arg(call, errorName(error));
            const auto fault = [&](const QString &what) { found.add(call, where, what); };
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
                // A file of ours that could not go may stay until the next run, named to the user.
                for (const QString &entry : entries(folder)) {
                    const bool named = std::any_of(run.told.cbegin(), run.told.cend(),
                                                   [&](const QString &line) { return line.contains(entry); });
                    if (run.outcome == QLatin1String("Written") && !names.contains(entry) && !named) {
                        fault(QStringLiteral("Written, but left ") + entry + QStringLiteral(" unsaid"));
                    }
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
            const QStringList told = recoverAtRunStart(folder);
            const QByteArray recovered = fileBytes(path);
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
                             .arg(found.count());
    found.verify();
}

void TestWriteSweep::killedRecoveryRecovers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("linked");
    QTest::newRow("patch in place") << QStringLiteral("flac") << QStringLiteral("upper") << false;
    QTest::newRow("rewrite in place, growing") << QStringLiteral("flac") << QStringLiteral("grow") << true;
    QTest::newRow("rewrite in place, shrinking") << QStringLiteral("mp3") << QStringLiteral("cover") << true;
}

// A write in place killed where its journal is on disk, then the next run's
// start killed (or failing on a write or sync) at each of its own calls, then
// a run's start undisturbed: the file is the old one or the new one, and
// nothing of ours is left. A recovery is repeated until it is done.
void TestWriteSweep::killedRecoveryRecovers()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    QFETCH(bool, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SweptFile file;
    QVERIFY(file.make(dir.path(), kind, how, linked, false));
    QVERIFY(file.prepare());
    const QByteArray oldBytes = fileBytes(file.path);
    const QString log = dir.filePath(QStringLiteral("calls"));
    QVERIFY(writeInChild(file.folder, file.arguments, false, 0, 0, log).outcome == QLatin1String("Written"));
    const QByteArray newBytes = fileBytes(file.path);
    const QStringList calls =
        QString::fromLatin1(fileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Where a kill leaves the journal in place: from its name on to its removal, before each call
    // that changes the file or removes the journal.
    QList<int> kills;
    const int named = calls.indexOf(QStringLiteral("linkat"));
    QVERIFY(named >= 0);
    static const QStringList changing{QStringLiteral("pwrite"), QStringLiteral("write"),
                                      QStringLiteral("ftruncate"), QStringLiteral("fallocate"),
                                      QStringLiteral("unlinkat")};
    for (int i = named + 1; i < calls.size(); ++i) {
        if (changing.contains(calls.at(i))) {
            kills << i + 1;
        }
    }
    const QStringList recover{file.folder, QStringLiteral("recover")};
    Findings found;
    int runs = 0;
    for (const int kill : kills) {
        const QString killed =
            QStringLiteral("write killed at its call %1 (%2)").arg(kill).arg(calls.at(kill - 1));
        const auto killWrite = [&] {
            if (!file.prepare()) {
                return false;
            }
            const Run run = writeInChild(file.folder, file.arguments, false, kill, 0);
            if (!run.killed || entries(file.folder) == file.names) {
                found.add(QString(), killed,
                          QStringLiteral(": not killed with its journal in place: ") +
                              run.output.simplified());
                return false;
            }
            return true;
        };
        QFile::remove(log);
        if (!killWrite()) {
            continue;
        }
        const Run counted = writeInChild(file.folder, recover, false, 0, 0, log);
        QVERIFY2(counted.outcome == QLatin1String("Recovered"), qPrintable(counted.output));
        const QStringList recoveryCalls =
            QString::fromLatin1(fileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int at = 1; at <= recoveryCalls.size(); ++at) {
            // Stopped where it changes the file or the journal: killed before the call, or the call
            // failing.
            const QString call = recoveryCalls.at(at - 1);
            if (!changing.contains(call) && call != QLatin1String("fsync")) {
                continue;
            }
            for (const int error : {0, EIO}) {
                if (!killWrite()) {
                    break;
                }
                ++runs;
                const Run stopped = writeInChild(file.folder, recover, false, at, error);
                const QString where = killed + QStringLiteral(", its recovery at call %1 (%2), %3: ")
                                                   .arg(at)
                                                   .arg(call, errorName(error));
                const auto fault = [&](const QString &what) { found.add(call, where, what); };
                if (!stopped.killed && stopped.outcome.isEmpty()) {
                    fault(QStringLiteral("no outcome: ") + stopped.output.simplified());
                }
                const QStringList told = recoverAtRunStart(file.folder);
                const QByteArray now = fileBytes(file.path);
                if (now != oldBytes && now != newBytes) {
                    fault(QStringLiteral("the file is neither old nor new (%1)")
                              .arg(told.join(QStringLiteral("; "))));
                }
                if (entries(file.folder) != file.names) {
                    fault(QStringLiteral("left %1 (%2)")
                              .arg(entries(file.folder).join(QStringLiteral(", ")),
                                   told.join(QStringLiteral("; "))));
                }
                if (linked && fileBytes(file.second) != now) {
                    fault(QStringLiteral("the second link is not the same file any more"));
                }
            }
        }
    }
    qInfo().noquote() << QStringLiteral("%1 kills of the write, %2 recoveries stopped; %3 faults")
                             .arg(kills.size())
                             .arg(runs)
                             .arg(found.count());
    found.verify();
}

QTEST_GUILESS_MAIN(TestWriteSweep)
#include "tst_writesweep.moc"
