/*
 * Exercises the three file sources: the folder walker, the list-file reader and the reader of the
 * ITunesFileSource library XML. Each test builds a small tree or file, loads a source and checks
 * files(), skipped(), skippedCount(), isComplete() or errorMessage(). Helpers in the anonymous
 * namespaces create files and turn results into paths relative to a base, so comparisons do not
 * depend on the temporary folder's name. Cases that need another user or a failing system call
 * rerun one slot in a child process and pass the tree through an environment variable; that slot
 * skips itself when the variable is empty. The library tests share one file at libraryPath() and
 * remove it when done.
 */
#include "pipeline/core.h"
#include "pipeline/directoryfilesource.h"
#include "pipeline/filelistfilesource.h"
#include "pipeline/itunesfilesource.h"

#include "filebytes.h"
#include "syscalltrace.h"
#include "temporaryfolder.h"
#include "testenvironment.h"
#include "unprivilegedchild.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Creates the parent folders first, so nested names such as "sub/j.mp3" work. A failing QVERIFY
// here returns only from this helper: the failure is recorded, but the calling test goes on.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    // Sparse where large: only the reported size matters to the walk.
    QVERIFY(file.resize(size));
}

// Keeps the order of the source's list, so walkOrder can check the order of the walk through the
// result.
QStringList relativePaths(const QList<QFileInfo> &files, const QString &base)
{
    QStringList paths;
    for (const QFileInfo &file : files) {
        paths.append(QDir(base).relativeFilePath(file.filePath()));
    }
    return paths;
}

// A failed load gives a one-entry marker list rather than an empty one, so a test that expects no
// files can tell that case from a load that failed.
QStringList walk(const QString &folder)
{
    DirectoryFileSource source;
    source.setFolder(folder);
    if (!source.load()) {
        return {QStringLiteral("<failed>")};
    }
    return relativePaths(source.files(), folder);
}

// Takes its argument by value and returns the sorted copy, for comparisons where the walk's order
// is not under test.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// What the walk passed over, as "relative path: reason".
QStringList skippedEntries(const DirectoryFileSource &source, const QString &base)
{
    QStringList entries;
    for (const SkippedFile &file : source.skipped()) {
        entries << QDir(base).relativeFilePath(file.path) + QStringLiteral(": ") + file.reason;
    }
    return entries;
}

