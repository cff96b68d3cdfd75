/*
 * Checks how the scanners and recovery treat what a killed write leaves behind: unfinished copies
 * made as copyOf makes them, and journals begun by beginJournal. Each test builds a scene in a
 * QTemporaryDir and loads it through DirectoryFileSource, FileListFileSource or the Core
 * singleton. It then checks that files() holds only tracks and leftovers() holds exactly the
 * leftover paths. WriteJournal::recoverLeftovers gets those paths, and its Recovery outcomes and
 * messages show what was removed, rolled back, or left in place and named. Core keeps its music
 * folder and file list between tests, so later tests clear the setting they do not use before
 * loading.
 */
#include "model/ondisk/writejournal.h"
#include "pipeline/core.h"
#include "pipeline/directoryfilesource.h"
#include "pipeline/filelistfilesource.h"

#include "filebytes.h"
#include "journalfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Copies and journals that an interrupted write leaves beside the music are
// never taken for tracks, and the next run finds them for what they are.

namespace {

// A failed write is recorded against the running test with the path as its message. QVERIFY2
// returns only from this helper, so the caller carries on after it.
void writeOrFail(const QString &path, const QByteArray &bytes)
{
    QVERIFY2(writeFile(path, bytes), qPrintable(path));
}

// Reduces each entry to its file name and sorts them, so a comparison ignores both folders and the
// order in which a source found the files.
QStringList names(const QList<QFileInfo> &files)
{
    QStringList result;
    for (const QFileInfo &file : files) {
        result.append(file.fileName());
    }
    result.sort();
    return result;
}

// An unfinished copy of the file at path, as our writer begins one.
QString copyOf(const QString &path, const QByteArray &bytes)
{
    // The copy's name is built from the original's stat. A missing original therefore gives an
    // empty string, and so do a failed create and a short write.
    struct stat status;
    if (stat(QFile::encodeName(path).constData(), &status) != 0) {
        return QString();
    }
    QByteArray name = WriteJournal::copyTemplate(path, status);
    // mkostemp fills in the template's trailing characters in place, so name ends up holding the
    // created path. The file is created exclusively and is readable and writable by its owner
    // alone.
    const int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return QString();
    }
    // A single write call must put down every byte. A short write counts as failure and no path is
    // returned, although the file stays.
    const bool written = write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size();
    close(descriptor);
    return written ? QFile::decodeName(name) : QString();
}

// Takes the list by value and cuts each path down to its file name, sorted, so it compares with
// the result of the other names().
QStringList names(QStringList paths)
{
    for (QString &path : paths) {
        path = QFileInfo(path).fileName();
    }
    paths.sort();
    return paths;
}

// A folder as an apply killed at its worst left it: the copy being written
// of one track, the journal of another written in place, half done.
struct KilledApply
{
    // Artist/Album under the given root, holding both tracks and both leftovers.
    QString folder;
    // The unfinished copy of track one, or empty when copyOf failed.
    QString copy;
    // Journal path of track two. It stays empty when beginJournal fails, and tests check this
    // before relying on it.
    QString journal;
    // Track two, the file written in place under the journal.
    QString patched;
    // Track two's bytes before the write, 4096 of 'b'. A rollback must bring exactly these back.
    QByteArray patchedBefore;
};

KilledApply makeKilledApply(const QString &root)
{
    KilledApply apply;
    apply.folder = root + QStringLiteral("/Artist/Album");
    writeOrFail(apply.folder + QStringLiteral("/01 One.flac"), QByteArray(4096, 'a'));
    apply.patched = apply.folder + QStringLiteral("/02 Two.mp3");
    apply.patchedBefore = QByteArray(4096, 'b');
    writeOrFail(apply.patched, apply.patchedBefore);
    apply.copy = copyOf(apply.folder + QStringLiteral("/01 One.flac"), QByteArray(4096, 'c'));
    // The journal is begun for the range {10, 100} of track two with 100 bytes of 'N'.
    if (beginJournal(apply.patched, 4096, {{10, 100}}, {QByteArray(100, 'N')})) {
        apply.journal = WriteJournal::journalPath(apply.patched);
    }
    QFile file(apply.patched);
    // Only 60 of those bytes land, from offset 10, so bytes 10 to 69 read 'N' and the rest still
    // read 'b'. The size stays 4096 because ReadWrite does not truncate.
    if (file.open(QIODevice::ReadWrite) && file.seek(10)) {
        file.write(QByteArray(60, 'N'));
    }
    return apply;
}

} // namespace

