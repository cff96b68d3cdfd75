/*
 * Exercises the Core singleton, which holds one run's state: the chosen source of files (a music
 * folder, a file list or setITunes), the folder tree built as tracks are added, the track lists
 * kept per status, and the run's logs and albums. Every test shares the one instance, so init
 * clears it and points it at /music/lib, and cleanup delivers pending events before clearing it
 * again. Status changes reach Core's lists through events queued to this thread, so tests call
 * settle() before reading those lists. Core deletes the tracks, logs and albums it holds when it
 * is cleared. The free functions compareTrackOrder, sortTracks and albumsOfTracks are checked for
 * their ordering and grouping.
 */
#include "pipeline/core.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/log.h"
#include "model/tagchange.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/foldernode.h"

#include "testenvironment.h"
#include "unprivilegedchild.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Builds a track whose Tags hold only the path.
Track *newTrack(const QString &path, int status = 0)
{
    auto *track = new Track;
    auto *tags = new Tags;
    tags->setPath(path);
    track->setTags(tags);
    // Status 0 leaves the track's default status, which countAll shows is 1.
    if (status) {
        track->setStatus(status);
    }
    return track;
}

// A track with a selected fix on the album, at the given disk and track position.
Track *fixedTrack(Album *album, int disk, int number, const QString &path = QString())
{
    // Without a given path, the name is built from disk and track, so disk 1 track 10 gives
    // /m/1-10.mp3 and each such track gets its own path.
    Track *track = newTrack(path.isEmpty() ? QStringLiteral("/m/%1-%2.mp3").arg(disk).arg(number) : path);
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    fix->setDiskNumber(disk);
    fix->setTrackNumber(number);
    track->addFix(fix);
    track->setFix(fix);
    return track;
}

Album *album(const QString &key, const QString &artist, const QString &title)
{
    Album *album = Album::create(key);
    album->setArtists({}, artist);
    album->setTitle(title);
    return album;
}

void settle()
{
    // Status moves are queued to this thread.
    QCoreApplication::processEvents();
    // sendPostedEvents delivers any events still posted once processEvents has returned, including
    // events posted while it ran.
    QCoreApplication::sendPostedEvents();
}

// Every held track is in the list of its status, and in no other.
bool listsConsistent(Core *core, QString *why)
{
    const QList<Track *> tracks = core->tracks();
    int listed = 0;
    for (int index = 0; index < trackStatusCount(); ++index) {
        const int status = trackStatusInfoAt(index)->value;
        const QList<Track *> list = core->tracksWithStatus(status);
        // Each list must agree with the count kept for its status, so a count that drifts from its
        // list is caught.
        if (list.size() != core->countWithStatus(status)) {
            *why = QStringLiteral("count of %1").arg(status);
            return false;
        }
        for (Track *track : list) {
            // A track left behind in an old list shows up here, because its status no longer
            // matches that list.
            if (track->status() != status) {
                *why = QStringLiteral("track of %1 listed under %2").arg(track->status()).arg(status);
                return false;
            }
        }
        listed += list.size();
    }
    // Summing every list and comparing the total with the held tracks catches a track that is in
    // no list, or in one list twice.
    if (listed != tracks.size()) {
        *why = QStringLiteral("%1 listed, %2 held").arg(listed).arg(tracks.size());
        return false;
    }
    return true;
}

} // namespace

class TestCore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void musicFolderIsAbsoluteAndClean_data();
    void musicFolderIsAbsoluteAndClean();
    void pathBelowMusicFolder_data();
    void pathBelowMusicFolder();
    void lastChoiceDecides();
    void loadFilesBySource();

    void tree();
    void childrenInNameOrder();
    void noTreeWithoutMusicFolder();
    void clearEmptiesTree();
    void newFolderDropsOldTree();
    void allDuplicatesOnDisk();
    void linkedMusicFolderAllDuplicates();
    void unreadableFolderNotAllDuplicates();
    void unreadableFolderChild();

    void addTrackOnce();
    void statusMoves();
    void queuedChangesEndInOneList();
    void changesQueuedBeforeClear();
    void statusesFromSecondThread();
    void changesOfOneTurnMoveInOnePass();
    void countAll();

    void logsAndAlbums();
    void invalidationWaitsForTheRun();
    void compareTrackOrder_data();
    void compareTrackOrder();
    void sortTracksByAlbum();
    void trackOrderIsStrictWeak_data();
    void trackOrderIsStrictWeak();
    void sortedAlbumsStayInOnePiece_data();
    void sortedAlbumsStayInOnePiece();
    void albumsOfTracks();
};

// Each test starts from a cleared instance with a music folder; tests that need another source or
// folder set it themselves.
void TestCore::init()
{
    Core::instance()->clear();
    Core::instance()->setMusicFolder(QStringLiteral("/music/lib"));
}

void TestCore::cleanup()
{
    // Pending status moves are delivered before the clear, so none of them arrives during the next
    // test.
    settle();
    Core::instance()->clear();
}

void TestCore::musicFolderIsAbsoluteAndClean_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("rootName");
    QTest::newRow("clean") << "/music/lib"
                           << "/music/lib"
                           << "lib";
    QTest::newRow("trailing slash") << "/music/lib/"
                                    << "/music/lib"
                                    << "lib";
    QTest::newRow("dot dot") << "/music/x/../lib/."
                             << "/music/lib"
                             << "lib";
    QTest::newRow("doubled slashes") << "//music//lib"
                                     << "/music/lib"
                                     << "lib";
    // A relative folder is resolved against the process's current directory.
    QTest::newRow("relative") << "lib" << QDir::currentPath() + "/lib"
                              << "lib";
    // The file-system root keeps its slash and gives a root node with an empty name.
    QTest::newRow("file system root") << "/"
                                      << "/"
                                      << "";
    // Even an empty folder gives a root node, since every row checks that rootFolder() is
    // non-null.
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestCore::musicFolderIsAbsoluteAndClean()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QFETCH(QString, rootName);
    Core *core = Core::instance();
    core->setMusicFolder(given);
    QCOMPARE(core->musicFolder(), stored);
    QVERIFY(core->rootFolder());
    QCOMPARE(core->rootFolder()->name(), rootName);
}