// Made by names relative to an open folder: a whole path this long is refused by the system.
bool makeDeepFile(const QString &base, const QList<QByteArray> &folders, const QByteArray &file)
{
    // Each folder is opened relative to the one before it, and the previous descriptor is closed,
    // so no whole path is ever passed to the system. EEXIST is accepted, so names that share
    // leading folders reuse them. Any failed open leaves fd at -1, which stops the loop and makes
    // the function return false. One byte is written because the walk skips empty files.
    int fd = open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
    for (const QByteArray &folder : folders) {
        if (fd < 0 || (mkdirat(fd, folder.constData(), 0700) != 0 && errno != EEXIST)) {
            break;
        }
        const int next = openat(fd, folder.constData(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd < 0) {
        return false;
    }
    const int made = openat(fd, file.constData(), O_WRONLY | O_CREAT, 0600);
    const bool written = made >= 0 && write(made, "x", 1) == 1;
    if (made >= 0) {
        close(made);
    }
    close(fd);
    return written;
}

} // namespace

// QtTest runs the private slots in declaration order. walkUnreadableChild and walkCutChild are
// only meaningful in the child process and skip themselves in a normal run.
class TestFileSources : public QObject
{
    Q_OBJECT

private slots:
    void walkFilters_data();
    void walkFilters();
    void walkSizeLimit();
    void walkOrder();
    void walkMissingFolder();
    void walkUnreadableFolder();
    void walkUnreadableChild();
    void walkSymlinkLoop();
    void walkLinkedFoldersOnce();
    void walkSpecialEntries();
    void walkNamesNotUtf8_data();
    void walkNamesNotUtf8();
    void walkSkipped_data();
    void walkSkipped();
    void walkSkippedBounded();
    void walkSkipsRemovedFolder();
    void walkCutByReadError();
    void walkCutChild();
    void ignoredSuffixes();

    void fileList_data();
    void fileList();
    void fileListMissing();

    void iTunesLibrary();
    void iTunesMissing();
    void iTunesTruncated();
    void iTunesNotXml();
};

void TestFileSources::walkFilters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("kept");
    // Zero bytes is dropped even with an audio suffix, while a 10 MiB file is kept.
    QTest::newRow("empty mp3") << "a.mp3" << qint64(0) << false;
    QTest::newRow("10 MB flac") << "b.flac" << qint64(10 * 1024 * 1024) << true;
    // A name that is nothing but a suffix is dropped, and the suffix test ignores case ("x.JPG").
    QTest::newRow("empty base name") << ".flac" << qint64(10) << false;
    QTest::newRow("upper-case ignored suffix") << "x.JPG" << qint64(10) << false;
    QTest::newRow("mp4 is ignored") << "d.mp4" << qint64(10) << false;
    QTest::newRow("ogg") << "e.ogg" << qint64(10) << true;
    // No suffix at all is kept. The next two rows, going by their names, check that only the text
    // after the last dot decides.
    QTest::newRow("no suffix") << "README" << qint64(10) << true;
    QTest::newRow("two dots") << "f.tar.gz" << qint64(10) << false;
    QTest::newRow("ignored suffix in the middle") << "g.txt.mp3" << qint64(10) << true;
    // Accented names are matched the same way, and an accented suffix is not in the ignored list.
    QTest::newRow("desktop entry kept") << "h.desktop" << qint64(10) << true;
    QTest::newRow("accented name, ignored suffix")
        << QString::fromUtf8("\u00e9t\u00e9.Jpg") << qint64(10) << false;
    QTest::newRow("accented suffix") << QString::fromUtf8("k.fl\u00e1c") << qint64(10) << true;
    // Anything under a hidden folder is dropped, while an ordinary subfolder is walked.
    QTest::newRow("in a hidden folder") << ".hidden/i.mp3" << qint64(10) << false;
    QTest::newRow("in a subfolder") << "sub/j.mp3" << qint64(10) << true;
}

void TestFileSources::walkFilters()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    // Each row's tree holds just this one file, so the walk gives either exactly that name or
    // nothing.
    writeFile(dir.filePath(name), size);
    const QStringList found = walk(dir.path());
    QCOMPARE(found, kept ? QStringList{name} : QStringList{});
}

void TestFileSources::walkSizeLimit()
{
    QTemporaryDir dir;
    // 1073741824 is 1024 × 1024 × 1024. A file of exactly that size is kept and one byte more is
    // dropped, so the bound is inclusive. Both files are sparse.
    writeFile(dir.filePath(QStringLiteral("exact.flac")), 1073741824);
    writeFile(dir.filePath(QStringLiteral("over.flac")), 1073741825);
    QCOMPARE(walk(dir.path()), QStringList{QStringLiteral("exact.flac")});
}