// Each slot makes its own temporary folder, so the slots share only the Core singleton.
class TestLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void walkTakesNoLeftoverForTrack();
    void fileListSkipsOwnNames();
    void coreFindsLeftoversBesideListedFiles();
    void leftoversBesideListedFilesByKind_data();
    void leftoversBesideListedFilesByKind();
    void nextRunRollsBackAndRemoves();
    void usersFilesWithOurPrefixesLeftAlone();
    void usersFileNamedLikeOurCopyLeftAlone();
    void copyRemovedOnlyWhileItsFileIsAsItWas_data();
    void copyRemovedOnlyWhileItsFileIsAsItWas();
    void leftoversBesideLinkTargetsFound();
    void unfinishedJournalRemovedOnlyWhenOurs_data();
    void unfinishedJournalRemovedOnlyWhenOurs();
};

// Walking the folder yields only the two tracks as files. The copy and the journal come back as
// leftovers, and the foreign hidden file appears in neither list.
void TestLeftovers::walkTakesNoLeftoverForTrack()
{
    QTemporaryDir dir;
    const KilledApply apply = makeKilledApply(dir.path());
    // Both leftovers must exist, or the scene is not the one the checks below assume.
    QVERIFY(!apply.journal.isEmpty() && !apply.copy.isEmpty());
    // A hidden file of someone else's is neither a track nor ours.
    writeOrFail(apply.folder + QStringLiteral("/.hidden.mp3"), QByteArray(10, 'h'));

    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    QCOMPARE(names(source.files()),
             (QStringList{QStringLiteral("01 One.flac"), QStringLiteral("02 Two.mp3")}));
    QCOMPARE(names(source.leftovers()), names(QStringList{apply.copy, apply.journal}));
}