void TestCore::pathBelowMusicFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("relative");
    QTest::newRow("below") << "/m"
                           << "/m/a/b.mp3"
                           << "a/b.mp3";
    // Only the leading music folder is stripped, not a later component with the same name.
    QTest::newRow("folder name repeated deeper") << "/m"
                                                 << "/m/a/m/c/x.mp3"
                                                 << "a/m/c/x.mp3";
    QTest::newRow("given with a slash") << "/m/"
                                        << "/m/a/m/c/x.mp3"
                                        << "a/m/c/x.mp3";
    // The match is on whole path components: /m is a string prefix of /mx, but /mx is not below
    // /m, so the path comes back unchanged.
    QTest::newRow("same prefix, other folder") << "/m"
                                               << "/mx/a.mp3"
                                               << "/mx/a.mp3";
    QTest::newRow("not below") << "/m"
                               << "/other/m/a.mp3"
                               << "/other/m/a.mp3";
    // The folder is not below itself, so its path is returned as given.
    QTest::newRow("the folder itself") << "/m"
                                       << "/m"
                                       << "/m";
    // The comparison is case-sensitive.
    QTest::newRow("case differs") << "/m"
                                  << "/M/a.mp3"
                                  << "/M/a.mp3";
    // With / as the music folder, only the leading slash is removed.
    QTest::newRow("root folder") << "/"
                                 << "/a/b.mp3"
                                 << "a/b.mp3";
    // With no music folder, every path is returned whole.
    QTest::newRow("no music folder") << ""
                                     << "/m/a.mp3"
                                     << "/m/a.mp3";
}

void TestCore::pathBelowMusicFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(QString, relative);
    Core::instance()->setMusicFolder(folder);
    QCOMPARE(Core::instance()->pathBelowMusicFolder(path), relative);
}

void TestCore::lastChoiceDecides()
{
    Core *core = Core::instance();
    // Choosing setITunes clears the music folder and drops the tree.
    core->setITunes(true);
    QVERIFY(core->isITunes());
    QVERIFY(core->musicFolder().isEmpty());
    QVERIFY(!core->rootFolder());

    // Each source choice replaces the others, clearing whatever the previous choice set.
    core->setFileList(QStringLiteral("/lists/a.txt"));
    QVERIFY(!core->isITunes());
    QCOMPARE(core->fileListPath(), QStringLiteral("/lists/a.txt"));

    core->setITunes(true);
    QVERIFY(core->isITunes());
    QVERIFY(core->fileListPath().isEmpty());

    core->setMusicFolder(QStringLiteral("/music/lib"));
    QVERIFY(!core->isITunes());
    QVERIFY(core->fileListPath().isEmpty());
    FolderNode *root = core->rootFolder();
    QVERIFY(root);

    // Neither of these is a choice of another source.
    core->setFileList(QString());
    QCOMPARE(core->musicFolder(), QStringLiteral("/music/lib"));
    // It is the same pointer: the tree is not rebuilt, because no new source was chosen.
    QCOMPARE(core->rootFolder(), root);
    core->setITunes(false);
    QCOMPARE(core->musicFolder(), QStringLiteral("/music/lib"));
    QCOMPARE(core->rootFolder(), root);
}