void TestFileSources::walkOrder()
{
    // A folder's own files come before those of its subfolders.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("A/B/deep.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("A/mid.mp3")), 1);
    // top.mp3 is written last but must come first, so the order comes from the walk and not from
    // creation order.
    writeFile(dir.filePath(QStringLiteral("top.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("C/other.mp3")), 1);
    const QStringList found = walk(dir.path());
    // The sorted comparison checks the set of files. The next two checks pin the order.
    QCOMPARE(sorted(found), sorted({QStringLiteral("A/B/deep.mp3"), QStringLiteral("A/mid.mp3"),
                                    QStringLiteral("top.mp3"), QStringLiteral("C/other.mp3")}));
    QCOMPARE(found.first(), QStringLiteral("top.mp3"));
    QVERIFY(found.indexOf(QStringLiteral("A/mid.mp3")) < found.indexOf(QStringLiteral("A/B/deep.mp3")));
}

void TestFileSources::walkMissingFolder()
{
    QTemporaryDir dir;
    // A missing folder, an empty path and a plain file all make load() succeed with no files,
    // since walk() would otherwise return its failure marker.
    QCOMPARE(walk(dir.filePath(QStringLiteral("nowhere"))), QStringList{});
    QCOMPARE(walk(QString()), QStringList{});
    // A file in place of the folder.
    writeFile(dir.filePath(QStringLiteral("file.mp3")), 1);
    QCOMPARE(walk(dir.filePath(QStringLiteral("file.mp3"))), QStringList{});
}

namespace {

// Carries the tree's path to the unprivileged child run of walkUnreadableChild.
const char *const kUnreadableVariable = "CORVALEN_UNREADABLE_TREE";

// The tree holds open/a.mp3 and closed/b.mp3 with "closed" unreadable.
void checkUnreadableTree(const QString &tree)
{
    // Only the readable branch is listed. closed/b.mp3 and locked.mp3 are both missed.
    QCOMPARE(walk(tree), QStringList{QStringLiteral("open/a.mp3")});
    // What could not be listed is reported, so that the folder is not taken for known.
    DirectoryFileSource source;
    source.setFolder(tree);
    source.load();
    QVERIFY(!source.isComplete());
    QCOMPARE(sorted(skippedEntries(source, tree)),
             sorted({QStringLiteral("closed: not readable"), QStringLiteral("locked.mp3: not readable")}));
    // The same object is reused on a fully readable subtree and reports it complete, so load()
    // resets what an earlier load left behind.
    source.setFolder(tree + QStringLiteral("/open"));
    source.load();
    QVERIFY(source.isComplete());

    // A file of one's own is read by its owner's bit alone, whatever the others may do.
    QTemporaryDir own;
    writeFile(own.filePath(QStringLiteral("mine.mp3")), 1);
    // The owner bit gives write only, while group and others may read. The test expects the file
    // to be reported unreadable, which matches the system's rule for the owner.
    QVERIFY(QFile::setPermissions(own.filePath(QStringLiteral("mine.mp3")),
                                  QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    source.setFolder(own.path());
    source.load();
    QCOMPARE(source.files().size(), 0);
    QCOMPARE(skippedEntries(source, own.path()), QStringList{QStringLiteral("mine.mp3: not readable")});
    QVERIFY(!source.isComplete());
}

} // namespace

void TestFileSources::walkUnreadableFolder()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("open/a.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("closed/b.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("locked.mp3")), 1);
    // An empty permission set clears every bit, for the file here and for the folder below.
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked.mp3")), QFileDevice::Permissions()));
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadOther | QFileDevice::ExeOther;
    // Others get read and search on the root, so a child running as another user can still reach
    // the tree.
    QVERIFY(QFile::setPermissions(dir.path(), open));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    QVERIFY(QFile::setPermissions(closed, QFileDevice::Permissions()));
    // Root ignores permission bits, so as root the check is rerun in a child as an unprivileged
    // user.
    if (geteuid() == 0) {
        QString output;
        const UnprivilegedRun run =
            runTestFunctionAsNobody(QStringLiteral("walkUnreadableChild"),
                                    QString::fromLatin1(kUnreadableVariable), dir.path(), &output);
        // Permissions are restored before QSKIP or QVERIFY can return, so the temporary folder can
        // still be removed.
        QFile::setPermissions(closed, open);
        if (run == UnprivilegedRun::Unavailable) {
            QSKIP(qPrintable(output));
        }
        QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
    } else {
        checkUnreadableTree(dir.path());
        // Restores the folder so that QTemporaryDir can delete it.
        QFile::setPermissions(closed, open);
    }
}

void TestFileSources::walkUnreadableChild()
{
    const QString tree = qEnvironmentVariable(kUnreadableVariable);
    if (tree.isEmpty()) {
        QSKIP("the unprivileged half of walkUnreadableFolder");
    }
    // The check would pass for the wrong reason if the child still had root rights.
    QVERIFY(geteuid() != 0);
    checkUnreadableTree(tree);
}

void TestFileSources::walkSymlinkLoop()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("A/a.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("B/b.mp3")), 1);
    // A/up points back at the root and B/self at its own folder. Following either one without a
    // guard would never end.
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("A/up"))));
    QVERIFY(QFile::link(QStringLiteral("."), dir.filePath(QStringLiteral("B/self"))));
    // A second way into a folder already met gives no second copy of its files.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("B")), dir.filePath(QStringLiteral("C"))));
    const QStringList found = walk(dir.path());
    // Exactly two entries: neither loop nor the second way into B adds a copy.
    QCOMPARE(found.size(), 2);
    QVERIFY(found.contains(QStringLiteral("A/a.mp3")));
    QVERIFY(found.contains(QStringLiteral("B/b.mp3")));
}