// Lines whose names begin with the write or journal prefix are dropped, whether bare or behind a
// folder. Of the four lines, only a.mp3 and b.ogg remain as files.
void TestLeftovers::fileListSkipsOwnNames()
{
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    writeOrFail(list,
                QByteArrayLiteral("a.mp3\n.corvalen-write-Xy12Zw\n/music/.corvalen-journal-0a1b\nb.ogg\n"));
    FileListFileSource source;
    source.setPath(list);
    QVERIFY(source.load());
    QCOMPARE(names(source.files()), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.ogg")}));
}

void TestLeftovers::coreFindsLeftoversBesideListedFiles()
{
    // The test environment must supply a home folder before the Core singleton is used.
    QVERIFY(!TestEnvironment::home().isEmpty());
    QTemporaryDir dir;
    const KilledApply apply = makeKilledApply(dir.path());
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    writeOrFail(list, QFile::encodeName(apply.patched) + '\n');
    Core *core = Core::instance();
    core->setFileList(list);
    // Only track two is listed, yet the copy of track one turns up as well. Leftovers are sought
    // in the folder of each listed file rather than matched to that file.
    core->loadFiles();
    QCOMPARE(names(core->files()), QStringList{QStringLiteral("02 Two.mp3")});
    QCOMPARE(names(core->leftovers()), names(QStringList{apply.copy, apply.journal}));

    // Once a music folder is set as well, the load walks the folder. Both tracks become files, and
    // the same two leftovers are reported once each.
    core->setMusicFolder(dir.path());
    core->loadFiles();
    QCOMPARE(names(core->files()),
             (QStringList{QStringLiteral("01 One.flac"), QStringLiteral("02 Two.mp3")}));
    QCOMPARE(names(core->leftovers()), names(QStringList{apply.copy, apply.journal}));
}

void TestLeftovers::leftoversBesideListedFilesByKind_data()
{
    // kind picks what is placed under the copy-like name in each folder, and found says whether it
    // must be reported. Plain files and links to files or nowhere count, while a folder or a link
    // to one is passed over.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("found");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("dangling link") << "dangling" << true;
    QTest::newRow("link to a file") << "file link" << true;
    QTest::newRow("link to a folder") << "folder link" << false;
    QTest::newRow("folder") << "folder" << false;
}

// Beside a listed file, anything of ours but a folder is a leftover, also when the listed
// file is a link and the leftover lies beside what it names.
void TestLeftovers::leftoversBesideListedFilesByKind()
{
    QFETCH(QString, kind);
    QFETCH(bool, found);
    QTemporaryDir dir;
    // music holds a plain track and a link into library, so library can be reached only through
    // the target of that link.
    const QString music = dir.filePath(QStringLiteral("music"));
    const QString library = dir.filePath(QStringLiteral("library"));
    writeOrFail(music + QStringLiteral("/song.mp3"), QByteArray(10, 's'));
    writeOrFail(library + QStringLiteral("/real.mp3"), QByteArray(10, 'r'));
    QCOMPARE(symlink(QFile::encodeName(library + QStringLiteral("/real.mp3")).constData(),
                     QFile::encodeName(music + QStringLiteral("/linked.mp3")).constData()),
             0);
    QStringList expected;
    // The same kind of entry goes into both folders. The one in library can be found only beside
    // the target of linked.mp3.
    for (const QString &folder : {music, library}) {
        const QString ours = folder + QStringLiteral("/.corvalen-write-Ab3dE9");
        const QByteArray path = QFile::encodeName(ours);
        if (kind == QLatin1String("file")) {
            writeOrFail(ours, QByteArray(10, 'c'));
        } else if (kind == QLatin1String("dangling")) {
            // The link names an entry that does not exist.
            QCOMPARE(
                symlink(QFile::encodeName(folder + QStringLiteral("/gone")).constData(), path.constData()),
                0);
        } else if (kind == QLatin1String("file link")) {
            QCOMPARE(
                symlink(QFile::encodeName(music + QStringLiteral("/song.mp3")).constData(), path.constData()),
                0);
        } else if (kind == QLatin1String("folder link")) {
            // The link points at the temporary root, which is a folder.
            QCOMPARE(symlink(QFile::encodeName(dir.path()).constData(), path.constData()), 0);
        } else {
            QVERIFY(QDir().mkpath(ours));
        }
        if (found) {
            expected.append(ours);
        }
    }
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    // Two lines: the plain track, then the link.
    writeOrFail(list, QFile::encodeName(music + QStringLiteral("/song.mp3\n") + music +
                                        QStringLiteral("/linked.mp3\n")));
    Core *core = Core::instance();
    // Clearing any music folder left by earlier tests makes the list the only source.
    core->setMusicFolder(QString());
    core->setFileList(list);
    core->loadFiles();
    QStringList leftovers = core->leftovers();
    leftovers.sort();
    expected.sort();
    QCOMPARE(leftovers, expected);
    // The singleton keeps the list, so it is cleared for the tests that follow.
    core->setFileList(QString());
}

void TestLeftovers::nextRunRollsBackAndRemoves()
{
    QTemporaryDir dir;
    const KilledApply apply = makeKilledApply(dir.path());
    // The in-place write left the size unchanged; only the bytes differ.
    QVERIFY(QFile(apply.patched).size() == 4096);
    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());

    // Each Recovery carries an outcome and a message, and neither leftover may end as Failed.
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
    QStringList messages;
    for (const WriteJournal::Recovery &recovery : done) {
        QVERIFY(recovery.outcome != WriteJournal::Outcome::Failed);
        messages.append(recovery.message);
    }
    // Sorted so the check does not depend on the order in which recoveries come.
    messages.sort();
    QCOMPARE(messages,
             (QStringList{QStringLiteral("Removed the unfinished copy ") + apply.copy,
                          QStringLiteral("Rolled back the interrupted write of ") + apply.patched}));
    QFile patched(apply.patched);
    QVERIFY(patched.open(QIODevice::ReadOnly));
    // The rollback restores every byte, including the 60 overwritten ones.
    QCOMPARE(patched.readAll(), apply.patchedBefore);
    // Hidden is included so that any dot-named copy or journal still present would show up.
    QCOMPARE(QDir(apply.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("01 One.flac"), QStringLiteral("02 Two.mp3")}));
    // Once dealt with, the next run finds nothing.
    QVERIFY(source.load());
    // The same source loaded again must find nothing, because recovery left no leftover behind.
    QVERIFY(source.leftovers().isEmpty());
}

