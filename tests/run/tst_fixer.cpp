#include "run/fixer.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/formats/format.h"
#include "model/log.h"
#include "model/ondisk/leftovers.h"
#include "model/ondisk/writejournal.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/directoryfilesource.h"
#include "pipeline/stepsstate.h"
#include "run/safemove.h"
#include "services/chromaprintentry.h"

#include "audiodigest.h"
#include "audiofixtures.h"
#include "filebytes.h"
#include "syscalltrace.h"
#include "frozenfolder.h"
#include "readonlyfile.h"
#include "reviewfixture.h"
#include "statusvalues.h"
#include "testenvironment.h"
#include "unprivilegedchild.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kNewTitle = QStringLiteral("Written By The Fixer");

void settle()
{
    // Status moves are queued to this thread.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

QString removedFolder()
{
    return QDir::cleanPath(removedFolderPath());
}

QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// A duplicate (or any other track) over a file of its own bytes.
Track *fileTrack(const QString &path, int status, const QByteArray &bytes = QByteArray())
{
    writeFile(path, bytes.isNull() ? QFileInfo(path).fileName().toUtf8() : bytes);
    return ReviewFixture::trackAt(status, path);
}

// A Ready to Fix track over a copy of the mp3 fixture with a new title selected.
// What an apply prints through Qt's messages (warnings and notes), kept for the checks and
// printed all the same.
std::mutex s_printedMutex;
QStringList s_printed;
QtMessageHandler s_printer = nullptr;

void keepPrinted(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg || type == QtInfoMsg) {
        const std::lock_guard<std::mutex> locker(s_printedMutex);
        s_printed << text;
    }
    s_printer(type, context, text);
}

QStringList printedContaining(const QString &part)
{
    const std::lock_guard<std::mutex> locker(s_printedMutex);
    return s_printed.filter(part);
}

// The log's entries that hold the text, as "level: message".
QStringList loggedContaining(const QString &part, QObject *object = nullptr)
{
    QStringList found;
    for (const Log *log : Core::instance()->logs()) {
        if (log->message().contains(part) && (!object || log->object() == object)) {
            found << log->level() + QStringLiteral(": ") + log->message();
        }
    }
    return found;
}

Track *readyTrack(const QString &dir, const QString &name)
{
    const QString path = AudioFixtures::copyTo(dir, QStringLiteral("mp3"), name);
    Track *track = ReviewFixture::trackAt(kReadyToFix, path);
    auto *fix = new Fix(track);
    fix->setTitle(kNewTitle);
    track->addFix(fix);
    track->setFix(fix);
    return track;
}

// The content of every file below the roots, as a sorted multiset of SHA-1
// digests (a link counts by its target); the paths in `excluded` are left out.
QStringList inventory(const QStringList &roots, const QSet<QString> &excluded = {})
{
    QStringList digests;
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (excluded.contains(path)) {
                continue;
            }
            if (it.fileInfo().isSymLink()) {
                digests << QStringLiteral("link:") + it.fileInfo().symLinkTarget();
            } else {
                digests << QString::fromLatin1(
                    QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha1).toHex());
            }
        }
    }
    digests.sort();
    return digests;
}

QStringList errorLogs()
{
    QStringList messages;
    for (const Log *log : Core::instance()->logs()) {
        if (&log->level() == &LogLevel::error()) {
            messages << log->message();
        }
    }
    return messages;
}

QStringList leftOvers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".corvalen-move-*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found;
}

struct Apply
{
    QList<int> progress;
    QStringList errors;
    int finished = 0;
    bool ended = false;
};