void TestFileSources::walkLinkedFoldersOnce()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString music = dir.filePath(QStringLiteral("Music"));
    writeFile(music + QStringLiteral("/A/a.mp3"), 1);
    writeFile(music + QStringLiteral("/A/Deep/d.mp3"), 1);
    writeFile(outside.filePath(QStringLiteral("o.mp3")), 1);
    // Met before A in any listing order somewhere: links at both ends of the alphabet.
    QVERIFY(QFile::link(music + QStringLiteral("/A"), music + QStringLiteral("/Z")));
    QVERIFY(QFile::link(music + QStringLiteral("/A/Deep"), music + QStringLiteral("/0")));
    // Out leads outside the music folder and is followed, and its file is reported under the
    // link's name.
    QVERIFY(QFile::link(outside.path(), music + QStringLiteral("/Out")));
    // From outside back in: not followed either.
    QVERIFY(QFile::link(music + QStringLiteral("/A"), outside.filePath(QStringLiteral("back"))));

    DirectoryFileSource source;
    source.setFolder(music);
    QVERIFY(source.load());
    // Folders passed over because they were already walked do not make the result incomplete.
    QVERIFY(source.isComplete());
    QCOMPARE(
        sorted(relativePaths(source.files(), music)),
        sorted({QStringLiteral("A/a.mp3"), QStringLiteral("A/Deep/d.mp3"), QStringLiteral("Out/o.mp3")}));
}

void TestFileSources::walkSpecialEntries()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("real.mp3")), 1);
    // A link to a file is listed like the file; a dangling link and a pipe are not files.
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("real.mp3")), dir.filePath(QStringLiteral("linked.mp3"))));
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("gone.mp3")), dir.filePath(QStringLiteral("dangling.mp3"))));
    // A named pipe with an audio suffix must not be opened or listed as a file.
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.mp3"))).constData(), 0600), 0);
    writeFile(dir.filePath(QString::fromUtf8("Caf\u00e9/\u00e9t\u00e9.flac")), 1);
    // linked.mp3 is reported under its own name next to real.mp3, and the accented folder and file
    // names are walked normally.
    QCOMPARE(sorted(walk(dir.path())), sorted({QStringLiteral("real.mp3"), QStringLiteral("linked.mp3"),
                                               QString::fromUtf8("Caf\u00e9/\u00e9t\u00e9.flac")}));
}

void TestFileSources::walkNamesNotUtf8_data()
{
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("skipped");
    // In the expected skip reasons, bytes that are not valid UTF-8 are written as backslash-x
    // escapes, while valid parts stay decoded, as in the third row.
    const QString replacement = QStringLiteral("a\uFFFD.ogg");
    const QString notUtf8 = QStringLiteral(": the name is not UTF-8");
    // Decoded, all three read "a\uFFFD.ogg": only the one that is that name is taken.
    QTest::newRow("three that decode alike")
        << QList<QByteArray>{"a\xe8.ogg", "a\xe9.ogg", "a\xef\xbf\xbd.ogg"} << QStringList{replacement}
        << QStringList{QStringLiteral("a\\xe8.ogg") + notUtf8, QStringLiteral("a\\xe9.ogg") + notUtf8};
    QTest::newRow("alone") << QList<QByteArray>{"a\xe8.ogg"} << QStringList()
                           << QStringList{QStringLiteral("a\\xe8.ogg") + notUtf8};
    QTest::newRow("cut sequence and good text") << QList<QByteArray>{"\xc3\xa9t\xc3.mp3"} << QStringList()
                                                << QStringList{QStringLiteral("\u00e9t\\xc3.mp3") + notUtf8};
    // A folder with such a name is skipped as a whole, and nothing inside it is listed.
    QTest::newRow("folder") << QList<QByteArray>{"d\xff/x.mp3"} << QStringList()
                            << QStringList{QStringLiteral("d\\xff") + notUtf8};
}