// Names that start like ours but are not of the form our writer makes, or
// files of another owner, are the user's: a run leaves them as they are.
void TestLeftovers::usersFilesWithOurPrefixesLeftAlone()
{
    QTemporaryDir dir;
    // Prefixes followed by suffixes not of the generated form: one in a subfolder, and the bare
    // prefix with no suffix at all.
    const QStringList users{QStringLiteral(".corvalen-write-notes.txt"),
                            QStringLiteral("sub/.corvalen-write-X"),
                            QStringLiteral(".corvalen-journal-2024.txt"), QStringLiteral(".corvalen-write-")};
    for (const QString &name : users) {
        writeOrFail(dir.filePath(name), QByteArrayLiteral("the user's notes"));
    }
    QStringList kept = users;
    writeOrFail(dir.filePath(QStringLiteral("song.mp3")), QByteArray(4096, 's'));
    const QString ours = copyOf(dir.filePath(QStringLiteral("song.mp3")), QByteArray(4096, 'c'));
    QVERIFY(!ours.isEmpty());
    QStringList warned;
    // Only root can give a file to another owner, so this case runs only then. That copy must be
    // kept and warned about.
    if (geteuid() == 0) {
        // Sealed as ours, but of another owner: not ours to remove.
        const QString foreign = copyOf(dir.filePath(QStringLiteral("song.mp3")), "someone else's");
        QVERIFY(!foreign.isEmpty());
        // The copy keeps its generated name but now belongs to another owner id.
        QCOMPARE(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        kept.append(QFileInfo(foreign).fileName());
        warned.append(foreign);
    }

    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    QStringList messages;
    for (const WriteJournal::Recovery &recovery : WriteJournal::recoverLeftovers(source.leftovers())) {
        // A LeftAlone outcome is allowed only for the foreign copy. Any recovery for the user's
        // files would either land in messages or fail here, so they must get none.
        if (recovery.outcome == WriteJournal::Outcome::LeftAlone) {
            QVERIFY2(!warned.isEmpty() && recovery.message.contains(warned.front()),
                     qPrintable(recovery.message));
        } else {
            messages.append(recovery.message);
        }
    }
    // Exactly one action is expected: removing the copy made by copyOf.
    QCOMPARE(messages, QStringList{QStringLiteral("Removed the unfinished copy ") + ours});
    for (const QString &name : kept) {
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(ours));
}

// A file of the user's own that happens to have the very form of the names of our
// copies: nothing shows it is ours, so a plain scan leaves it and names it.
void TestLeftovers::usersFileNamedLikeOurCopyLeftAlone()
{
    QTemporaryDir dir;
    writeOrFail(dir.filePath(QStringLiteral("song.mp3")), QByteArray(4096, 's'));
    // Only its one byte of content and the mode set below set it apart from a copy of ours.
    const QString users = dir.filePath(QStringLiteral(".corvalen-write-abcdef"));
    writeOrFail(users, QByteArrayLiteral("z"));
    // The mode is 0644, while mkostemp makes files readable by their owner alone.
    QVERIFY(QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther));

    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    // The scan still reports it as a leftover; it is recovery that decides the file is not ours.
    QCOMPARE(source.leftovers(), QStringList{users});
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
    QFile file(users);
    QVERIFY2(file.open(QIODevice::ReadOnly), "the user's file was removed");
    QCOMPARE(file.readAll(), QByteArrayLiteral("z"));
    // One entry, which must not claim a removal and must name the file.
    QCOMPARE(int(done.size()), 1);
    QVERIFY2(!done.front().message.startsWith(QLatin1String("Removed")), qPrintable(done.front().message));
    QVERIFY2(done.front().message.contains(users), qPrintable(done.front().message));
}