// Runs one apply on a Fixer thread of its own, as the applying page does;
// stopAfter > 0 stops it after that many tracks, 0 before the first.
Apply runApply(int stopAfter = -1)
{
    // Qt's own thread hand-over is invisible to ThreadSanitizer: what the Fixer
    // thread reports passes under a standard mutex.
    std::mutex mutex;
    Apply result;
    bool deleted = false;
    auto *fixer = new Fixer;
    QThread thread;
    thread.setObjectName(QStringLiteral("Fixer thread"));
    fixer->moveToThread(&thread);
    QObject::connect(
        fixer, &Fixer::progress, fixer,
        [&mutex, &result, fixer, stopAfter](int percent) {
            std::lock_guard<std::mutex> lock(mutex);
            result.progress.append(percent);
            if (result.progress.size() == stopAfter) {
                fixer->stop();
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        fixer, &Fixer::error, fixer,
        [&mutex, &result](const QString &message) {
            std::lock_guard<std::mutex> lock(mutex);
            result.errors.append(message);
        },
        Qt::DirectConnection);
    QObject::connect(
        fixer, &Fixer::finished, fixer,
        [&mutex, &result] {
            std::lock_guard<std::mutex> lock(mutex);
            ++result.finished;
        },
        Qt::DirectConnection);
    QObject::connect(fixer, &Fixer::finished, &thread, &QThread::quit, Qt::DirectConnection);
    // Deleted on its own thread as that thread ends.
    QObject::connect(&thread, &QThread::finished, fixer, &QObject::deleteLater, Qt::DirectConnection);
    QObject::connect(fixer, &QObject::destroyed, [&mutex, &deleted] {
        std::lock_guard<std::mutex> lock(mutex);
        deleted = true;
    });
    // Both posted before the thread runs, so that the stop comes between start() and the first track.
    QMetaObject::invokeMethod(fixer, &Fixer::start, Qt::QueuedConnection);
    if (stopAfter == 0) {
        QMetaObject::invokeMethod(fixer, &Fixer::stop, Qt::QueuedConnection);
    }
    thread.start();
    const bool ended = thread.wait(120000);
    if (!ended) {
        thread.quit();
        thread.wait();
    }
    settle();
    std::lock_guard<std::mutex> lock(mutex);
    result.ended = ended && deleted;
    return result;
}

// A tmpfs mounted for one test and unmounted when it goes.
class TmpfsMount
{
public:
    TmpfsMount(const QString &path, const QString &size) : m_path(path)
    {
        if (geteuid() != 0) {
            return;
        }
        QDir().mkpath(path);
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1,mode=0755").arg(size), QStringLiteral("tmpfs"), path});
        m_mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit &&
                    mount.exitCode() == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted) {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
        }
    }
    bool isMounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

bool isRealFolderAt(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

dev_t deviceOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

const char *const kKeptSourceVariable = "CORVALEN_FIXER_KEPT_SOURCE";
const char *const kKilledMoveVariable = "CORVALEN_FIXER_KILLED_MOVE";
// The music folder and the name of the file beside the duplicates, as "folder|name".
const char *const kCutListingVariable = "CORVALEN_FIXER_CUT_LISTING";
const char *const kAppendedVariable = "CORVALEN_FIXER_APPENDED";
// The music folder and the fixture's kind, as "folder|kind".
const char *const kFinishedWriteVariable = "CORVALEN_FIXER_FINISHED_WRITE";
const char *const kWriteFailureVariable = "CORVALEN_FIXER_WRITE_FAILURE";

const char *const kNoMount = "mounting a tmpfs is not allowed here (needs root or CAP_SYS_ADMIN): "
                             "moves between file systems are not tested";

} // namespace

class TestFixer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesReadyTracks();
    void noWriteWhereNoWayBack();
    void writeMessagesGoToTheLog();
    void journalLeftAloneTellsWhatToDo_data();
    void journalLeftAloneTellsWhatToDo();
    void tagsBeyondTheFormatRefused();
    void emptyWorkList();
    void foldersWholeAndFilesAlone();
    void folderWithUnreadFilesStays();
    void folderListingCutStays_data();
    void folderListingCutStays();
    void cutListingChild();
    void failedFolderMoveGoesFileByFile();
    void fileListSource_data();
    void fileListSource();
    void placeTaken_data();
    void placeTaken();
    void destinationThroughLink();
    void linkedFolderInMusicFolder();
    void pathBelow_data();
    void pathBelow();
    void stopBetweenTracks_data();
    void stopBetweenTracks();
    void acrossFileSystems();
    void removedFolderFull();
    void pathTooLongForRemovedFolder_data();
    void pathTooLongForRemovedFolder();
    void sourceKeptWhenItCannotGo();
    void sourceKeptChild();
    void appendedWhileWritten_data();
    void appendedWhileWritten();
    void appendedWhileWrittenChild();
    void finishedWriteNotUndone_data();
    void finishedWriteNotUndone();
    void finishedWriteChild();
    void writeFailureSaid_data();
    void writeFailureSaid();
    void writeFailureChild();
    void writtenFileKeepsItsFingerprint_data();
    void writtenFileKeepsItsFingerprint();
    void unstorableRecords_data();
    void unstorableRecords();
    void moveAcrossOnDisk();
    void interruptedMove_data();
    void interruptedMove();
    void killedMoveChild();

private:
    QString music() const { return m_dir->filePath(QStringLiteral("Music")); }
    QStringList everything() const { return {m_dir->path(), removedFolder()}; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFixer::initTestCase()
{
    if (qEnvironmentVariableIsSet(kKeptSourceVariable) || qEnvironmentVariableIsSet(kKilledMoveVariable) ||
        qEnvironmentVariableIsSet(kCutListingVariable) || qEnvironmentVariableIsSet(kAppendedVariable) ||
        qEnvironmentVariableIsSet(kFinishedWriteVariable) || qEnvironmentVariableIsSet(kWriteFailureVariable)) {
        // A signal strace fires before the child is ready for it is let go.
        ::signal(SIGPIPE, SIG_IGN);
        return;
    }
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
}

void TestFixer::init()
{
    {
        const std::lock_guard<std::mutex> locker(s_printedMutex);
        s_printed.clear();
    }
    s_printer = qInstallMessageHandler(keepPrinted);
    resetSteps();
    QDir(removedFolder()).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(music()));
    Core::instance()->clear();
    Core::instance()->setMusicFolder(music());
}

void TestFixer::cleanup()
{
    qInstallMessageHandler(s_printer);
    settle();
    Core::instance()->clear();
    m_dir.reset();
    QDir(removedFolder()).removeRecursively();
}

void TestFixer::writesReadyTracks()
{
    Track *first = readyTrack(music(), QStringLiteral("one.mp3"));
    // Not audio at all, so the write fails between two that succeed.
    Track *broken = fileTrack(music() + QStringLiteral("/two.flac"), kReadyToFix, QByteArray(4096, '\x5a'));
    auto *fix = new Fix(broken);
    fix->setTitle(kNewTitle);
    broken->addFix(fix);
    broken->setFix(fix);
    Track *third = readyTrack(music(), QStringLiteral("three.mp3"));
    const QString firstPath = first->tags()->path();
    const QString thirdPath = third->tags()->path();
    const QString audioBefore = audioMd5(firstPath);
    QVERIFY(!audioBefore.isEmpty());
    const QStringList before = inventory(everything(), {firstPath, thirdPath});

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(apply.progress, (QList<int>{33, 66, 100}));
    QCOMPARE(apply.finished, 1);
    QCOMPARE(first->status(), kFixed);
    QCOMPARE(broken->status(), kErrorFixing);
    QCOMPARE(third->status(), kFixed);
    QCOMPARE(Core::instance()->countWithStatus(kFixed), 2);
    QCOMPARE(Core::instance()->countWithStatus(kErrorFixing), 1);
    // The failure is told, with its reason, and logged against its track.
    const QString message = QStringLiteral("two.flac could not be written: it cannot be read as audio");
    QCOMPARE(apply.errors, QStringList{message});
    QCOMPARE(errorLogs(), QStringList{message});
    QCOMPARE(broken->statusMessage(), message);
    for (const QString &path : {firstPath, thirdPath}) {
        std::unique_ptr<Tags> written(formatForFile(path)->read(path));
        QVERIFY(written);
        QCOMPARE(written->title(), kNewTitle);
        QCOMPARE(audioMd5(path), audioBefore);
    }
    // The file that could not be written is among the untouched ones.
    QCOMPARE(inventory(everything(), {firstPath, thirdPath}), before);
}

// A writable file in a folder that takes no new file: no journal or copy
// can be made beside it, so it is not written, and the reason is told.
void TestFixer::noWriteWhereNoWayBack()
{
    QVERIFY(QDir().mkpath(music() + QStringLiteral("/locked")));
    Track *track = readyTrack(music() + QStringLiteral("/locked"), QStringLiteral("one.mp3"));
    const QString path = track->tags()->path();
    const QByteArray before = fileBytes(path);
    Apply apply;
    {
        const FrozenFolder frozen(QFileInfo(path).absolutePath());
        QVERIFY(frozen.isFrozen());
        apply = runApply();
    }
    QCOMPARE(track->status(), kErrorFixing);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(apply.errors.size(), 1);
    QVERIFY2(apply.errors.front().startsWith(
                 QStringLiteral("locked/one.mp3 could not be written: its folder takes no new "
                                "files")),
             qPrintable(apply.errors.front()));
}

// What the formats say about a file that cannot be written goes into the track's log beside its
// failure, and nothing about it onto the terminal.
void TestFixer::writeMessagesGoToTheLog()
{
    Track *track = readyTrack(music(), QStringLiteral("one.mp3"));
    const QString path = track->tags()->path();
    Apply apply;
    {
        const ReadOnlyFile readOnly(path);
        QVERIFY(readOnly.isReadOnly());
        apply = runApply();
    }
    QCOMPARE(track->status(), kErrorFixing);
    QCOMPARE(apply.errors.size(), 1);
    QCOMPARE(loggedContaining(QStringLiteral("Taglib cannot save ") + path, track),
             QStringList{LogLevel::warning() + QStringLiteral(": Taglib cannot save ") + path});
    QCOMPARE(loggedContaining(apply.errors.first(), track),
             QStringList{LogLevel::error() + QStringLiteral(": ") + apply.errors.first()});
    QCOMPARE(printedContaining(QStringLiteral("one.mp3")), QStringList());
}

void TestFixer::journalLeftAloneTellsWhatToDo_data()
{
    // What happened to the file after a write of it was cut short.
    QTest::addColumn<QString>("after");
    QTest::newRow("edited by another tagger") << "edited";
    QTest::newRow("gone") << "gone";
}

// A write cut short left its journal, and then another tagger changed the
// file (or it went): the journal no longer fits, so it stays, and no write of
// the file goes past it. The track's reason and its log name the journal and
// tell what to do; once that is done, the file is written.
void TestFixer::journalLeftAloneTellsWhatToDo()
{
    QFETCH(QString, after);
    Track *track = readyTrack(music(), QStringLiteral("one.mp3"));
    const QString path = track->tags()->path();
    const qint64 size = QFileInfo(path).size();
    const std::vector<WriteJournal::Range> ranges{{size - 300, 40}};
    const std::vector<QByteArray> newBytes{QByteArray(40, 'N')};
    {
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        const bool begun = bool(WriteJournal::begin(path, descriptor, size, ranges, &newBytes));
        ::close(descriptor);
        QVERIFY(begun);
    }
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY(QFileInfo::exists(journal));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(size - 300));
    QCOMPARE(file.write(after == QLatin1String("edited") ? QByteArray(40, 'o') : QByteArray(20, 'N')),
             after == QLatin1String("edited") ? qint64(40) : qint64(20));
    file.close();
    if (after == QLatin1String("gone")) {
        QVERIFY(QFile::remove(path));
    }

    Apply apply = runApply();

    QCOMPARE(track->status(), kErrorFixing);
    QVERIFY(QFileInfo::exists(journal));
    const QString todo = QStringLiteral(", then remove ") + journal;
    QVERIFY2(track->statusMessage().contains(todo), qPrintable(track->statusMessage()));
    QCOMPARE(apply.errors, QStringList{track->statusMessage()});
    QCOMPARE(loggedContaining(todo, track).size(), after == QLatin1String("edited") ? 2 : 1);
    // The journal's own message says why: nothing beside it that only says the save failed.
    QCOMPARE(loggedContaining(QStringLiteral("Taglib cannot save"), track), QStringList());
    if (after == QLatin1String("gone")) {
        return;
    }
    QVERIFY(QFile::remove(journal));
    track->setStatus(kReadyToFix);
    settle();
    apply = runApply();
    QCOMPARE(track->status(), kFixed);
    std::unique_ptr<Tags> written(formatForFile(path)->read(path));
    QVERIFY(written);
    QCOMPARE(written->title(), kNewTitle);
}

// Tags the format cannot hold are refused before the file is touched, and the
// reason is the one the format gives.
void TestFixer::tagsBeyondTheFormatRefused()
{
    const QString path = AudioFixtures::copyTo(music(), QStringLiteral("flac"), QStringLiteral("song.flac"));
    QVERIFY(!path.isEmpty());
    Track *track = ReviewFixture::trackAt(kReadyToFix, path);
    auto *fix = new Fix(track);
    fix->tagChange(QStringLiteral("genre"))->setOverride(QString(17000000, QLatin1Char('g')));
    track->addFix(fix);
    track->setFix(fix);
    const QByteArray before = fileBytes(path);

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(track->status(), kErrorFixing);
    const QString message =
        QStringLiteral("song.flac could not be written: the tags (17.0 MB) are larger than a "
                       "FLAC metadata block holds (16 MiB)");
    QCOMPARE(apply.errors, QStringList{message});
    QCOMPARE(track->statusMessage(), message);
    QVERIFY(fileBytes(path) == before);
}

void TestFixer::emptyWorkList()
{
    // A job of two steps (over 1000 files), so that the step completion shows.
    for (int i = 0; i < 1100; ++i) {
        QVERIFY(writeFile(
            music() + QStringLiteral("/s%1/t%2.mp3").arg(i < 600 ? 1 : 2).arg(i, 4, 10, QLatin1Char('0')),
            "x"));
    }
    Core::instance()->loadFiles();
    QCOMPARE(Core::instance()->stepsState().steps, 2);
    const int next = savedStepsNext();
    fileTrack(music() + QStringLiteral("/s1/t0000.mp3"), kAlreadyFixed, "x");

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QVERIFY(apply.progress.isEmpty());
    QCOMPARE(apply.finished, 1);
    QCOMPARE(savedStepsNext(), next + 1);
}

void TestFixer::foldersWholeAndFilesAlone()
{
    // X holds a duplicate beside the track it duplicates; A and its B hold only duplicates.
    Track *original = fileTrack(music() + QStringLiteral("/X/song.mp3"), kAlreadyFixed, "song");
    Track *copy = fileTrack(music() + QStringLiteral("/X/song (2).mp3"), kDuplicate, "song");
    Track *a1 = fileTrack(music() + QStringLiteral("/A/a1.mp3"), kDuplicate);
    Track *b1 = fileTrack(music() + QStringLiteral("/A/B/b1.mp3"), kDuplicate);
    Track *a2 = fileTrack(music() + QStringLiteral("/A/a2.mp3"), kDuplicate);
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(apply.progress, (QList<int>{25, 50, 75, 100}));
    QCOMPARE(apply.finished, 1);
    QCOMPARE(original->status(), kAlreadyFixed);
    for (Track *track : {copy, a1, b1, a2}) {
        QCOMPARE(track->status(), kRemoved);
    }
    // The folder under its path from the music folder's own name, the file under its path below it.
    QVERIFY(!QFileInfo::exists(music() + QStringLiteral("/A")));
    for (const char *moved : {"/Music/A/a1.mp3", "/Music/A/a2.mp3", "/Music/A/B/b1.mp3", "/X/song (2).mp3"}) {
        QVERIFY2(QFileInfo::exists(removedFolder() + QLatin1String(moved)), moved);
    }
    QVERIFY(QFileInfo::exists(music() + QStringLiteral("/X/song.mp3")));
    QVERIFY(!QFileInfo::exists(music() + QStringLiteral("/X/song (2).mp3")));
    QCOMPARE(Core::instance()->countWithStatus(kRemoved), 4);
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::folderWithUnreadFilesStays()
{
    // Files the run never read never move: C keeps its cover, its hidden file and
    // its file of another kind; only the duplicate tracks leave, one by one. D/E
    // holds only duplicates and goes whole.
    Track *c1 = fileTrack(music() + QStringLiteral("/C/c1.mp3"), kDuplicate);
    Track *c2 = fileTrack(music() + QStringLiteral("/C/sub/c2.mp3"), kDuplicate);
    QVERIFY(writeFile(music() + QStringLiteral("/C/cover.jpg"), "jpeg"));
    QVERIFY(writeFile(music() + QStringLiteral("/C/.hidden"), "hidden"));
    QVERIFY(writeFile(music() + QStringLiteral("/C/sub/notes.txt"), "notes"));
    Track *e1 = fileTrack(music() + QStringLiteral("/D/E/e1.mp3"), kDuplicate);
    QVERIFY(writeFile(music() + QStringLiteral("/D/readme.txt"), "readme"));
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    for (Track *track : {c1, c2, e1}) {
        QCOMPARE(track->status(), kRemoved);
    }
    for (const char *kept : {"/C/cover.jpg", "/C/.hidden", "/C/sub/notes.txt", "/D/readme.txt"}) {
        QVERIFY2(QFileInfo::exists(music() + QLatin1String(kept)), kept);
    }
    for (const char *moved : {"/C/c1.mp3", "/C/sub/c2.mp3", "/Music/D/E/e1.mp3"}) {
        QVERIFY2(QFileInfo::exists(removedFolder() + QLatin1String(moved)), moved);
    }
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::folderListingCutStays_data()
{
    // Which listings of the folder fail (strace's count of them), and the file
    // beside the duplicates that the run never took for a track.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("beside");
    // Every listing: the walk that looks for files of other steps finds none.
    QTest::newRow("every listing, a file of another step") << "error=EIO"
                                                           << "other step.mp3";
    // The walk lists the folder whole (a read and the end); the look for
    // anything else in it, such as a cover, is cut.
    QTest::newRow("the look for other files, a cover") << "error=EIO:when=3+"
                                                       << "cover.jpg";
}

// A folder whose listing ends in a read error (a failing disk, a network file
// system) may hold more than was listed: it is never moved whole, and its
// duplicates go one by one.
void TestFixer::folderListingCutStays()
{
    QFETCH(QString, fault);
    QFETCH(QString, beside);
    const QString album = music() + QStringLiteral("/A");
    for (const QString &name : {QStringLiteral("a1.mp3"), QStringLiteral("a2.mp3"), beside}) {
        QVERIFY(writeFile(album + QLatin1Char('/') + name, name.toUtf8()));
    }
    const SyscallTrace trace = traceTestFunctionWithFault(
        QStringLiteral("cutListingChild"), QString::fromLatin1(kCutListingVariable),
        music() + QLatin1Char('|') + beside, album, QStringLiteral("getdents64"), fault);
    if (!trace.available) {
        QSKIP("strace is not installed: folders that cannot be listed to their end are not tested");
    }
    QVERIFY2(trace.injectedCount() > 0, qPrintable(trace.calls.join(QLatin1Char('\n'))));
    QVERIFY2(trace.passed, qPrintable(trace.output));
}

void TestFixer::cutListingChild()
{
    const QStringList given = qEnvironmentVariable(kCutListingVariable).split(QLatin1Char('|'));
    if (given.size() != 2) {
        QSKIP("the half of folderListingCutStays whose listings fail");
    }
    const QString album = given.at(0) + QStringLiteral("/A");
    Core::instance()->setMusicFolder(given.at(0));
    Track *a1 = ReviewFixture::trackAt(kDuplicate, album + QStringLiteral("/a1.mp3"));
    Track *a2 = ReviewFixture::trackAt(kDuplicate, album + QStringLiteral("/a2.mp3"));

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(a1->status(), kRemoved);
    QCOMPARE(a2->status(), kRemoved);
    QVERIFY(isRealFolderAt(album));
    QCOMPARE(fileBytes(album + QLatin1Char('/') + given.at(1)), given.at(1).toUtf8());
    QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/A/a1.mp3")), QByteArray("a1.mp3"));
    // One by one: the folder was not moved whole.
    QVERIFY(!QFileInfo::exists(removedFolder() + QStringLiteral("/Music")));
}

void TestFixer::failedFolderMoveGoesFileByFile()
{
    // The folder's place in the removed folder is taken by an earlier apply: the
    // rename fails, and its duplicates are still moved, each on its own.
    fileTrack(music() + QStringLiteral("/K/k.mp3"), kAlreadyFixed);
    Track *a1 = fileTrack(music() + QStringLiteral("/A/a1.mp3"), kDuplicate);
    Track *b1 = fileTrack(music() + QStringLiteral("/A/B/b1.mp3"), kDuplicate);
    QVERIFY(writeFile(removedFolder() + QStringLiteral("/Music/A/a1.mp3"), "earlier"));
    const QStringList before = inventory(everything());

    const Apply apply = runApply();
    // The failed rename is the user's to read in the log, not on the terminal.
    const QString renameFailure = QStringLiteral("Cannot rename ") + music() + QStringLiteral("/A to ");
    QCOMPARE(loggedContaining(renameFailure).size(), 1);
    QVERIFY2(loggedContaining(renameFailure).first().startsWith(LogLevel::warning()),
             qPrintable(loggedContaining(renameFailure).first()));
    QCOMPARE(printedContaining(QStringLiteral("Cannot rename")), QStringList());

    QVERIFY(apply.ended);
    QCOMPARE(apply.finished, 1);
    QCOMPARE(a1->status(), kRemoved);
    QCOMPARE(b1->status(), kRemoved);
    QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/Music/A/a1.mp3")), QByteArray("earlier"));
    QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/A/a1.mp3")), QByteArray("a1.mp3"));
    QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/A/B/b1.mp3")), QByteArray("b1.mp3"));
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::fileListSource_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("listed");
    QTest::newRow("plain") << QStringLiteral("Music/x.mp3") << QStringLiteral("Music/x.mp3");
    QTest::newRow("dot-dot") << QStringLiteral("Music/y.mp3") << QStringLiteral("Music/sub/../y.mp3");
}

void TestFixer::fileListSource()
{
    QFETCH(QString, relative);
    QFETCH(QString, listed);
    const QString list = m_dir->filePath(QStringLiteral("list.txt"));
    QVERIFY(writeFile(m_dir->filePath(relative), "dup"));
    QVERIFY(writeFile(list, m_dir->filePath(listed).toUtf8() + '\n'));
    Core::instance()->setFileList(list);
    QVERIFY(!Core::instance()->rootFolder());
    Track *track = ReviewFixture::trackAt(kDuplicate, m_dir->filePath(listed));
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(track->status(), kRemoved);
    // The removed folder, "/" and the file's full path.
    const QString expected = removedFolder() + QDir::cleanPath(m_dir->filePath(relative));
    QVERIFY2(QFileInfo(expected).isFile(), qPrintable(expected));
    QCOMPARE(fileBytes(expected), QByteArray("dup"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(relative)));
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::placeTaken_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("acrossFileSystems");
    for (bool across : {false, true}) {
        const char *where = across ? " across file systems" : "";
        QTest::addRow("taken once%s", where)
            << "03 track.flac" << QStringList{"03 track.flac"} << "03 track (2).flac" << across;
        QTest::addRow("taken twice%s", where)
            << "03 track.flac" << QStringList{"03 track.flac", "03 track (2).flac"} << "03 track (3).flac"
            << across;
    }
    QTest::newRow("two dots") << "a.b.mp3" << QStringList{"a.b.mp3"} << "a.b (2).mp3" << false;
    QTest::newRow("no suffix") << "track" << QStringList{"track"} << "track (2)" << false;
}

void TestFixer::placeTaken()
{
    // The same relative path moved aside by an earlier apply: the new one goes
    // under a free name beside it, and nothing there is replaced.
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QFETCH(bool, acrossFileSystems);
    std::unique_ptr<TmpfsMount> mount;
    if (acrossFileSystems) {
        mount = std::make_unique<TmpfsMount>(music(), QStringLiteral("4m"));
        if (!mount->isMounted()) {
            QSKIP(kNoMount);
        }
    }
    fileTrack(music() + QStringLiteral("/X/song.mp3"), kAlreadyFixed, "song");
    Track *copy = fileTrack(music() + QStringLiteral("/X/") + name, kDuplicate, "ours");
    for (const QString &earlier : taken) {
        QVERIFY(writeFile(removedFolder() + QStringLiteral("/X/") + earlier, earlier.toUtf8()));
    }
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(apply.finished, 1);
    QCOMPARE(copy->status(), kRemoved);
    QVERIFY(apply.errors.isEmpty());
    QVERIFY(!QFileInfo::exists(music() + QStringLiteral("/X/") + name));
    QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/X/") + expected), QByteArray("ours"));
    for (const QString &earlier : taken) {
        QCOMPARE(fileBytes(removedFolder() + QStringLiteral("/X/") + earlier), earlier.toUtf8());
    }
    QVERIFY(leftOvers(removedFolder()).isEmpty());
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::destinationThroughLink()
{
    // A link inside the removed folder must not lead the move out of it.
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(removedFolder()));
    QVERIFY(QFile::link(outside, removedFolder() + QStringLiteral("/X")));
    fileTrack(music() + QStringLiteral("/X/song.mp3"), kAlreadyFixed, "song");
    Track *copy = fileTrack(music() + QStringLiteral("/X/copy.mp3"), kDuplicate, "ours");
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(copy->status(), kErrorFixing);
    QCOMPARE(apply.errors.size(), 1);
    QVERIFY2(apply.errors.first().startsWith(QStringLiteral("X/copy.mp3 could not be moved to ")),
             qPrintable(apply.errors.first()));
    QCOMPARE(errorLogs(), apply.errors);
    QCOMPARE(fileBytes(music() + QStringLiteral("/X/copy.mp3")), QByteArray("ours"));
    QVERIFY(QDir(outside).isEmpty());
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::linkedFolderInMusicFolder()
{
    // A folder of the music folder that is a link elsewhere: the link is not moved
    // for the folder; the duplicate inside is moved into the removed folder.
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(elsewhere + QStringLiteral("/l.mp3"), "linked"));
    QVERIFY(QFile::link(elsewhere, music() + QStringLiteral("/L")));
    fileTrack(music() + QStringLiteral("/K/k.mp3"), kAlreadyFixed);
    Track *linked = ReviewFixture::trackAt(kDuplicate, music() + QStringLiteral("/L/l.mp3"));
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(linked->status(), kRemoved);
    const QString moved = removedFolder() + QStringLiteral("/L/l.mp3");
    QVERIFY(QFileInfo(moved).isFile() && !QFileInfo(moved).isSymLink());
    QVERIFY(!QFileInfo(removedFolder() + QStringLiteral("/L")).isSymLink());
    QVERIFY(QFileInfo(music() + QStringLiteral("/L")).isSymLink());
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::pathBelow_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("A/b.mp3") << QStringLiteral("/r/A/b.mp3");
    QTest::newRow("full-path") << QStringLiteral("/home/u/x.mp3") << QStringLiteral("/r/home/u/x.mp3");
    QTest::newRow("inner-dot-dot") << QStringLiteral("A/../b.mp3") << QStringLiteral("/r/b.mp3");
    QTest::newRow("climbs-out") << QStringLiteral("../x.mp3") << QString();
    QTest::newRow("climbs-out-deep") << QStringLiteral("A/../../../etc/x") << QString();
    QTest::newRow("root-itself") << QStringLiteral("A/..") << QString();
    QTest::newRow("sibling-prefix") << QStringLiteral("../r2/x") << QString();
}

void TestFixer::pathBelow()
{
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QCOMPARE(SafeMove::pathBelow(QStringLiteral("/r"), relative), expected);
}

void TestFixer::stopBetweenTracks_data()
{
    QTest::addColumn<int>("stopAfter");
    QTest::newRow("before-the-first") << 0;
    QTest::newRow("after-the-first") << 1;
    QTest::newRow("after-the-second") << 2;
}

void TestFixer::stopBetweenTracks()
{
    QFETCH(int, stopAfter);
    for (int i = 0; i < 1100; ++i) {
        QVERIFY(writeFile(
            music() + QStringLiteral("/s%1/t%2.mp3").arg(i < 600 ? 1 : 2).arg(i, 4, 10, QLatin1Char('0')),
            "x"));
    }
    Core::instance()->loadFiles();
    QCOMPARE(Core::instance()->stepsState().steps, 2);
    const int next = savedStepsNext();
    // Beside a track that stays, so that every duplicate is moved alone.
    fileTrack(music() + QStringLiteral("/s1/t0000.mp3"), kAlreadyFixed, "x");
    QList<Track *> duplicates;
    for (int i = 1; i <= 3; ++i) {
        duplicates << fileTrack(music() + QStringLiteral("/s1/t%1.mp3").arg(i, 4, 10, QLatin1Char('0')),
                                kDuplicate);
    }
    const QStringList before = inventory(everything());

    const Apply apply = runApply(stopAfter);

    QVERIFY(apply.ended);
    QCOMPARE(apply.progress.size(), stopAfter);
    QCOMPARE(apply.finished, 0);
    for (int i = 0; i < duplicates.size(); ++i) {
        QCOMPARE(duplicates.at(i)->status(), i < stopAfter ? kRemoved : kDuplicate);
    }
    QCOMPARE(savedStepsNext(), next);
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::acrossFileSystems()
{
    // The music folder on a tmpfs of its own: a folder cannot be renamed into the
    // removed folder, so its tracks are copied over file by file.
    TmpfsMount mount(music(), QStringLiteral("8m"));
    if (!mount.isMounted()) {
        QSKIP(kNoMount);
    }
    QVERIFY(QDir().mkpath(removedFolder()));
    QVERIFY(deviceOf(music()) != deviceOf(removedFolder()));
    Core::instance()->setMusicFolder(music());
    Track *a1 = fileTrack(music() + QStringLiteral("/A/a1.mp3"), kDuplicate, noise(300000));
    Track *a2 = fileTrack(music() + QStringLiteral("/A/a2.mp3"), kDuplicate, noise(1));
    fileTrack(music() + QStringLiteral("/X/song.mp3"), kAlreadyFixed, "song");
    Track *copy = fileTrack(music() + QStringLiteral("/X/copy.mp3"), kDuplicate, QByteArray());
    const QString a1Path = music() + QStringLiteral("/A/a1.mp3");
    QVERIFY(QFile::setPermissions(a1Path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QDateTime modified = QDateTime::currentDateTimeUtc().addDays(-400);
    {
        QFile file(a1Path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const QStringList before = inventory(everything());

    const Apply apply = runApply();
    // The failed rename is the user's to read in the log, not on the terminal.
    const QString renameFailure = QStringLiteral("Cannot rename ") + music() + QStringLiteral("/A to ");
    QCOMPARE(loggedContaining(renameFailure).size(), 1);
    QVERIFY2(loggedContaining(renameFailure).first().startsWith(LogLevel::warning()),
             qPrintable(loggedContaining(renameFailure).first()));
    QCOMPARE(printedContaining(QStringLiteral("Cannot rename")), QStringList());

    QVERIFY(apply.ended);
    QCOMPARE(apply.finished, 1);
    for (Track *track : {a1, a2, copy}) {
        QCOMPARE(track->status(), kRemoved);
    }
    // The file form: below the music folder, without its own name.
    const QString moved = removedFolder() + QStringLiteral("/A/a1.mp3");
    QVERIFY(QFileInfo(moved).isFile());
    QVERIFY(QFileInfo::exists(removedFolder() + QStringLiteral("/A/a2.mp3")));
    QVERIFY(QFileInfo::exists(removedFolder() + QStringLiteral("/X/copy.mp3")));
    QVERIFY(!QFileInfo::exists(a1Path));
    QCOMPARE(QFileInfo(moved).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(QFileInfo(moved).lastModified().toSecsSinceEpoch(), modified.toSecsSinceEpoch());
    QVERIFY(leftOvers(removedFolder()).isEmpty());
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::removedFolderFull()
{
    // The removed folder on a small tmpfs: a file too big for it stays where it is,
    // with no partial copy left behind, and the apply goes on.
    TmpfsMount mount(removedFolder(), QStringLiteral("256k"));
    if (!mount.isMounted()) {
        QSKIP(kNoMount);
    }
    QVERIFY(deviceOf(music()) != deviceOf(removedFolder()));
    fileTrack(music() + QStringLiteral("/X/song.mp3"), kAlreadyFixed, "song");
    const QByteArray big = noise(1 << 20);
    Track *large = fileTrack(music() + QStringLiteral("/X/large.mp3"), kDuplicate, big);
    Track *small = fileTrack(music() + QStringLiteral("/X/small.mp3"), kDuplicate, "small");
    const QStringList before = inventory(everything());

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(apply.finished, 1);
    QCOMPARE(large->status(), kErrorFixing);
    QCOMPARE(small->status(), kRemoved);
    QCOMPARE(fileBytes(music() + QStringLiteral("/X/large.mp3")), big);
    QVERIFY(!QFileInfo::exists(removedFolder() + QStringLiteral("/X/large.mp3")));
    QVERIFY(leftOvers(removedFolder()).isEmpty());
    QCOMPARE(inventory(everything()), before);
}

void TestFixer::pathTooLongForRemovedFolder_data()
{
    QTest::addColumn<bool>("firstFolderThere");
    QTest::newRow("no folder there") << false;
    // A folder the move did not make stays.
    QTest::newRow("first folder there") << true;
}

// A duplicate whose path fits below the music folder but not below the longer
// removed folder: the move fails with ENAMETOOLONG and takes back the folders it made.
void TestFixer::pathTooLongForRemovedFolder()
{
    QFETCH(bool, firstFolderThere);
    const int longest = PATH_MAX - 1;
    const QString file = QStringLiteral("copy.mp3");
    // The relative path: whole below the music folder, too long below the removed one.
    const int length = longest - int(removedFolder().size()) + 5;
    if (int(music().size()) + 1 + length > longest) {
        QSKIP("the removed folder's path is not longer than the music folder's");
    }
    const int folders = length - int(file.size());
    const int parts = (folders + 200) / 201;
    QStringList names;
    for (int i = 0; i < parts; ++i) {
        names << QString(folders / parts + (i < folders % parts ? 1 : 0) - 1, QLatin1Char('a' + i % 26));
    }
    const QString relative = names.join(QLatin1Char('/')) + QLatin1Char('/') + file;
    QCOMPARE(int(relative.size()), length);
    const QString folder = music() + QLatin1Char('/') + names.join(QLatin1Char('/'));
    QVERIFY(QDir().mkpath(folder));
    fileTrack(folder + QStringLiteral("/song.mp3"), kAlreadyFixed, "song");
    Track *copy = fileTrack(folder + QLatin1Char('/') + file, kDuplicate, "copy");
    QCOMPARE(fileBytes(folder + QLatin1Char('/') + file), QByteArray("copy"));
    const QString first = removedFolder() + QLatin1Char('/') + names.first();
    if (firstFolderThere) {
        QVERIFY(QDir().mkpath(first));
    }

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(copy->status(), kErrorFixing);
    QVERIFY2(apply.errors.size() == 1 &&
                 apply.errors.first().endsWith(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))),
             qPrintable(apply.errors.join(QLatin1Char('\n'))));
    QCOMPARE(fileBytes(folder + QLatin1Char('/') + file), QByteArray("copy"));
    QCOMPARE(QDir(removedFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             firstFolderThere ? QStringList{names.first()} : QStringList());
    if (firstFolderThere) {
        QVERIFY(QDir(first).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

void TestFixer::sourceKeptWhenItCannotGo()
{
    // Across file systems, a source that cannot be removed after it was copied
    // (its folder is read-only) stays the only copy: the new one is taken back.
    // Root removes through any permission bits, so the apply runs as "nobody".
    TmpfsMount mount(music(), QStringLiteral("4m"));
    if (!mount.isMounted()) {
        QSKIP(kNoMount);
    }
    const QString folder = music() + QStringLiteral("/X");
    const QByteArray bytes = noise(70000);
    QVERIFY(writeFile(folder + QStringLiteral("/song.mp3"), "song"));
    QVERIFY(writeFile(folder + QStringLiteral("/copy.mp3"), bytes));
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(folder, readOnly));
    QVERIFY(QFile::setPermissions(m_dir->path(), readOnly | QFileDevice::WriteOwner));
    QString output;
    const UnprivilegedRun run = runTestFunctionAsNobody(
        QStringLiteral("sourceKeptChild"), QString::fromLatin1(kKeptSourceVariable), music(), &output);
    QFile::setPermissions(folder, readOnly | QFileDevice::WriteOwner);
    if (run == UnprivilegedRun::Unavailable) {
        QSKIP(qPrintable(output));
    }
    QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
    QCOMPARE(fileBytes(folder + QStringLiteral("/copy.mp3")), bytes);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestFixer::sourceKeptChild()
{
    const QString folder = qEnvironmentVariable(kKeptSourceVariable);
    if (folder.isEmpty()) {
        QSKIP("the unprivileged half of sourceKeptWhenItCannotGo");
    }
    QVERIFY(geteuid() != 0);
    Core::instance()->setMusicFolder(folder);
    ReviewFixture::trackAt(kAlreadyFixed, folder + QStringLiteral("/X/song.mp3"));
    Track *copy = ReviewFixture::trackAt(kDuplicate, folder + QStringLiteral("/X/copy.mp3"));
    QVERIFY(QDir().mkpath(removedFolder()));
    QVERIFY(deviceOf(folder) != deviceOf(removedFolder()));

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(copy->status(), kErrorFixing);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/X/copy.mp3")));
    QVERIFY(!QFileInfo::exists(removedFolder() + QStringLiteral("/X/copy.mp3")));
    QVERIFY(leftOvers(removedFolder()).isEmpty());
}

void TestFixer::appendedWhileWritten_data()
{
    // The calls at whose first return another program appends.
    QTest::addColumn<QString>("calls");
    // As the copy takes the file's name, past every check before it: the old file goes back, with
    // what was appended, and the track is not Fixed.
    QTest::newRow("as the copy takes its name") << "rename,renameat,renameat2";
    // As the old file goes, through a descriptor that program opened before: what it appended
    // follows the new tags, and the track is Fixed, with a warning. (The child unlinks files of its
    // own before the write: only the first unlink while it writes appends.)
    QTest::newRow("as the old file goes") << "unlink,unlinkat";
}

void TestFixer::appendedWhileWritten()
{
    // A file still arriving (another program appends to it) while the apply writes a tag that
    // makes it grow: the file keeps every byte that program added, and the track says which
    // content it holds.
    QFETCH(QString, calls);
    const QString path =
        AudioFixtures::copyTo(music(), QStringLiteral("flac"), QStringLiteral("arriving.flac"));
    QVERIFY(!path.isEmpty());
    const SyscallTrace trace =
        traceTestFunction(QStringLiteral("appendedWhileWrittenChild"), QString::fromLatin1(kAppendedVariable),
                          music() + QLatin1Char('\n') + QString::fromLatin1(QTest::currentDataTag()), calls,
                          {QStringLiteral("-e"),
                           QStringLiteral("inject=%1:signal=PIPE:when=%2")
                               .arg(calls, calls.startsWith(QLatin1String("unlink")) ? QStringLiteral("1+")
                                                                                     : QStringLiteral("1"))});
    if (!trace.available) {
        QSKIP("strace is not installed: no other program appends at a chosen moment");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    // The write's own call was among those watched.
    QVERIFY2(trace.find(QStringLiteral("^(rename|unlink).*\\.corvalen-write-")) >= 0,
             qPrintable(trace.calls.join(QLatin1Char('\n'))));
}

void TestFixer::appendedWhileWrittenChild()
{
    const QStringList task = qEnvironmentVariable(kAppendedVariable).split(QLatin1Char('\n'));
    if (task.size() != 2) {
        QSKIP("the traced half of appendedWhileWritten");
    }
    const QString folder = task.at(0);
    const bool oldKept = task.at(1) == QLatin1String("as the copy takes its name");
    Core::instance()->setMusicFolder(folder);
    const QString path = folder + QStringLiteral("/arriving.flac");
    Track *track = ReviewFixture::trackAt(kReadyToFix, path);
    auto *fix = new Fix(track);
    const QString title(20000, QLatin1Char('t'));
    fix->setTitle(title);
    track->addFix(fix);
    track->setFix(fix);
    const QByteArray original = fileBytes(path);
    const QString audio = audioMd5(path);
    QByteArray appended;
    Apply apply;
    {
        const SignalAppender appender(path, noise(1024), 1);
        QVERIFY(appender.isOpen());
        apply = runApply();
        appended = appender.appended();
    }

    QVERIFY(apply.ended);
    QVERIFY2(!appended.isEmpty(), "nothing was appended while the file was written");
    const QByteArray now = fileBytes(path);
    if (oldKept) {
        QVERIFY(now == original + appended);
        QCOMPARE(track->status(), kErrorFixing);
        QCOMPARE(apply.errors,
                 QStringList{QStringLiteral(
                     "arriving.flac could not be written: the file changed while it was written")});
        return;
    }
    QVERIFY(now.endsWith(appended));
    QCOMPARE(track->status(), kFixed);
    QCOMPARE(apply.errors, QStringList());
    const QString message =
        QStringLiteral("arriving.flac was written, but another program wrote to it meanwhile");
    QCOMPARE(track->statusMessage(), message);
    QCOMPARE(loggedContaining(message, track),
             QStringList{LogLevel::warning() + QStringLiteral(": ") + message});
    QCOMPARE(loggedContaining(QStringLiteral("what it appended follows the new content"), track).size(), 1);
    const QString written = m_dir->filePath(QStringLiteral("written.flac"));
    QVERIFY(writeFile(written, now.left(now.size() - appended.size())));
    const std::unique_ptr<Tags> read(formatForFile(written)->read(written));
    QVERIFY(read);
    QCOMPARE(read->title(), title);
    QCOMPARE(audioMd5(written), audio);
}

void TestFixer::writeFailureSaid_data()
{
    // A second name keeps the file's inode: it grows in place rather than by a copy.
    QTest::addColumn<bool>("secondName");
    QTest::addColumn<QString>("fault");
    // The track's reason, and what the log says beside it ("%1" the file's path).
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged");
    const QString full = QStringLiteral("No space left on device");
    const QString cannotSave = QStringLiteral("Taglib cannot save %1: No space left on device");
    QTest::newRow("disk full, copy") << false << "pwrite64:error=ENOSPC:when=1" << full << cannotSave;
    QTest::newRow("disk full, growth in place") << true << "write:error=ENOSPC:when=1" << full << cannotSave;
    // Another run of ours named the file's journal first.
    QTest::newRow("journal taken by another run")
        << true << "linkat:error=EEXIST:when=1"
        << "another run of ours is writing it: write the file again once that is done"
        << "Cannot rewrite %1 in place: another write of ours is writing it";
}

// A write that fails for a reason a call gives: the track and the log say it, and the file is as
// it was.
void TestFixer::writeFailureSaid()
{
    QFETCH(bool, secondName);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    const QString path = AudioFixtures::copyTo(music(), QStringLiteral("flac"), QStringLiteral("song.flac"));
    QVERIFY(!path.isEmpty());
    if (secondName) {
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(m_dir->filePath(QStringLiteral("second name"))).constData()),
                 0);
    }
    const QByteArray before = fileBytes(path);
    const QString calls = fault.section(QLatin1Char(':'), 0, 0);
    QStringList extra{QStringLiteral("-e"), QStringLiteral("inject=") + fault};
    // The zeros of a growth go out by plain writes, as the child's own output does.
    if (calls == QLatin1String("write")) {
        extra << QStringLiteral("-P") << path;
    }
    const SyscallTrace trace = traceTestFunction(
        QStringLiteral("writeFailureChild"), QString::fromLatin1(kWriteFailureVariable),
        QStringList{music(), reason, logged.arg(path)}.join(QLatin1Char('\n')), calls, extra);
    if (!trace.available) {
        QSKIP("strace is not installed: no call fails at a chosen moment");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    // The failed call is the write's own.
    const int injected = trace.find(QStringLiteral("INJECTED"));
    QVERIFY2(injected >= 0 && trace.calls.at(injected).contains(QStringLiteral("/Music")),
             qPrintable(trace.calls.join(QLatin1Char('\n'))));
    QVERIFY(fileBytes(path) == before);
    QCOMPARE(QDir(music()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("song.flac")});
}

void TestFixer::writeFailureChild()
{
    const QStringList task = qEnvironmentVariable(kWriteFailureVariable).split(QLatin1Char('\n'));
    if (task.size() != 3) {
        QSKIP("the traced half of writeFailureSaid");
    }
    const QString folder = task.at(0);
    Core::instance()->setMusicFolder(folder);
    const QString path = folder + QStringLiteral("/song.flac");
    Track *track = ReviewFixture::trackAt(kReadyToFix, path);
    auto *fix = new Fix(track);
    fix->setTitle(QString(20000, QLatin1Char('t')));
    track->addFix(fix);
    track->setFix(fix);

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(track->status(), kErrorFixing);
    QCOMPARE(apply.errors, QStringList{QStringLiteral("song.flac could not be written: ") + task.at(1)});
    QCOMPARE(loggedContaining(task.at(2), track).size(), 1);
}

void TestFixer::finishedWriteNotUndone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // Patched in place: a title as long as the old one.
    QTest::newRow("mp3, EIO") << QStringLiteral("mp3") << QStringLiteral("EIO");
    QTest::newRow("mp3, EACCES") << QStringLiteral("mp3") << QStringLiteral("EACCES");
    // Rewritten in place: a file with a second name that grows.
    QTest::newRow("linked flac, EIO") << QStringLiteral("flac") << QStringLiteral("EIO");
}

// An apply whose write is on disk, but whose journal cannot be removed: the track is Fixed and its
// log says the journal stayed; the next run finds the file whole, removes the journal and keeps the
// new tags.
void TestFixer::finishedWriteNotUndone()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString path = AudioFixtures::copyTo(music(), kind, QStringLiteral("song.") + kind);
    QVERIFY(!path.isEmpty());
    if (kind == QLatin1String("flac")) {
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(music() + QStringLiteral("/second name")).constData()),
                 0);
    }
    if (kind == QLatin1String("mp3")) {
        // Written once, so that TagLib's own layout is in the file and a title of the same length
        // only patches it.
        Track once;
        once.setTags(formatForFile(path)->read(path));
        QVERIFY(once.tags());
        auto *lower = new Fix(&once);
        lower->setTitle(once.tags()->title().toLower());
        QVERIFY(formatForFile(path)->write(path, lower) == WriteResult::Written);
    }
    const QByteArray original = fileBytes(path);
    const std::unique_ptr<Tags> before(formatForFile(path)->read(path));
    QVERIFY(before);
    const SyscallTrace trace = traceTestFunctionWithFault(
        QStringLiteral("finishedWriteChild"), QString::fromLatin1(kFinishedWriteVariable),
        music() + QLatin1Char('|') + kind, music(), QStringLiteral("unlinkat"),
        QStringLiteral("error=") + error);
    if (!trace.available) {
        QSKIP("strace is not installed: the journal's removal cannot be made to fail");
    }
    QVERIFY2(trace.passed, qPrintable(trace.output));
    QVERIFY(trace.injectedCount() >= 1);
    const QString journal = WriteJournal::journalPath(path);
    QVERIFY2(QFileInfo::exists(journal), "the journal's removal did not fail");
    const QByteArray written = fileBytes(path);
    QVERIFY(written != original);

    // The next run deals with what it finds first.
    DirectoryFileSource source;
    source.setFolder(music());
    QVERIFY(source.load());
    const std::vector<Leftovers::Note> notes = Leftovers::recoverAtRunStart(source.leftovers());
    QCOMPARE(int(notes.size()), 1);
    QCOMPARE(notes.front().message,
             QStringLiteral("The write of %1 had finished: removed its journal %2").arg(path, journal));
    QCOMPARE(notes.front().level, LogLevel::info());
    QVERIFY(!QFileInfo::exists(journal));
    QVERIFY(fileBytes(path) == written);
    const std::unique_ptr<Tags> tags(formatForFile(path)->read(path));
    QVERIFY(tags);
    QCOMPARE(tags->title(), kind == QLatin1String("flac") ? kNewTitle + QString(20000, QLatin1Char('t'))
                                                          : before->title().toUpper());
}

void TestFixer::finishedWriteChild()
{
    const QString value = qEnvironmentVariable(kFinishedWriteVariable);
    if (value.isEmpty()) {
        QSKIP("the traced half of finishedWriteNotUndone");
    }
    const QString folder = value.section(QLatin1Char('|'), 0, 0);
    const QString kind = value.section(QLatin1Char('|'), 1);
    const bool grows = kind == QLatin1String("flac");
    Core::instance()->setMusicFolder(folder);
    const QString path = folder + QStringLiteral("/song.") + kind;
    Track *track = ReviewFixture::trackAt(kReadyToFix, path);
    const std::unique_ptr<Tags> before(formatForFile(path)->read(path));
    QVERIFY(before);
    auto *fix = new Fix(track);
    // As long as the old title, or past the room for tags.
    fix->setTitle(grows ? kNewTitle + QString(20000, QLatin1Char('t')) : before->title().toUpper());
    track->addFix(fix);
    track->setFix(fix);

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(apply.errors, QStringList());
    QCOMPARE(track->status(), kFixed);
    const QString journal = WriteJournal::journalPath(QFileInfo(path).canonicalFilePath());
    const QStringList logged =
        loggedContaining(QStringLiteral("but cannot remove its journal ") + journal, track);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.front().startsWith(LogLevel::warning()), qPrintable(logged.front()));
}

void TestFixer::writtenFileKeepsItsFingerprint_data()
{
    QTest::addColumn<bool>("replacedBefore");
    QTest::newRow("entry of this file") << false;
    // Another file under the path since the run: its entry is not the written file's.
    QTest::newRow("file replaced since the run") << true;
}

void TestFixer::writtenFileKeepsItsFingerprint()
{
    QFETCH(bool, replacedBefore);
    Track *track = readyTrack(music(), QStringLiteral("one.mp3"));
    const QString path = track->tags()->path();
    const QString print = QStringLiteral("AQAAfixer");
    track->setFingerprint(print);
    ChromaprintEntry::store(path, FileIdentity::of(path), print, 183);
    QCOMPARE(ChromaprintEntry::lookup(path), print);
    if (replacedBefore) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(AudioFixtures::copyTo(music(), QStringLiteral("mp3"), QStringLiteral("one.mp3")), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addYears(-2), QFileDevice::FileModificationTime));
    }

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(track->status(), kFixed);
    // The write changed the tags, not the audio: the next run needs no fpcalc, and asks with the
    // duration measured.
    int duration = -1;
    QCOMPARE(ChromaprintEntry::lookup(path, &duration), replacedBefore ? QString() : print);
    QCOMPARE(duration, replacedBefore ? 0 : 183);
}

void TestFixer::unstorableRecords_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("coverProposed");
    QTest::addColumn<bool>("albumArtistProposed");
    QTest::addColumn<int>("userTrackCount");
    QTest::addColumn<int>("status");
    QTest::newRow("wav") << "wav" << false << false << 0 << kFixed;
    QTest::newRow("aiff") << "aiff" << false << true << 0 << kFixed;
    QTest::newRow("flac") << "flac" << true << true << 0 << kFixed;
    // The user's own value is kept as a change, and the read-back tells that the file cannot hold it.
    QTest::newRow("wav, track count typed in") << "wav" << false << false << 12 << kErrorFixing;
}

void TestFixer::unstorableRecords()
{
    QFETCH(QString, suffix);
    QFETCH(bool, coverProposed);
    QFETCH(bool, albumArtistProposed);
    QFETCH(int, userTrackCount);
    QFETCH(int, status);
    const QString path = music() + QStringLiteral("/song.") + suffix;
    QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                               {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"),
                                QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")}),
             0);
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
    Album *album = Album::create(QStringLiteral("unstorable") + suffix);
    album->setTitle(QStringLiteral("Album"));
    album->setArtists({}, QStringLiteral("Album Band"));
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPG"));
    album->setCoverArtData(jpeg);

    auto *track = new Track;
    track->setTags(formatForFile(path)->read(path));
    QVERIFY(track->tags());
    track->setStatus(kReadyToFix);
    Core::instance()->addTrack(track);
    auto *fix = new Fix(track);
    fix->setTitle(kNewTitle);
    fix->setAlbum(album);
    track->addFix(fix);
    track->setFix(fix);
    if (userTrackCount > 0) {
        fix->tagChange(QStringLiteral("trackCount"))->setOverride(userTrackCount);
    }
    QCOMPARE(fix->tagChange(QStringLiteral("title"))->isChanged(), true);
    QCOMPARE(fix->tagChange(QStringLiteral("coverArt"))->isChanged(), coverProposed);
    QCOMPARE(fix->tagChange(QStringLiteral("albumArtist"))->isChanged(), albumArtistProposed);

    const Apply apply = runApply();

    QVERIFY(apply.ended);
    QCOMPARE(track->status(), status);
    std::unique_ptr<Tags> written(formatForFile(path)->read(path));
    QVERIFY(written);
    QCOMPARE(written->title(), kNewTitle);
    if (status == kErrorFixing) {
        QCOMPARE(apply.errors,
                 QStringList{QStringLiteral("song.wav could not be written: the file does not hold "
                                            "the new Track Count")});
    } else {
        QVERIFY(apply.errors.isEmpty());
    }
    Option::forKey(QStringLiteral("albumart"))->setValue(false);
}

// A move across file systems: the copy's folder is synced once the copy has
// its name, and the source's folder once the source is gone, before the
// journal goes; else a power cut could bring back the source beside its copy
// with nothing left to tell.
void TestFixer::moveAcrossOnDisk()
{
    TmpfsMount mount(music(), QStringLiteral("4m"));
    if (!mount.isMounted()) {
        QSKIP(kNoMount);
    }
    const QString source = music() + QStringLiteral("/X/copy.mp3");
    const QString destination = removedFolder() + QStringLiteral("/X/copy.mp3");
    QVERIFY(writeFile(music() + QStringLiteral("/X/song.mp3"), "song"));
    QVERIFY(writeFile(source, noise(3000)));
    QVERIFY(QDir().mkpath(removedFolder()));

    const SyscallTrace trace =
        traceTestFunction(QStringLiteral("killedMoveChild"), QString::fromLatin1(kKilledMoveVariable),
                          music(), QStringLiteral("fsync,renameat2,unlink,unlinkat"));
    if (!trace.available) {
        QSKIP("strace is not installed: the order of a move's system calls is not tested");
    }
    // The child's own cleanup empties the removed folder: what happened is in its calls.
    QVERIFY2(trace.passed, qPrintable(trace.output));
    const QString calls = trace.calls.join(QLatin1Char('\n'));
    const auto quoted = [](const QString &path) { return QRegularExpression::escape(path); };
    const int placed =
        trace.find(QStringLiteral("^renameat2\\(.*\\.corvalen-move-[a-z0-9]+\", .*\"%1\".*\\)\\s+= 0")
                       .arg(quoted(destination)));
    QVERIFY2(placed >= 0, qPrintable(calls));
    QVERIFY2(
        trace.find(
            QStringLiteral("^fsync\\(\\d+<%1>\\)\\s+= 0").arg(quoted(removedFolder() + QStringLiteral("/X"))),
            placed) > placed,
        qPrintable(calls));
    const int gone = trace.find(QStringLiteral("^unlink(at)?\\(.*\"%1\"").arg(quoted(source)), placed);
    QVERIFY2(gone > placed, qPrintable(calls));
    const int synced = trace.find(
        QStringLiteral("^fsync\\(\\d+<%1>\\)\\s+= 0").arg(quoted(music() + QStringLiteral("/X"))), gone);
    const int journal =
        trace.find(QStringLiteral("^unlink(at)?\\(.*\\.corvalen-move-[a-z0-9]+\\.journal\""), gone);
    QVERIFY2(synced > gone && journal > synced, qPrintable(calls));
}

void TestFixer::interruptedMove_data()
{
    // The system call at which the apply is killed, in strace's words, the path
    // it must touch, which of its calls on that path, and whether the next run
    // finishes the move (else it undoes it).
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("when");
    QTest::addColumn<bool>("finished");
    // After the kill: the copy goes (as the first of the two removals that give a move up does),
    // and a file with the source's bytes is put at the destination (the user's own).
    QTest::addColumn<bool>("copyRemoved");
    QTest::addColumn<bool>("equalAtDestination");
    // The first rename onto the destination is the same-device try (EXDEV),
    // the second the finished copy's.
    QTest::newRow("at the rename of the finished copy") << "renameat2"
                                                        << "destination" << 2 << false << false << false;
    QTest::newRow("at the removal of the source") << "unlink,unlinkat"
                                                  << "source" << 1 << true << false << false;
    // The journal is on disk, the copy does not exist yet: a file that only has the same bytes
    // is no proof that the move was finished.
    QTest::newRow("before the copy exists, an equal file there") << "fsync"
                                                                 << "folder" << 1 << false << false << true;
    QTest::newRow("giving up, between its two removals, an equal file there")
        << "renameat2"
        << "destination" << 2 << false << true << true;
}

void TestFixer::interruptedMove()
{
    QFETCH(QString, calls);
    QFETCH(QString, path);
    QFETCH(int, when);
    QFETCH(bool, finished);
    QFETCH(bool, copyRemoved);
    QFETCH(bool, equalAtDestination);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        QSKIP("strace is not installed: kills at a chosen system call are not tested");
    }
    TmpfsMount mount(music(), QStringLiteral("4m"));
    if (!mount.isMounted()) {
        QSKIP(kNoMount);
    }
    const QString source = music() + QStringLiteral("/X/copy.mp3");
    const QString destination = removedFolder() + QStringLiteral("/X/copy.mp3");
    const QByteArray bytes = noise(300000);
    QVERIFY(writeFile(music() + QStringLiteral("/X/song.mp3"), "song"));
    QVERIFY(writeFile(source, bytes));
    QVERIFY(QDir().mkpath(removedFolder()));

    QProcess child;
    QProcessEnvironment environment = tracedChildEnvironment();
    environment.insert(QString::fromLatin1(kKilledMoveVariable), music());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                         QStringLiteral("/dev/null"), QStringLiteral("-P"),
                         path == QLatin1String("source")   ? source
                         : path == QLatin1String("folder") ? QFileInfo(destination).absolutePath()
                                                           : destination,
                         QStringLiteral("-e"), QStringLiteral("trace=") + calls, QStringLiteral("-e"),
                         QStringLiteral("inject=%1:signal=KILL:when=%2").arg(calls).arg(when),
                         QCoreApplication::applicationFilePath(), QStringLiteral("killedMoveChild")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // Killed: the child never reports its test function's end.
    QVERIFY2(!output.contains(QLatin1String("PASS   : TestFixer::killedMoveChild()")), qPrintable(output));
    QVERIFY2(!leftOvers(removedFolder()).isEmpty(), "the kill left no move behind");
    QCOMPARE(fileBytes(source), bytes);
    if (copyRemoved) {
        for (const QString &left : leftOvers(removedFolder())) {
            if (!left.endsWith(QLatin1String(".journal"))) {
                QVERIFY(QFile::remove(left));
            }
        }
    }
    if (equalAtDestination) {
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(writeFile(destination, bytes));
    }

    // The next run.
    Core::instance()->setMusicFolder(music());
    Fixer::recoverInterruptedMoves();
    Core::instance()->loadFiles();
    const QStringList notes = Core::instance()->takeMoveNotes();
    // The journal our own move left proves itself ours.
    QCOMPARE(Core::instance()->takeMoveWarnings(), QStringList());

    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().contains(finished ? QLatin1String("was finished") : QLatin1String("was undone")),
             qPrintable(notes.first()));
    QVERIFY(leftOvers(removedFolder()).isEmpty());
    QCOMPARE(QFileInfo::exists(source), !finished);
    QCOMPARE(QFileInfo::exists(destination), finished || equalAtDestination);
    QCOMPARE(fileBytes(finished ? destination : source), bytes);
    // Walked without the file that went.
    QStringList walked;
    for (const QFileInfo &file : Core::instance()->files()) {
        walked << file.fileName();
    }
    walked.sort();
    const QStringList expected = finished
                                     ? QStringList{QStringLiteral("song.mp3")}
                                     : QStringList{QStringLiteral("copy.mp3"), QStringLiteral("song.mp3")};
    QCOMPARE(walked, expected);
    QVERIFY(Core::instance()->takeMoveNotes().isEmpty());
}

void TestFixer::killedMoveChild()
{
    const QString folder = qEnvironmentVariable(kKilledMoveVariable);
    if (folder.isEmpty()) {
        QSKIP("the half of interruptedMove that is killed");
    }
    Core::instance()->setMusicFolder(folder);
    ReviewFixture::trackAt(kAlreadyFixed, folder + QStringLiteral("/X/song.mp3"));
    ReviewFixture::trackAt(kDuplicate, folder + QStringLiteral("/X/copy.mp3"));
    runApply();
}

QTEST_GUILESS_MAIN(TestFixer)
#include "tst_fixer.moc"