void TestFileSources::walkNamesNotUtf8()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(QStringList, found);
    QFETCH(QStringList, skipped);
    TemporaryFolder dir;
    for (const QByteArray &name : names) {
        // Every part but the last is a folder to create. The last is the file.
        const QList<QByteArray> parts = name.split('/');
        QVERIFY(makeDeepFile(dir.path(), parts.mid(0, parts.size() - 1), parts.last()));
    }
    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    QCOMPARE(relativePaths(source.files(), dir.path()), found);
    // Each reported entry must lead to the real file on disk, not to a decoded name that points
    // elsewhere.
    for (const QFileInfo &file : source.files()) {
        QVERIFY2(file.exists(), qPrintable(file.filePath()));
    }
    QCOMPARE(sorted(skippedEntries(source, dir.path())), sorted(skipped));
    // The folder holds a file no run can name: it is not known whole.
    QVERIFY(!source.isComplete());
}

void TestFileSources::walkSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << "empty"
                           << "empty";
    QTest::newRow("2 GiB") << "large"
                           << "larger than 1 GiB";
    QTest::newRow("pipe") << "pipe"
                          << "a pipe, not a file";
    QTest::newRow("device") << "device"
                            << "a device, not a file";
    QTest::newRow("file path too long") << "long file"
                                        << "path too long";
    QTest::newRow("folder path too long") << "long folder"
                                          << "path too long";
}