void TestLeftovers::copyRemovedOnlyWhileItsFileIsAsItWas_data()
{
    // since picks what happened to song.mp3 after the copy was made. removed says whether recovery
    // may delete the copy.
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("removed");
    QTest::newRow("file as it was") << "nothing" << true;
    QTest::newRow("file changed by another program") << "changed" << false;
    QTest::newRow("file renamed") << "renamed" << false;
    QTest::newRow("another file under its name") << "replaced" << false;
    // Killed right after the copy was exchanged with its file: the old file under the copy's name.
    QTest::newRow("exchanged, old file as it was") << "exchanged" << true;
    // The old file now under the copy's name has grown, so it is no longer as it was.
    QTest::newRow("exchanged, old file appended to since") << "exchanged, appended" << false;
    // The copy's bytes, now under song.mp3, were deleted after the exchange.
    QTest::newRow("exchanged, new file gone") << "exchanged, gone" << false;
}

// A copy of ours proves itself by the file it was made from, still beside it
// as it was; once that file went or changed, nothing shows the copy is not
// the user's, so it stays and is named.
void TestLeftovers::copyRemovedOnlyWhileItsFileIsAsItWas()
{
    QFETCH(QString, since);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("song.mp3"));
    // A 4096-byte song and a 1000-byte copy, so the two differ in size as well as in content.
    writeOrFail(song, QByteArray(4096, 's'));
    const QString copy = copyOf(song, QByteArray(1000, 'c'));
    QVERIFY(!copy.isEmpty());
    if (since == QLatin1String("changed")) {
        // Its tags grew.
        QFile file(song);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("edited"), qint64(6));
    } else if (since == QLatin1String("renamed")) {
        QVERIFY(QFile::rename(song, dir.filePath(QStringLiteral("other.mp3"))));
    } else if (since == QLatin1String("replaced")) {
        QVERIFY(QFile::rename(song, dir.filePath(QStringLiteral("old.mp3"))));
        writeOrFail(song, QByteArray(4096, 's'));
    } else if (since.startsWith(QLatin1String("exchanged"))) {
        // Swaps the two names in one step. song.mp3 now holds the 1000-byte copy, and the copy's
        // name holds the original 4096 bytes.
        if (renameat2(AT_FDCWD, QFile::encodeName(copy).constData(), AT_FDCWD,
                      QFile::encodeName(song).constData(), RENAME_EXCHANGE) != 0) {
            // File systems that refuse RENAME_EXCHANGE skip this row instead of failing it.
            QSKIP("no exchange of names on this file system");
        }
        if (since.endsWith(QLatin1String("appended"))) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("appended"), qint64(8));
        } else if (since.endsWith(QLatin1String("gone"))) {
            QVERIFY(QFile::remove(song));
        }
    }

    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    // In every row the copy's name is found as a leftover, whatever it now holds.
    QCOMPARE(source.leftovers(), QStringList{copy});
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
    QCOMPARE(int(done.size()), 1);
    // The outcome is Discarded when the copy is removed and LeftAlone otherwise; either way the
    // message names the copy.
    QCOMPARE(QFileInfo::exists(copy), !removed);
    QCOMPARE(int(done.front().outcome),
             int(removed ? WriteJournal::Outcome::Discarded : WriteJournal::Outcome::LeftAlone));
    QVERIFY2(done.front().message.contains(copy), qPrintable(done.front().message));
}