void TestCore::loadFilesBySource()
{
    QTemporaryDir dir;
    const QString music = dir.filePath(QStringLiteral("music"));
    QDir().mkpath(music + QStringLiteral("/A"));
    // Two audio files, one of them in a subfolder, and a .txt file that the folder walk leaves
    // out, as the count of 2 shows.
    for (const QString &name :
         {QStringLiteral("/A/a.mp3"), QStringLiteral("/b.ogg"), QStringLiteral("/c.txt")}) {
        QFile file(music + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The list names only the .txt file.
        file.write(QString(music + QStringLiteral("/c.txt\n")).toUtf8());
    }

    Core *core = Core::instance();
    core->setMusicFolder(music);
    core->loadFiles();
    QCOMPARE(core->files().size(), 2);
    // stepsState().totalFiles follows the number of loaded files.
    QCOMPARE(core->stepsState().totalFiles, 2);

    // The list brings what the walk would skip.
    core->setITunes(true);
    // setITunes is chosen first and then the file list; the later choice wins, so the files come
    // from the list.
    core->setFileList(list);
    core->loadFiles();
    QCOMPARE(core->files().size(), 1);
    QCOMPARE(core->files().first().filePath(), music + QStringLiteral("/c.txt"));

    // A missing list gives no files rather than keeping the previous load.
    core->setFileList(dir.filePath(QStringLiteral("missing.txt")));
    core->loadFiles();
    QVERIFY(core->files().isEmpty());

    // A music folder that does not exist likewise gives an empty file list.
    core->setMusicFolder(dir.filePath(QStringLiteral("nowhere")));
    core->loadFiles();
    QVERIFY(core->files().isEmpty());
}

void TestCore::tree()
{
    Core *core = Core::instance();
    Track *top = newTrack(QStringLiteral("/music/lib/top.mp3"));
    Track *deep = newTrack(QStringLiteral("/music/lib/A/B/deep.mp3"));
    Track *deep2 = newTrack(QStringLiteral("/music/lib/A/B/deep2.mp3"));
    Track *mid = newTrack(QStringLiteral("/music/lib/A/mid.mp3"));
    // Adding tracks creates folder nodes on demand from each path below the music folder;
    // /music/lib/A/B/deep.mp3 creates A under the root and B under A.
    for (Track *track : {top, deep, deep2, mid}) {
        core->addTrack(track);
    }
    FolderNode *root = core->rootFolder();
    QCOMPARE(top->folder(), root);
    // A folder lists only the tracks directly inside it; mid sits in A, not in the root.
    QCOMPARE(root->tracks(), QList<Track *>{top});
    QCOMPARE(root->children().keys(), QStringList{QStringLiteral("A")});
    FolderNode *a = root->children().value(QStringLiteral("A"));
    FolderNode *b = a->children().value(QStringLiteral("B"));
    QVERIFY(b);
    QCOMPARE(b->parent(), a);
    QCOMPARE(a->parent(), root);
    QCOMPARE(mid->folder(), a);
    QCOMPARE(deep->folder(), b);
    QCOMPARE(deep2->folder(), b);
    QCOMPARE(b->tracks(), (QList<Track *>{deep, deep2}));

    // treePath starts from the root's name, while absolutePath starts from the full music folder.
    QCOMPARE(root->treePath(), QStringLiteral("lib"));
    QCOMPARE(b->treePath(), QStringLiteral("lib/A/B"));
    QCOMPARE(root->absolutePath(), QStringLiteral("/music/lib"));
    QCOMPARE(b->absolutePath(), QStringLiteral("/music/lib/A/B"));

    // None of these files exists on disk, so only the tracks' statuses decide here.
    // isAllDuplicates reads the tracks' own statuses right away, without settle(), so b qualifies
    // once both its tracks are duplicates, and a only once mid is too.
    QVERIFY(!root->isAllDuplicates());
    deep->setStatus(TrackStatus::Duplicate);
    QVERIFY(!b->isAllDuplicates());
    deep2->setStatus(TrackStatus::Duplicate);
    QVERIFY(b->isAllDuplicates());
    QVERIFY(!a->isAllDuplicates());
    mid->setStatus(TrackStatus::Duplicate);
    QVERIFY(a->isAllDuplicates());
}

void TestCore::childrenInNameOrder()
{
    Core *core = Core::instance();
    // b appears twice, so its folder gets two tracks rather than a second node.
    for (const QString &name :
         {QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("b")}) {
        core->addTrack(newTrack(QStringLiteral("/music/lib/%1/x.mp3").arg(name)));
    }
    // Keys sort case-sensitively, so uppercase C comes before a and b.
    QCOMPARE(core->rootFolder()->children().keys(),
             (QStringList{QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(core->rootFolder()->children().value(QStringLiteral("b"))->tracks().size(), 2);

    // On a standalone node, childOrCreate returns the existing child for a name it already holds
    // and makes itself the parent of a new child.
    FolderNode node(QStringLiteral("n"));
    FolderNode *child = node.childOrCreate(QStringLiteral("c"));
    QCOMPARE(node.childOrCreate(QStringLiteral("c")), child);
    QCOMPARE(child->parent(), &node);
}

void TestCore::noTreeWithoutMusicFolder()
{
    Core *core = Core::instance();
    // Choosing a file list clears the music folder, so added tracks get no folder and paths come
    // back whole.
    core->setFileList(QStringLiteral("/lists/a.txt"));
    Track *track = newTrack(QStringLiteral("/music/lib/A/a.mp3"));
    core->addTrack(track);
    QVERIFY(!core->rootFolder());
    QVERIFY(!track->folder());
    QCOMPARE(core->pathBelowMusicFolder(QStringLiteral("/music/lib/A/a.mp3")),
             QStringLiteral("/music/lib/A/a.mp3"));
}

void TestCore::clearEmptiesTree()
{
    // A continued step keeps the tree; nothing in it may refer to the cleared run.
    Core *core = Core::instance();
    // QPointer becomes null once the track is deleted, which shows that clear() deletes the tracks
    // it holds.
    QPointer<Track> old = newTrack(QStringLiteral("/music/lib/A/B/old.mp3"));
    core->addTrack(old);
    core->addTrack(newTrack(QStringLiteral("/music/lib/top.mp3")));
    FolderNode *root = core->rootFolder();
    core->clear();
    QVERIFY(old.isNull());
    // The root node survives the clear, only emptied, so pointers to it stay valid.
    QCOMPARE(core->rootFolder(), root);
    QVERIFY(root->tracks().isEmpty());
    QVERIFY(root->children().isEmpty());

    // Tracks added after the clear build new subfolders under the same root.
    Track *fresh = newTrack(QStringLiteral("/music/lib/C/new.mp3"));
    core->addTrack(fresh);
    QCOMPARE(root->children().keys(), QStringList{QStringLiteral("C")});
    QCOMPARE(fresh->folder()->tracks(), QList<Track *>{fresh});
}

void TestCore::newFolderDropsOldTree()
{
    Core *core = Core::instance();
    Track *track = newTrack(QStringLiteral("/music/lib/A/a.mp3"));
    core->addTrack(track);
    QVERIFY(track->folder());
    // A different music folder replaces the root node.
    core->setMusicFolder(QStringLiteral("/music/other"));
    // The run's tracks stay readable, without a pointer into the discarded tree.
    QVERIFY(!track->folder());
    // The new root is named after the last component of the new folder.
    QCOMPARE(core->rootFolder()->name(), QStringLiteral("other"));
    QVERIFY(core->rootFolder()->children().isEmpty());
}

void TestCore::allDuplicatesOnDisk()
{
    // A folder is moved whole only when nothing on disk below it would be moved
    // that is not a duplicate track of this run.
    QTemporaryDir dir;
    const QString music = dir.filePath(QStringLiteral("music"));
    Core *core = Core::instance();
    core->setMusicFolder(music);
    // Creates the file and any missing parent folders and returns the path; the path is returned
    // even when the file cannot be opened.
    const auto onDisk = [&music](const QString &name) {
        const QString path = music + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("x");
        }
        return path;
    };
    // Adds a track with Duplicate status for a file that is created on disk.
    const auto duplicate = [&](const QString &name) {
        core->addTrack(newTrack(onDisk(name), static_cast<int>(TrackStatus::Duplicate)));
    };
    // Walks the tree by name from the root; a missing name at any level gives null for the rest of
    // the walk.
    const auto node = [core](const QString &relative) {
        FolderNode *found = core->rootFolder();
        for (const QString &name : relative.split(QLatin1Char('/'))) {
            found = found ? found->children().value(name) : nullptr;
        }
        return found;
    };

    // Only duplicates, beside a file the scan never takes.
    duplicate(QStringLiteral("A/a1.mp3"));
    duplicate(QStringLiteral("A/a2.mp3"));
    onDisk(QStringLiteral("A/cover.jpg"));
    // A parent whose other subfolder belongs to another step.
    duplicate(QStringLiteral("P/X/x.mp3"));
    onDisk(QStringLiteral("P/Y/y.mp3"));
    // A file the scanner could not read, so no track of the run.
    duplicate(QStringLiteral("Q/q1.mp3"));
    onDisk(QStringLiteral("Q/q2.mp3"));
    // A hidden folder the walk never looks into.
    duplicate(QStringLiteral("H/h.mp3"));
    onDisk(QStringLiteral("H/.hidden/s.mp3"));

    // A passes because cover.jpg is not a file the scan takes. P fails because of Y's audio file,
    // Q because of q2, and H because of its hidden folder.
    QVERIFY(node(QStringLiteral("A"))->isAllDuplicates());
    QVERIFY(node(QStringLiteral("P/X"))->isAllDuplicates());
    QVERIFY(!node(QStringLiteral("P"))->isAllDuplicates());
    QVERIFY(!node(QStringLiteral("Q"))->isAllDuplicates());
    QVERIFY(!node(QStringLiteral("H"))->isAllDuplicates());
    // The root holds P, Q and H, so it cannot be all duplicates.
    QVERIFY(!core->rootFolder()->isAllDuplicates());

    // A folder reached through a link, and a folder below one: moving them would
    // move what the link points at.
    QTemporaryDir outside;
    // The link target lies outside the music folder, in a second temporary directory.
    const QString target = outside.filePath(QStringLiteral("L"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/Sub")));
    QVERIFY(QFile::link(target, music + QStringLiteral("/L")));
    duplicate(QStringLiteral("L/l.mp3"));
    duplicate(QStringLiteral("L/Sub/s.mp3"));
    // The file was written through the link, so it exists in the target folder.
    QVERIFY(QFileInfo(music + QStringLiteral("/L/l.mp3")).isFile());
    // Both fail even though every track in them is a duplicate, because each is reached through a
    // link.
    QVERIFY(!node(QStringLiteral("L"))->isAllDuplicates());
    QVERIFY(!node(QStringLiteral("L/Sub"))->isAllDuplicates());
}

void TestCore::linkedMusicFolderAllDuplicates()
{
    // The music folder itself may be a link: its subfolders still move.
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(real + QStringLiteral("/A")));
    // music is a symbolic link to real, and the rest of the test uses only the link path.
    QVERIFY(QFile::link(real, dir.filePath(QStringLiteral("music"))));
    const QString music = dir.filePath(QStringLiteral("music"));
    QFile file(music + QStringLiteral("/A/a.mp3"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    Core *core = Core::instance();
    core->setMusicFolder(music);
    core->addTrack(newTrack(file.fileName(), static_cast<int>(TrackStatus::Duplicate)));
    // Unlike a linked subfolder, a linked music folder does not stop A from counting as all
    // duplicates.
    QVERIFY(core->rootFolder()->children().value(QStringLiteral("A"))->isAllDuplicates());
}

namespace {

// Names the environment variable that carries the music folder to the child process; when it is
// unset, unreadableFolderChild skips.
const char *const kUnreadableVariable = "CORVALEN_UNREADABLE_MUSIC";

// The folder U holds a duplicate and a subfolder that cannot be read.
void checkUnreadableSubfolder(const QString &music)
{
    Core *core = Core::instance();
    core->setMusicFolder(music);
    // Only u.mp3 is added; locked/l.mp3 exists on disk but cannot be listed.
    core->addTrack(newTrack(music + QStringLiteral("/U/u.mp3"), static_cast<int>(TrackStatus::Duplicate)));
    FolderNode *folder = core->rootFolder()->children().value(QStringLiteral("U"));
    QVERIFY(folder);
    // The unreadable subfolder may hold files that are not in the run, so U must not count as all
    // duplicates.
    QVERIFY(!folder->isAllDuplicates());
}

} // namespace

void TestCore::unreadableFolderNotAllDuplicates()
{
    // A subfolder that cannot be read may hold anything.
    QTemporaryDir dir;
    const QString music = dir.filePath(QStringLiteral("music"));
    for (const QString &name : {QStringLiteral("/U/u.mp3"), QStringLiteral("/U/locked/l.mp3")}) {
        QDir().mkpath(QFileInfo(music + name).absolutePath());
        QFile file(music + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // The owner gets full access and others get read and search, so a child running as another
    // user can still reach the music folder inside the temporary directory.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), open));
    const QString locked = music + QStringLiteral("/U/locked");
    // An empty permission set makes locked unreadable for any user who is not root.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // Root can read a folder whatever its permissions, so as root the check runs in a child
    // process as an unprivileged user. That child runs unreadableFolderChild with the music path
    // in the environment.
    if (geteuid() == 0) {
        QString output;
        const UnprivilegedRun run =
            runTestFunctionAsNobody(QStringLiteral("unreadableFolderChild"),
                                    QString::fromLatin1(kUnreadableVariable), music, &output);
        // Permissions are restored before any verdict is checked, so QTemporaryDir can still
        // remove the folder.
        QFile::setPermissions(locked, open);
        // Unavailable means no unprivileged child could be run, so the test is skipped with the
        // child's output as the reason.
        if (run == UnprivilegedRun::Unavailable) {
            QSKIP(qPrintable(output));
        }
        QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
    } else {
        checkUnreadableSubfolder(music);
        // A failing QVERIFY only returns from the helper, so permissions are still restored.
        QFile::setPermissions(locked, open);
    }
}

void TestCore::unreadableFolderChild()
{
    // Run directly, the variable is unset and this slot skips; it does its work only in the child
    // that unreadableFolderNotAllDuplicates starts.
    const QString music = qEnvironmentVariable(kUnreadableVariable);
    if (music.isEmpty()) {
        QSKIP("the unprivileged half of unreadableFolderNotAllDuplicates");
    }
    // As root the locked folder would be readable, and the check would not test an unreadable
    // folder.
    QVERIFY(geteuid() != 0);
    checkUnreadableSubfolder(music);
}

void TestCore::addTrackOnce()
{
    Core *core = Core::instance();
    QSignalSpy added(core, &Core::trackAdded);
    Track *track = newTrack(QStringLiteral("/music/lib/a.mp3"), 8);
    // A second add of the same track and an add of null are both ignored: one trackAdded signal,
    // one list entry and one folder entry result.
    core->addTrack(track);
    core->addTrack(track);
    core->addTrack(nullptr);
    QCOMPARE(added.count(), 1);
    QCOMPARE(core->tracks(), QList<Track *>{track});
    // The status list is filled by the add itself, without waiting for queued events.
    QCOMPARE(core->tracksWithStatus(8), QList<Track *>{track});
    QCOMPARE(core->rootFolder()->tracks(), QList<Track *>{track});
}

void TestCore::statusMoves()
{
    Core *core = Core::instance();
    Track *fixed = newTrack(QStringLiteral("/music/lib/f.mp3"), 128);
    Track *a = newTrack(QStringLiteral("/music/lib/a.mp3"), 8);
    Track *b = newTrack(QStringLiteral("/music/lib/b.mp3"), 8);
    for (Track *track : {fixed, a, b}) {
        core->addTrack(track);
    }
    QSignalSpy changed(core, &Core::statusChanged);
    // The move to 128 is queued, so the lists change only once events are delivered.
    a->setStatus(128);
    QCOMPARE(core->tracksWithStatus(8).size(), 2); // not before the queued move
    settle();
    // settle() delivers the queued move, which emits statusChanged once.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(core->tracksWithStatus(8), QList<Track *>{b});
    // The moved track is appended after the track already under 128.
    QCOMPARE(core->tracksWithStatus(128), (QList<Track *>{fixed, a}));

    // The same status again emits nothing, so nothing moves.
    a->setStatus(128);
    settle();
    QCOMPARE(changed.count(), 1);

    // A status no track has.
    QVERIFY(core->tracksWithStatus(2048).isEmpty());
    QCOMPARE(core->countWithStatus(2048), 0);
    // A value outside the status table also gives an empty list.
    QVERIFY(core->tracksWithStatus(12345).isEmpty());
}

void TestCore::queuedChangesEndInOneList()
{
    // 8 to 4 to 8 before the first change is handled: the track stays where it belongs.
    Core *core = Core::instance();
    Track *track = newTrack(QStringLiteral("/music/lib/a.mp3"), 8);
    Track *other = newTrack(QStringLiteral("/music/lib/b.mp3"), 4);
    core->addTrack(track);
    core->addTrack(other);
    track->setStatus(4);
    track->setStatus(8);
    // toggleFix on a track without a fix leaves its status at 32, as the later check shows.
    other->setStatus(16);
    other->setStatus(32);
    other->toggleFix();
    // All five changes are still queued; only each track's final status may decide its list.
    settle();
    QCOMPARE(core->tracksWithStatus(8), QList<Track *>{track});
    QCOMPARE(core->tracksWithStatus(4), QList<Track *>{});
    QCOMPARE(core->tracksWithStatus(16), QList<Track *>{});
    QCOMPARE(core->tracksWithStatus(32), QList<Track *>{other});
    QString why;
    QVERIFY2(listsConsistent(core, &why), qPrintable(why));
}

void TestCore::changesQueuedBeforeClear()
{
    Core *core = Core::instance();
    QList<QPointer<Track>> tracks;
    for (int i = 0; i < 50; ++i) {
        Track *track = newTrack(QStringLiteral("/music/lib/%1.mp3").arg(i), 8);
        core->addTrack(track);
        tracks.append(track);
        // Each setStatus queues a move that is still pending when clear() deletes the track.
        track->setStatus(128);
    }
    core->clear();
    for (const QPointer<Track> &track : tracks) {
        QVERIFY(track.isNull());
    }
    // The moves queued for the deleted tracks arrive now and must touch nothing.
    Track *next = newTrack(QStringLiteral("/music/lib/next.mp3"), 2);
    core->addTrack(next);
    // Now the 50 stale moves are delivered, and next must stay the only track, listed only under
    // 2.
    settle();
    QCOMPARE(core->tracks(), QList<Track *>{next});
    QCOMPARE(core->tracksWithStatus(2), QList<Track *>{next});
    QCOMPARE(core->countWithStatus(128), 0);
}

void TestCore::changesOfOneTurnMoveInOnePass()
{
    // A run changes thousands of statuses: those of one turn reach the lists together, and the
    // views hear of them once.
    Core *core = Core::instance();
    QList<Track *> tracks;
    for (int i = 0; i < 200; ++i) {
        Track *track = newTrack(QStringLiteral("/music/lib/%1.mp3").arg(i), 8);
        core->addTrack(track);
        tracks.append(track);
    }
    QSignalSpy changed(core, &Core::statusChanged);
    for (int i = 0; i < tracks.size(); ++i) {
        // Odd indexes go to 128 and even ones to 4, and then track 0 returns to 8.
        tracks.at(i)->setStatus(i % 2 ? 128 : 4);
    }
    tracks.first()->setStatus(8);
    // Before any event is delivered, all 200 tracks are still listed under 8.
    QCOMPARE(core->countWithStatus(8), 200);
    // Delivering only the meta-call events posted to core runs the single pass for this turn.
    QCoreApplication::sendPostedEvents(core, QEvent::MetaCall);
    QCOMPARE(changed.count(), 1);
    // After the pass, track 0 is back under 8, the other 99 even tracks are under 4, and the 100
    // odd tracks are under 128.
    QCOMPARE(core->countWithStatus(8), 1);
    QCOMPARE(core->countWithStatus(4), 99);
    QCOMPARE(core->countWithStatus(128), 100);
    // The next change is a pass of its own.
    tracks.first()->setStatus(4);
    settle();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(core->countWithStatus(4), 100);
    QString why;
    QVERIFY2(listsConsistent(core, &why), qPrintable(why));
}

void TestCore::statusesFromSecondThread()
{
    Core *core = Core::instance();
    const int statuses[] = {2, 4, 8, 16, 32, 64, 128, 256, 2048, 4096};
    QList<Track *> tracks;
    for (int i = 0; i < 1000; ++i) {
        // Tracks are spread over 37 folders and all start at status 1.
        Track *track = newTrack(QStringLiteral("/music/lib/f%1/t%2.mp3").arg(i % 37).arg(i), 1);
        tracks.append(track);
        core->addTrack(track);
    }
    std::unique_ptr<QThread> thread(QThread::create([&tracks, &statuses] {
        quint32 seed = 12345;
        for (int i = 0; i < 10000; ++i) {
            // A linear congruential step from a fixed seed, so the same 10000 changes happen on
            // every run; higher bits of the state pick the track and the status.
            seed = seed * 1103515245u + 12345u;
            Track *track = tracks.at(int((seed >> 8) % quint32(tracks.size())));
            track->setStatus(statuses[(seed >> 20) % 10]);
            if (i % 7 == 0) {
                // Every seventh change also toggles the track's fix, from the worker thread.
                track->toggleFix();
            }
        }
    }));
    thread->start();
    // Readers on this thread meanwhile, as the pages are.
    int reads = 0;
    // Reads the lists while the worker writes to them and delivers the moves it queues.
    // countWithStatus(0) counts all 1000 held tracks, so reads is positive after the first pass.
    do {
        QCoreApplication::processEvents();
        reads += core->tracksWithStatus(8).size() + core->countWithStatus(0);
    } while (!thread->isFinished());
    thread->wait();
    // After the thread ends, settle() delivers the last queued moves, so the lists can be checked
    // against the final statuses.
    settle();
    QVERIFY(reads > 0);
    QString why;
    QVERIFY2(listsConsistent(core, &why), qPrintable(why));
    QCOMPARE(core->tracks().size(), 1000);
}

void TestCore::countAll()
{
    Core *core = Core::instance();
    core->addTrack(newTrack(QStringLiteral("/music/lib/a.mp3"), 8));
    core->addTrack(newTrack(QStringLiteral("/music/lib/b.mp3"), 2048));
    core->addTrack(newTrack(QStringLiteral("/music/lib/c.mp3")));
    // Status 0 counts every held track whatever its status; c.mp3 keeps the default status 1.
    QCOMPARE(core->countWithStatus(0), 3);
    QCOMPARE(core->countWithStatus(1), 1);
    QCOMPARE(core->countWithStatus(8), 1);
}

void TestCore::logsAndAlbums()
{
    Core *core = Core::instance();
    QPointer<Log> log = new Log(QStringLiteral("Started"), LogLevel::info());
    core->addLog(log);
    QCOMPARE(core->logs(), QList<Log *>{log.data()});

    Album *withCover = album(QStringLiteral("k1"), QStringLiteral("Artist"), QStringLiteral("One"));
    Album *without = album(QStringLiteral("k2"), QStringLiteral("Artist"), QStringLiteral("Two"));
    // albumsWithoutCover keeps only albums with no cover data; any non-empty bytes count as a
    // cover here.
    withCover->setCoverArtData(QByteArray("not really an image"));
    core->setAlbums({withCover, without});
    QCOMPARE(core->albums(), (QList<Album *>{withCover, without}));
    QCOMPARE(core->albumsWithoutCover(), QList<Album *>{without});

    QPointer<Album> guard = withCover;
    // clear() deletes the logs and albums it holds, as the QPointers show.
    core->clear();
    QVERIFY(log.isNull());
    QVERIFY(guard.isNull());
    QVERIFY(core->albums().isEmpty());
    QVERIFY(core->logs().isEmpty());
}

void TestCore::invalidationWaitsForTheRun()
{
    Core *core = Core::instance();
    QSignalSpy working(core, &Core::runWorkingChanged);
    Track *track = newTrack(QStringLiteral("/m/a.mp3"));
    track->tags()->setTitle(QStringLiteral("Same"));
    auto *fix = new Fix(track);
    fix->setTitle(QStringLiteral("Same"));
    track->addFix(fix);
    track->setFix(fix);
    // The fix title equals the tag title, so the title change starts as Unchanged.
    core->addTrack(track);
    const TagChange *title = fix->tagChange(QStringLiteral("title"));
    QCOMPARE(title->state(), TagChangeState::Unchanged);

    core->beginRun();
    QVERIFY(core->isRunWorking());
    // Under the run the proposal changes, and an option asks for new states.
    fix->setTitle(QStringLiteral("Other"));
    core->invalidateTagChanges();
    // While a run is working, the invalidation is held back, so the state stays as it was.
    QCOMPARE(title->state(), TagChangeState::Unchanged);
    core->endRun();
    QVERIFY(!core->isRunWorking());
    // Done on this thread once the run has handed its objects back.
    QTRY_COMPARE(title->state(), TagChangeState::Modified);
    // runWorkingChanged fires twice, with true on begin and then false on end.
    QCOMPARE(working.count(), 2);
    QCOMPARE(working.at(0).at(0).toBool(), true);
    QCOMPARE(working.at(1).at(0).toBool(), false);
}

void TestCore::compareTrackOrder_data()
{
    // Columns: path, album (0 none, 1 X by Ann, 2 Y by Ann, 3 Z by Bob), disk, track; for a and b.
    QTest::addColumn<QString>("pathA");
    QTest::addColumn<int>("albumA");
    QTest::addColumn<int>("diskA");
    QTest::addColumn<int>("trackA");
    QTest::addColumn<QString>("pathB");
    QTest::addColumn<int>("albumB");
    QTest::addColumn<int>("diskB");
    QTest::addColumn<int>("trackB");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");
    // With no fix on either track, order falls to the path; equal paths are equivalent, so neither
    // comes first.
    QTest::newRow("no fix: by path") << "/m/a.mp3" << 0 << 0 << 0 << "/m/b.mp3" << 0 << 0 << 0 << true
                                     << false;
    QTest::newRow("no fix: same path")
        << "/m/a.mp3" << 0 << 0 << 0 << "/m/a.mp3" << 0 << 0 << 0 << false << false;
    // Disk 1 track 10 comes before disk 2 track 1, because disk is compared before track.
    QTest::newRow("disk before track")
        << "/m/1.mp3" << 1 << 1 << 10 << "/m/2.mp3" << 1 << 2 << 1 << true << false;
    // Track numbers compare as numbers, so 2 comes before 10.
    QTest::newRow("track on one disk")
        << "/m/1.mp3" << 1 << 1 << 2 << "/m/2.mp3" << 1 << 1 << 10 << true << false;
    // Bob's Z comes after Ann's Y, because the artist decides before the title.
    QTest::newRow("artist first") << "/m/1.mp3" << 3 << 1 << 1 << "/m/2.mp3" << 2 << 1 << 1 << false << true;
    // With the same artist, Ann, title X comes before Y whatever the disk and track.
    QTest::newRow("then album title")
        << "/m/1.mp3" << 1 << 2 << 9 << "/m/2.mp3" << 2 << 1 << 1 << true << false;
    // The track with a fix comes first.
    QTest::newRow("fix before none") << "/m/a.mp3" << 1 << 1 << 1 << "/m/z.mp3" << 0 << 0 << 0 << true
                                     << false;
}

void TestCore::compareTrackOrder()
{
    QFETCH(QString, pathA);
    QFETCH(int, albumA);
    QFETCH(int, diskA);
    QFETCH(int, trackA);
    QFETCH(QString, pathB);
    QFETCH(int, albumB);
    QFETCH(int, diskB);
    QFETCH(int, trackB);
    QFETCH(bool, aFirst);
    QFETCH(bool, bFirst);
    // Index 0 means no album, and 1 to 3 follow the column legend above.
    Album *albums[] = {nullptr, album(QStringLiteral("x"), QStringLiteral("Ann"), QStringLiteral("X")),
                       album(QStringLiteral("y"), QStringLiteral("Ann"), QStringLiteral("Y")),
                       album(QStringLiteral("z"), QStringLiteral("Bob"), QStringLiteral("Z"))};
    // These tracks are owned here rather than by Core, and are freed at the end of each row.
    std::unique_ptr<Track> a(albumA ? fixedTrack(albums[albumA], diskA, trackA, pathA) : newTrack(pathA));
    std::unique_ptr<Track> b(albumB ? fixedTrack(albums[albumB], diskB, trackB, pathB) : newTrack(pathB));
    QCOMPARE(::compareTrackOrder(a.get(), b.get()), aFirst);
    QCOMPARE(::compareTrackOrder(b.get(), a.get()), bFirst);
    // Null never comes before a track.
    QVERIFY(!::compareTrackOrder(nullptr, a.get()));
    // Only a track with a fix is checked to come before null.
    if (albumA) {
        QVERIFY(::compareTrackOrder(a.get(), nullptr));
    }
}

void TestCore::sortTracksByAlbum()
{
    Album *x = album(QStringLiteral("x"), QStringLiteral("Ann"), QStringLiteral("X"));
    Album *z = album(QStringLiteral("z"), QStringLiteral("Bob"), QStringLiteral("Z"));
    Core *core = Core::instance();
    Track *z1 = fixedTrack(z, 1, 1);
    Track *x21 = fixedTrack(x, 2, 1);
    Track *x110 = fixedTrack(x, 1, 10);
    Track *x12 = fixedTrack(x, 1, 2);
    QList<Track *> tracks{z1, x21, x110, x12};
    for (Track *track : tracks) {
        core->addTrack(track);
    }
    // Expected: album X before Z by artist, and within X disk 1 track 2, then disk 1 track 10,
    // then disk 2 track 1.
    sortTracks(tracks);
    QCOMPARE(tracks, (QList<Track *>{x12, x110, x21, z1}));
}

void TestCore::trackOrderIsStrictWeak_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 7u, 42u, 2024u}) {
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
}

// Irreflexive, asymmetric, transitive, and incomparability transitive, over a
// random mix: albums sharing artist and title, tracks without a fix, equal
// positions and paths, and null.
void TestCore::trackOrderIsStrictWeak()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QList<Album *> albums{album(QStringLiteral("x1"), QStringLiteral("Ann"), QStringLiteral("X")),
                                album(QStringLiteral("x2"), QStringLiteral("Ann"), QStringLiteral("X")),
                                album(QStringLiteral("y"), QStringLiteral("Ann"), QStringLiteral("Y")),
                                album(QStringLiteral("z"), QStringLiteral("Bob"), QStringLiteral("X"))};
    std::vector<std::unique_ptr<Track>> owned;
    // Null is included as a member, so every property is checked with it too.
    std::vector<Track *> tracks{nullptr};
    for (int i = 0; i < 40; ++i) {
        // There are only six paths for 40 tracks, so equal paths are common.
        const QString path = QStringLiteral("/m/%1.mp3").arg(random.bounded(6));
        // A value equal to albums.size() means a track without a fix.
        const int which = random.bounded(albums.size() + 1);
        owned.emplace_back(which == albums.size()
                               ? newTrack(path)
                               : fixedTrack(albums.at(which), random.bounded(3), random.bounded(4), path));
        tracks.push_back(owned.back().get());
    }
    const auto less = [](Track *a, Track *b) { return ::compareTrackOrder(a, b); };
    const auto equivalent = [&](Track *a, Track *b) { return !less(a, b) && !less(b, a); };
    // Every triple of the 41 members is checked, 68921 in all.
    for (Track *a : tracks) {
        QVERIFY(!less(a, a));
        for (Track *b : tracks) {
            QVERIFY(!(less(a, b) && less(b, a)));
            for (Track *c : tracks) {
                if (less(a, b) && less(b, c)) {
                    QVERIFY(less(a, c));
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    QVERIFY(equivalent(a, c));
                }
            }
        }
    }
}

void TestCore::sortedAlbumsStayInOnePiece_data()
{
    QTest::addColumn<int>("albumCount");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("2 albums of 10") << 2 << 3u;
    QTest::newRow("500 albums of 10") << 500 << 11u;
}

// Albums of one artist and title, shuffled among tracks without a fix: each
// album gets one header, in a sort that a checked build also verifies.
void TestCore::sortedAlbumsStayInOnePiece()
{
    QFETCH(int, albumCount);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    Core *core = Core::instance();
    QList<Track *> tracks;
    for (int a = 0; a < albumCount; ++a) {
        // Odd albums are titled Hits and even ones More Hits, so many distinct albums share an
        // artist and a title.
        Album *same = album(QStringLiteral("key%1").arg(a), QStringLiteral("Ann"),
                            a % 2 ? QStringLiteral("Hits") : QStringLiteral("More Hits"));
        for (int n = 1; n <= 10; ++n) {
            // Each album's ten tracks are disk 1, tracks 1 to 10, in a folder of their own.
            tracks.append(fixedTrack(same, 1, n, QStringLiteral("/m/%1/%2.mp3").arg(a).arg(n)));
        }
        tracks.append(newTrack(QStringLiteral("/m/loose/%1.mp3").arg(a)));
    }
    for (Track *track : qAsConst(tracks)) {
        core->addTrack(track);
    }
    // A Fisher-Yates shuffle driven by the seeded generator, so each row shuffles the same way on
    // every run.
    for (int i = tracks.size() - 1; i > 0; --i) {
        tracks.swapItemsAt(i, random.bounded(i + 1));
    }
    sortTracks(tracks);
    QList<Album *> headers;
    const QList<QObject *> rows = ::albumsOfTracks(tracks, headers);
    // albumsOfTracks adds a header row each time the album changes, so exactly one extra row per
    // album means each album's tracks ended up contiguous.
    QCOMPARE(rows.size() - tracks.size(), albumCount);
    QCOMPARE(headers.size(), albumCount);
    // No adjacent pair goes backwards, so the result is sorted by compareTrackOrder.
    for (int i = 1; i < tracks.size(); ++i) {
        QVERIFY(!::compareTrackOrder(tracks.at(i), tracks.at(i - 1)));
    }
}

void TestCore::albumsOfTracks()
{
    Core *core = Core::instance();
    Album *x = album(QStringLiteral("x"), QStringLiteral("Ann"), QStringLiteral("X"));
    Album *y = album(QStringLiteral("y"), QStringLiteral("Ann"), QStringLiteral("Y"));
    Track *t1 = fixedTrack(x, 1, 1);
    Track *t2 = fixedTrack(x, 1, 2);
    Track *t3 = newTrack(QStringLiteral("/m/none.mp3"));
    Track *t4 = fixedTrack(y, 1, 1);
    Track *t5 = fixedTrack(x, 1, 3);
    const QList<Track *> tracks{t1, t2, t3, t4, t5};
    for (Track *track : tracks) {
        core->addTrack(track);
    }
    QList<Album *> albums;
    const QList<QObject *> rows = ::albumsOfTracks(tracks, albums);
    // A header row comes before each run of tracks from one album, and t3, having no album, gets
    // none. t5 follows y's track, so x gets a second header.
    QCOMPARE(rows, (QList<QObject *>{x, t1, t2, t3, y, t4, x, t5}));
    // The albums list collects each album once, in order of first appearance.
    QCOMPARE(albums, (QList<Album *>{x, y}));

    // Albums already listed are not added again.
    QList<Album *> known{y};
    ::albumsOfTracks(tracks, known);
    // Albums found are appended after those already in the list.
    QCOMPARE(known, (QList<Album *>{y, x}));
    // No tracks give no rows.
    QVERIFY(::albumsOfTracks({}, known).isEmpty());
}

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