void TestFileSources::walkSkipped()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TemporaryFolder dir;
    // kept.mp3 has ten bytes so it is always listed, and the row's entry is then the only skip.
    writeFile(dir.filePath(QStringLiteral("kept.mp3")), 10);
    const QString path = dir.filePath(QStringLiteral("x.mp3"));
    QString skipped = QStringLiteral("x.mp3");
    if (kind == QLatin1String("empty")) {
        writeFile(path, 0);
    } else if (kind == QLatin1String("large")) {
        // The size is computed as qint64 so 2 × 1024³ does not overflow int. resize() keeps the
        // file sparse.
        writeFile(path, qint64(2) * 1024 * 1024 * 1024);
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // Without root, mknod would fail, so the row is skipped rather than failed.
        if (geteuid() != 0) {
            QSKIP("making a device node takes root");
        }
        // The null device's numbers: reading it could do no harm.
        QCOMPARE(mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else {
        // Folders of 200 bytes each, 21 of them for a whole path of more than 4,096 bytes; or
        // fewer, for a folder within the bound and a file of 254 bytes beyond it.
        const int base = QFile::encodeName(dir.path()).size();
        // Each level adds 200 bytes of name and a slash, 201 in all. With a 20-byte base, (4050 −
        // 20) / 201 is 20 levels: the folder path is 20 + 20 × 201 = 4040 bytes, which opens, and
        // the 254-byte file name takes the whole path to 4295.
        const int levels = kind == QLatin1String("long file") ? (4050 - base) / 201 : 21;
        QList<QByteArray> folders;
        for (int i = 0; i < levels; ++i) {
            // 199 'f' characters and one digit give each folder name 200 bytes.
            folders << QByteArray(199, 'f') + QByteArray::number(i % 10);
        }
        // 250 characters plus ".mp3" make the 254-byte name the existing comment counts on.
        const QByteArray file = kind == QLatin1String("long file") ? QByteArray(250, 'n') + ".mp3" : "y.mp3";
        QVERIFY(makeDeepFile(dir.path(), folders, file));
        QStringList parts;
        for (const QByteArray &folder : folders) {
            parts << QString::fromLatin1(folder);
        }
        if (kind == QLatin1String("long file")) {
            parts << QString::fromLatin1(file);
        } else {
            // The first folder whose own path is too long to open.
            int depth = 1;
            // Grows the prefix until its encoded path reaches PATH_MAX. The comparison is strict,
            // so a path of exactly PATH_MAX already counts as too long. With a 20-byte base, depth
            // 20 gives 4040 bytes and depth 21 gives 4241, so 21 folders are expected.
            while (
                QFile::encodeName(dir.path() + QLatin1Char('/') + parts.mid(0, depth).join(QLatin1Char('/')))
                    .size() < PATH_MAX) {
                ++depth;
            }
            parts = parts.mid(0, depth);
        }
        skipped = parts.join(QLatin1Char('/'));
    }
    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    QCOMPARE(relativePaths(source.files(), dir.path()), QStringList{QStringLiteral("kept.mp3")});
    QCOMPARE(skippedEntries(source, dir.path()), QStringList{skipped + QStringLiteral(": ") + reason});
    // The count and the named list agree when only one entry is skipped.
    QCOMPARE(source.skippedCount(), 1);
}

void TestFileSources::walkSkippedBounded()
{
    QTemporaryDir dir;
    // Seven more than the number of skips the source names, to show the excess being counted but
    // not named.
    const int files = DirectoryFileSource::kMaxSkippedNamed + 7;
    for (int i = 0; i < files; ++i) {
        writeFile(dir.filePath(QStringLiteral("empty %1.mp3").arg(i)), 0);
    }
    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    // skipped() stops at kMaxSkippedNamed names, while skippedCount() counts every file passed
    // over.
    QCOMPARE(source.skipped().size(), DirectoryFileSource::kMaxSkippedNamed);
    QCOMPARE(source.skippedCount(), files);
}

void TestFileSources::walkSkipsRemovedFolder()
{
    // The removed folder lies in the home folder; a music folder above it meets it.
    const QString home = TestEnvironment::home();
    const QString removed = removedFolderPath();
    // The removed folder's place in the home folder is fixed, so the test builds its content there
    // directly.
    QCOMPARE(removed, home + QStringLiteral("/Removed by Corvalen"));
    const QString music = home + QStringLiteral("/walkhome");
    writeFile(music + QStringLiteral("/keep.mp3"), 1);
    writeFile(removed + QStringLiteral("/direct.mp3"), 1);
    writeFile(removed + QStringLiteral("/walkhome/Artist/Album/deep.mp3"), 1);
    // A link inside the music folder leads into it as well.
    QVERIFY(QFile::link(removed, music + QStringLiteral("/link-to-removed")));

    // Neither the link inside the music folder nor anything in the removed folder is listed.
    QCOMPARE(walk(music), QStringList{QStringLiteral("keep.mp3")});
    DirectoryFileSource source;
    source.setFolder(music);
    source.load();
    // Leaving out the linked removed folder makes the walk incomplete.
    QVERIFY(!source.isComplete());
    // Walking from home meets the removed folder as an ordinary child, and its files must still
    // not appear.
    const QStringList fromHome = walk(home);
    QVERIFY2(fromHome.contains(QStringLiteral("walkhome/keep.mp3")), qPrintable(fromHome.join(',')));
    for (const QString &path : fromHome) {
        QVERIFY2(!path.contains(QStringLiteral("direct.mp3")) && !path.contains(QStringLiteral("deep.mp3")),
                 qPrintable(path));
    }
    // Chosen as the music folder itself, it still gives nothing.
    QCOMPARE(walk(removed), QStringList{});
    // These folders live in the test home, not in a temporary folder, so they are removed by hand.
    QDir(music).removeRecursively();
    QDir(removed).removeRecursively();
}

namespace {

// Carries the tree's path to the traced child run of walkCutChild.
const char *const kCutWalkVariable = "CORVALEN_CUT_WALK";

} // namespace

// A failing disk or a network file system ends a folder's listing with an
// error: what the walk did not list may hold audio, so the folder is not
// taken for known, and the skip names it.
void TestFileSources::walkCutByReadError()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("Artist/Album/a.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("Artist/Album/b.mp3")), 1);
    writeFile(dir.filePath(QStringLiteral("Other/c.mp3")), 1);
    // Reruns walkCutChild in a child where the directory-listing call fails with EIO for
    // Artist/Album.
    const SyscallTrace trace =
        traceTestFunctionWithFault(QStringLiteral("walkCutChild"), QString::fromLatin1(kCutWalkVariable),
                                   dir.path(), dir.filePath(QStringLiteral("Artist/Album")),
                                   QStringLiteral("getdents64"), QStringLiteral("error=EIO"));
    if (!trace.available) {
        QSKIP("strace is not installed: a folder that cannot be read to its end is not tested");
    }
    // Requires at least one injected failure, so that a passing child really met the error.
    QVERIFY2(trace.injectedCount() > 0, qPrintable(trace.calls.join(QLatin1Char('\n'))));
    QVERIFY2(trace.passed, qPrintable(trace.output));
}

void TestFileSources::walkCutChild()
{
    const QString tree = qEnvironmentVariable(kCutWalkVariable);
    if (tree.isEmpty()) {
        QSKIP("the half of walkCutByReadError whose listing fails");
    }
    DirectoryFileSource source;
    source.setFolder(tree);
    QVERIFY(source.load());
    // Neither file of Artist/Album is listed, so a listing that ends in an error gives none of its
    // entries, and Other is unaffected.
    QCOMPARE(relativePaths(source.files(), tree), QStringList{QStringLiteral("Other/c.mp3")});
    QVERIFY(!source.isComplete());
    // The reason quotes the system's text for EIO in the local encoding, so it matches on any
    // locale.
    QCOMPARE(skippedEntries(source, tree),
             QStringList{QStringLiteral("Artist/Album: cannot be read to its end (") +
                         QString::fromLocal8Bit(std::strerror(EIO)) + QLatin1Char(')')});
    // The folder itself, as the fixer looks at it before moving it whole.
    source.setFolder(tree + QStringLiteral("/Artist"));
    // Loading from Artist still succeeds, but the failing child folder keeps that tree incomplete
    // too.
    QVERIFY(source.load());
    QVERIFY(!source.isComplete());
}

void TestFileSources::ignoredSuffixes()
{
    DirectoryFileSource source;
    // Fixes the size and the ends of the ignored-suffix list, so any change to that list must
    // update these numbers.
    QCOMPARE(source.ignoredSuffixes().size(), 53);
    QCOMPARE(source.ignoredSuffixes().first(), QStringLiteral("swf"));
    QCOMPARE(source.ignoredSuffixes().last(), QStringLiteral("jpg"));
}

void TestFileSources::fileList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    // "@" stands for the folder of the list file.
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("absolute lines") << QByteArray("/m/a.mp3\n/m/b c.flac\n")
                                    << QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b c.flac")};
    QTest::newRow("no final line feed") << QByteArray("/m/a.mp3") << QStringList{QStringLiteral("/m/a.mp3")};
    // Paths are not checked on disk: a missing file is listed all the same.
    QTest::newRow("blank and missing lines")
        << QByteArray("/m/a.mp3\n\n/nowhere/missing.mp3\n")
        << QStringList{QStringLiteral("/m/a.mp3"), QString(), QStringLiteral("/nowhere/missing.mp3")};
    // Repeated lines are kept as repeats.
    QTest::newRow("same file twice") << QByteArray("/m/a.mp3\n/m/a.mp3\n")
                                     << QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/a.mp3")};
    // Relative lines are joined to the list's folder without resolving "..".
    QTest::newRow("relative to the list")
        << QByteArray("sub/a.mp3\n../b.mp3\n")
        << QStringList{QStringLiteral("@/sub/a.mp3"), QStringLiteral("@/../b.mp3")};
    // A carriage return before the line feed is removed.
    QTest::newRow("windows line ends") << QByteArray("/m/a.mp3\r\n/m/b.mp3\r\n")
                                       << QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3")};
    // Spaces are not trimmed, so a line that starts with a space is relative and keeps its
    // trailing space.
    QTest::newRow("spaces kept") << QByteArray(" /m/a.mp3 \n") << QStringList{QStringLiteral("@/ /m/a.mp3 ")};
}