// A link in the music folder to a file elsewhere: the writer works beside
// the file itself, so the next run looks there too, whatever lists the file.
void TestLeftovers::leftoversBesideLinkTargetsFound()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
    QTemporaryDir dir;
    // The killed apply lies in library, outside the music folder.
    const KilledApply apply = makeKilledApply(dir.filePath(QStringLiteral("library")));
    QVERIFY(!apply.journal.isEmpty());
    const QString music = dir.filePath(QStringLiteral("music"));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/fav")));
    const QString linked = music + QStringLiteral("/fav/song.mp3");
    // This link to track two is the only path from music into library.
    QCOMPARE(symlink(QFile::encodeName(apply.patched).constData(), QFile::encodeName(linked).constData()), 0);
    const QStringList expected = names(QStringList{apply.copy, apply.journal});

    DirectoryFileSource source;
    source.setFolder(music);
    QVERIFY(source.load());
    // The walk reports the link under its own name. It also finds the copy of track one, though
    // that track is not linked.
    QCOMPARE(names(source.files()), QStringList{QStringLiteral("song.mp3")});
    QCOMPARE(names(source.leftovers()), expected);

    const QString list = dir.filePath(QStringLiteral("list.txt"));
    writeOrFail(list, QFile::encodeName(linked) + '\n');
    Core *core = Core::instance();
    // The same leftovers come through Core when a file list names the link.
    core->setMusicFolder(QString());
    core->setFileList(list);
    core->loadFiles();
    QCOMPARE(names(core->leftovers()), expected);

    // Recovery works beside the target, and track two is restored through it.
    for (const WriteJournal::Recovery &recovery : WriteJournal::recoverLeftovers(source.leftovers())) {
        QVERIFY2(recovery.outcome != WriteJournal::Outcome::Failed, qPrintable(recovery.message));
    }
    QFile patched(apply.patched);
    QVERIFY(patched.open(QIODevice::ReadOnly));
    QCOMPARE(patched.readAll(), apply.patchedBefore);
}

void TestLeftovers::unfinishedJournalRemovedOnlyWhenOurs_data()
{
    // content and mode make the file. removed and named say whether recovery deletes it or reports
    // it.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("named");
    // Our writer's first write into it puts the journal's start there.
    QTest::newRow("begun") << QByteArray("CRVJRNL2").append(40, '\0') << 0600 << true << false;
    // Anyone can make an empty file under that name: nothing shows it is ours.
    QTest::newRow("empty") << QByteArray() << 0600 << false << true;
    // An empty file readable by all is neither removed nor reported, so recovery returns no entry
    // for it.
    QTest::newRow("empty, readable by all") << QByteArray() << 0644 << false << false;
    // Content that is not a journal's start keeps the file in place and gets it named.
    QTest::newRow("the user's") << QByteArray("notes") << 0600 << false << true;
}

// A file named exactly as a journal still being written is: a plain scan
// removes it only when its content shows it is ours, and otherwise names it.
void TestLeftovers::unfinishedJournalRemovedOnlyWhenOurs()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, removed);
    QFETCH(bool, named);
    QTemporaryDir dir;
    writeOrFail(dir.filePath(QStringLiteral("song.mp3")), QByteArray(4096, 's'));
    // A suffix after the track's journal path gives the name of a journal still being written.
    const QString unfinished =
        WriteJournal::journalPath(dir.filePath(QStringLiteral("song.mp3"))) + QStringLiteral(".Qq11Ww");
    writeOrFail(unfinished, content);
    // chmod runs after the write so the mode is exactly the row's, whatever creation and the umask
    // gave.
    QCOMPARE(chmod(QFile::encodeName(unfinished).constData(), static_cast<mode_t>(mode)), 0);

    DirectoryFileSource source;
    source.setFolder(dir.path());
    QVERIFY(source.load());
    QCOMPARE(source.leftovers(), QStringList{unfinished});
    const std::vector<WriteJournal::Recovery> done = WriteJournal::recoverLeftovers(source.leftovers());
    QCOMPARE(QFileInfo::exists(unfinished), !removed);
    // One Recovery when the file is removed or named, and none in the empty, readable-by-all row.
    QCOMPARE(int(done.size()), removed || named ? 1 : 0);
    if (removed) {
        QCOMPARE(done.front().message, QStringLiteral("Removed the unfinished journal ") + unfinished);
    } else if (named) {
        QCOMPARE(int(done.front().outcome), int(WriteJournal::Outcome::LeftAlone));
        QVERIFY2(done.front().message.contains(unfinished), qPrintable(done.front().message));
        // A named file keeps every byte it had.
        QCOMPARE(fileBytes(unfinished), content);
    }
}

// Runs every slot, each data function before its test, without a GUI application object.
QTEST_GUILESS_MAIN(TestLeftovers)
#include "tst_leftovers.moc"