void TestFileSources::fileList()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    FileListFileSource source;
    source.setPath(path);
    QVERIFY(source.load());
    QStringList found;
    for (const QFileInfo &info : source.files()) {
        found.append(info.filePath());
    }
    // Only a leading "@" is replaced, by the temporary folder's path.
    expected.replaceInStrings(QRegularExpression(QStringLiteral("^@")), dir.path());
    QCOMPARE(found, expected);
    // A successful load leaves no error text.
    QVERIFY(source.errorMessage().isEmpty());
}

void TestFileSources::fileListMissing()
{
    QTemporaryDir dir;
    FileListFileSource source;
    source.setPath(dir.filePath(QStringLiteral("missing.txt")));
    // Unlike a missing music folder, a missing list file makes load() fail and sets an error.
    QVERIFY(!source.load());
    QVERIFY(source.files().isEmpty());
    QVERIFY(!source.errorMessage().isEmpty());

    // A folder in place of the list.
    source.setPath(dir.path());
    // The same object is reused: a failed load leaves no files from before.
    QVERIFY(!source.load());
    QVERIFY(source.files().isEmpty());
}

namespace {

void installLibrary(const QByteArray &content)
{
    // libraryPath() is static, so the file written here is the one every ITunesFileSource reads.
    const QString path = ITunesFileSource::libraryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate drops whatever a longer earlier content left behind.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray fixture()
{
    return fileBytes(QStringLiteral(CORVALEN_PIPELINE_FIXTURES "/itunes-library.xml"));
}

// Gives each entry's path as stored, in the source's order, without making it relative.
QStringList paths(const QList<QFileInfo> &files)
{
    QStringList result;
    for (const QFileInfo &info : files) {
        result.append(info.filePath());
    }
    return result;
}

} // namespace

void TestFileSources::iTunesLibrary()
{
    // The library path lies under the test home, so these tests do not touch a real library.
    QVERIFY(ITunesFileSource::libraryPath().startsWith(TestEnvironment::home()));
    QVERIFY(ITunesFileSource::libraryPath().endsWith(QStringLiteral("/iTunes/iTunes Music Library.xml")));
    const QByteArray bytes = fixture();
    QVERIFY(!bytes.isEmpty());
    installLibrary(bytes);

    ITunesFileSource source;
    QVERIFY(source.load());
    QVERIFY(source.errorMessage().isEmpty());
    // Not the remote track, not the one without location, not the web address,
    // and not the address nested in another value.
    QCOMPARE(paths(source.files()),
             (QStringList{QStringLiteral("/home/u/Music/a.mp3"),
                          QString::fromUtf8("/home/u/Music/Café Tac/01 Crème & #50%.m4a"),
                          QStringLiteral("/home/u/Music/No Type/b.flac")}));
    QFile::remove(ITunesFileSource::libraryPath());
}

void TestFileSources::iTunesMissing()
{
    QFile::remove(ITunesFileSource::libraryPath());
    ITunesFileSource source;
    QVERIFY(!source.load());
    // A missing library is the one case where load() fails, with this exact text.
    QCOMPARE(source.errorMessage(), QStringLiteral("Cannot open iTunes music collection"));
    QVERIFY(source.files().isEmpty());

    // Through Core: a warning with the text and no files.
    Core::instance()->setITunes(true);
    QTest::ignoreMessage(QtWarningMsg, "Cannot open iTunes music collection");
    Core::instance()->loadFiles();
    QVERIFY(Core::instance()->files().isEmpty());
    // Turned off again so that later use of Core does not read the library.
    Core::instance()->setITunes(false);
}

void TestFileSources::iTunesTruncated()
{
    const QByteArray bytes = fixture();
    // Cut inside the third track's dictionary.
    const int cut = bytes.indexOf("<key>Name</key><string>Streamed");
    QVERIFY(cut > 0);
    installLibrary(bytes.left(cut));

    ITunesFileSource source;
    // Expects one warning with any text, while load() still succeeds with the tracks read before
    // the cut.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    QVERIFY(source.load());
    QCOMPARE(paths(source.files()),
             (QStringList{QStringLiteral("/home/u/Music/a.mp3"),
                          QString::fromUtf8("/home/u/Music/Café Tac/01 Crème & #50%.m4a")}));

    // Cut inside a track: that track is not taken half read.
    const int inside = bytes.indexOf("<key>Location</key><string>file://localhost/home/u/Music/Caf");
    // Ends the file 40 bytes past the start of the second track's location key, so that track is
    // cut half read and dropped.
    installLibrary(bytes.left(inside + 40));
    ITunesFileSource second;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    QVERIFY(second.load());
    QCOMPARE(paths(second.files()), QStringList{QStringLiteral("/home/u/Music/a.mp3")});
    QFile::remove(ITunesFileSource::libraryPath());
}

void TestFileSources::iTunesNotXml()
{
    // The length is given because the data starts with a zero byte, which would end a count that
    // stops at the first zero.
    installLibrary(QByteArray::fromRawData("\x00\x01 not a property list", 23));
    ITunesFileSource source;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    // Content that is not the expected XML, or no content at all, gives a warning and no files,
    // but load() still succeeds.
    QVERIFY(source.load());
    QVERIFY(source.files().isEmpty());

    installLibrary(QByteArray());
    ITunesFileSource empty;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    QVERIFY(empty.load());
    QVERIFY(empty.files().isEmpty());
    QFile::remove(ITunesFileSource::libraryPath());
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TestFileSources)
#include "tst_filesources.moc"
