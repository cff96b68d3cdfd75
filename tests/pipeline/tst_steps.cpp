/*
 * Checks how a file collection is split into steps of whole folders, and how such a job is saved,
 * resumed and ended across runs. A job lives in four settings keys plus a step list file at
 * stepListPath() holding the absolute path of every file in completed steps. splitIntoSteps reads
 * both, returns the current step's files and fills a StepsState; saveStep and finishStep then
 * advance or end the job. Most tests use synthetic paths under /steps that do not exist, while a
 * tree of 2500 real files under the test home is loaded through Core, once per step by child
 * processes. init clears the job before each test in the parent process.
 */
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// When set, this process is a child: its value is the music folder to load, and initTestCase and
// init do nothing, so the job saved by one child survives for the next.
const char *const kChildVariable = "CORVALEN_STEPS_CHILD";

// n files spread evenly over the given number of folders below /steps.
QList<QFileInfo> syntheticFiles(int n, int folders)
{
    QList<QFileInfo> files;
    // Each folder holds ceil(n / folders) files, so 2500 over 50 gives 50 per folder, named f000
    // to f049 with files from t0000; the last folder may be short.
    const int perFolder = (n + folders - 1) / folders;
    for (int i = 0; i < n; ++i) {
        files.append(QFileInfo(QStringLiteral("/steps/f%1/t%2.mp3")
                                   .arg(i / perFolder, 3, 10, QLatin1Char('0'))
                                   .arg(i % perFolder, 4, 10, QLatin1Char('0'))));
    }
    return files;
}

QString folderOf(const QFileInfo &file)
{
    // The parent folder's own name, used to check where a step starts and ends.
    return QFileInfo(file.absolutePath()).fileName();
}

// Stands in for a job saved by an earlier run: its source, the next step to run and the step
// count.
void saveJob(const QString &dir, int next, int total)
{
    QSettings settings;
    settings.setValue(QStringLiteral("stepsDir"), dir);
    settings.setValue(QStringLiteral("stepsNext"), next);
    settings.setValue(QStringLiteral("stepsTotal"), total);
    settings.setValue(QStringLiteral("stepsTotalFiles"), 1);
    // Written through so that a fresh QSettings, in this or a child process, reads it at once.
    settings.sync();
}

void writeStepList(const QList<QFileInfo> &files)
{
    // The list's folder may not exist yet in a fresh home.
    QDir().mkpath(QFileInfo(stepListPath()).absolutePath());
    QFile file(stepListPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&file);
    for (const QFileInfo &info : files) {
        // One absolute path per line, the same form the step list holds.
        out << info.absoluteFilePath() << '\n';
    }
}

QStringList stepListLines()
{
    QFile file(stepListPath());
    // A missing or unreadable list reads as no lines.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Skipping empty parts drops the empty piece after the final line feed.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool jobSaved()
{
    QSettings settings;
    // Synced first to pick up what splitIntoSteps or a child wrote through other QSettings
    // objects; any one of the four keys counts as a saved job.
    settings.sync();
    return settings.contains(QStringLiteral("stepsDir")) || settings.contains(QStringLiteral("stepsNext")) ||
           settings.contains(QStringLiteral("stepsTotal")) ||
           settings.contains(QStringLiteral("stepsTotalFiles"));
}

// The 2500 files of the three-step example: folders f01 to f50, 50 files each.
QString exampleTree()
{
    return TestEnvironment::home() + QStringLiteral("/example");
}

} // namespace

class TestSteps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void childStep();

    void notStepped();
    void stepCount_data();
    void stepCount();
    void exampleSplit();
    void stepEndsFarPastItsShare();
    void exampleInThreeProcesses();
    void oneFolderIsNotStepped();
    void otherSourceStartsNewJob();
    void resumeLastStep();
    void shrunkJobFinishes();
    void shrunkJobWithNothingLeft();
    void resumeMatchesLinkedPath();
    void resumeRemovesOneCopyPerLine();
    void uncleanPathsTakenAsAbsolute();
    void unreadableStepList();
    void saveStepKeepsEarlierSteps();
    void finishStepWithoutJob();
    void iTunesSource();
    void fileListsAreSourcesOfTheirOwn();
    void sourceName_data();
    void sourceName();
    void comparePaths();
};

void TestSteps::initTestCase()
{
    // A child shares the parent's home, where the tree already exists.
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        return;
    }
    // Folders f01 to f50 with files t01 to t50, one byte each; unlike the synthetic paths these
    // exist, so Core can load them.
    for (int folder = 1; folder <= 50; ++folder) {
        const QString dir = exampleTree() + QStringLiteral("/f%1").arg(folder, 2, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(dir));
        for (int track = 1; track <= 50; ++track) {
            QFile file(dir + QStringLiteral("/t%1.mp3").arg(track, 2, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }
}

void TestSteps::init()
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        return;
    }
    // Each test starts with no saved job and with /steps as the music folder, the source the
    // synthetic tests save their jobs under.
    resetSteps();
    Core::instance()->setMusicFolder(QStringLiteral("/steps"));
}

// Run by exampleInThreeProcesses in a child process sharing this home.
void TestSteps::childStep()
{
    const QString folder = qEnvironmentVariable(kChildVariable);
    if (folder.isEmpty()) {
        // Skipped in the normal run; exampleInThreeProcesses starts this binary naming only this
        // function.
        QSKIP("Only run as a child process");
    }
    Core *core = Core::instance();
    core->setMusicFolder(folder);
    core->loadFiles();
    const QList<QFileInfo> files = core->files();
    const StepsState state = core->stepsState();
    // Total files, step count, current step, files in this step and the first and last folder, on
    // one line the parent matches.
    const QString line = QStringLiteral("RESULT %1 %2 %3 %4 %5 %6\n")
                             .arg(state.totalFiles)
                             .arg(state.steps)
                             .arg(state.current)
                             .arg(files.size())
                             .arg(files.isEmpty() ? QString() : folderOf(files.first()))
                             .arg(files.isEmpty() ? QString() : folderOf(files.last()));
    std::fputs(line.toUtf8().constData(), stdout);
    // Flushed so the result line is on stdout before the process exits.
    std::fflush(stdout);
    // Marks this step done, so the next child resumes at the following step.
    finishStep();
}

void TestSteps::notStepped()
{
    // 1000 files are too few to step; reversing them shows the result keeps the given order
    // instead of sorting it.
    QList<QFileInfo> files = syntheticFiles(1000, 10);
    std::reverse(files.begin(), files.end());
    // Non-zero starting values show that every field gets overwritten.
    StepsState state{7, 7, 7};
    const QList<QFileInfo> result = splitIntoSteps(files, state);
    QCOMPARE(result, files);
    QCOMPARE(state.totalFiles, 1000);
    QCOMPARE(state.steps, 0);
    QCOMPARE(state.current, 0);
    QVERIFY(!jobSaved());
}

void TestSteps::stepCount_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("steps");
    // 1001 files already need 2 steps, 9001 need 10, and 12000 still get 10.
    QTest::newRow("1001") << 1001 << 2;
    QTest::newRow("2500") << 2500 << 3;
    QTest::newRow("9001") << 9001 << 10;
    QTest::newRow("12000") << 12000 << 10;
}

void TestSteps::stepCount()
{
    QFETCH(int, files);
    QFETCH(int, steps);
    StepsState state;
    // files / 10 folders keep each folder small, so a step can end close to its share.
    const QList<QFileInfo> result = splitIntoSteps(syntheticFiles(files, files / 10), state);
    QCOMPARE(state.totalFiles, files);
    QCOMPARE(state.steps, steps);
    QCOMPARE(state.current, 1);
    // A step ends on a folder boundary past its share, so it holds more than files / steps but
    // never all of them.
    QVERIFY(result.size() > files / steps);
    QVERIFY(result.size() < files);
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("stepsDir")).toString(), QStringLiteral("/steps"));
    // The job is saved with stepsNext 1, the step this run handles.
    QCOMPARE(settings.value(QStringLiteral("stepsNext")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("stepsTotal")).toInt(), steps);
    QCOMPARE(settings.value(QStringLiteral("stepsTotalFiles")).toInt(), files);
}

void TestSteps::exampleSplit()
{
    // Given in reverse, taken in path order; a step never splits a folder.
    QList<QFileInfo> files = syntheticFiles(2500, 50);
    std::reverse(files.begin(), files.end());
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(files, state);
    // The share is 2500 / 3, about 834; the step runs to the end of the folder holding that file,
    // 17 whole folders of 50, so 850 files from f000 to f016.
    QCOMPARE(step.size(), 850);
    QCOMPARE(folderOf(step.first()), QStringLiteral("f000"));
    QCOMPARE(folderOf(step.last()), QStringLiteral("f016"));
    QVERIFY(std::is_sorted(step.cbegin(), step.cend(), compareFilePaths));
}

void TestSteps::stepEndsFarPastItsShare()
{
    // A first folder of 2600 files in a collection of 3000 (a share of 1000): the step takes it
    // whole, in path order, though the files come in no order at all.
    QList<QFileInfo> files = syntheticFiles(3000, 1).mid(0, 2600);
    for (const QFileInfo &file : syntheticFiles(400, 1)) {
        files.append(QFileInfo(file.filePath().replace(QStringLiteral("/f000/"), QStringLiteral("/f001/"))));
    }
    // A fixed seed gives the same shuffled order on every run.
    std::shuffle(files.begin(), files.end(), std::mt19937(7));
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(files, state);
    // 3000 files give 3 steps and a share of 1000, yet the 2600 files of f000 cannot be split.
    QCOMPARE(state.steps, 3);
    QCOMPARE(step.size(), 2600);
    QCOMPARE(step.first().fileName(), QStringLiteral("t0000.mp3"));
    QCOMPARE(step.last().fileName(), QStringLiteral("t2599.mp3"));
    QCOMPARE(folderOf(step.last()), QStringLiteral("f000"));
    QVERIFY(std::is_sorted(step.cbegin(), step.cend(), compareFilePaths));
}

void TestSteps::exampleInThreeProcesses()
{
    const struct
    {
        int current;
        int count;
        const char *first;
        const char *last;
    } expected[] = {{1, 850, "f01", "f17"}, {2, 850, "f18", "f34"}, {3, 800, "f35", "f50"}};

    for (const auto &step : expected) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The children must see the same test home so they read and write the same settings and
        // step list.
        QVERIFY(environment.contains(QStringLiteral("CORVALEN_TEST_HOME")));
        environment.insert(QString::fromLatin1(kChildVariable), exampleTree());
        child.setProcessEnvironment(environment);
        // Running this test binary with a function name runs only childStep.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childStep")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), 0);
        // MultilineOption lets ^ and $ pick the RESULT line out of QtTest's own output.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^RESULT (.*)$"), QRegularExpression::MultilineOption)
                .match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        QCOMPARE(match.captured(1), QStringLiteral("2500 3 %1 %2 %3 %4")
                                        .arg(step.current)
                                        .arg(step.count)
                                        .arg(step.first, step.last));
        // Between steps the saved job points at the next step, and the list holds 850 paths for
        // each step done.
        if (step.current < 3) {
            QCOMPARE(savedStepsNext(), step.current + 1);
            QCOMPARE(savedStepsTotal(), 3);
            QCOMPARE(savedStepsDir(), exampleTree());
            QCOMPARE(stepListLines().size(), 850 * step.current);
        }
    }
    // The last step completed the job.
    QVERIFY(!jobSaved());
    QVERIFY(!QFile::exists(stepListPath()));
}

void TestSteps::oneFolderIsNotStepped()
{
    // A stale step list from an earlier job must be removed even when no job is started.
    writeStepList(syntheticFiles(10, 1));
    StepsState state;
    // 5000 files in one folder leave no folder boundary to end a step on, so the run takes all of
    // them unstepped.
    const QList<QFileInfo> files = syntheticFiles(5000, 1);
    QCOMPARE(splitIntoSteps(files, state).size(), 5000);
    QCOMPARE(state.totalFiles, 5000);
    QCOMPARE(state.steps, 0);
    QCOMPARE(state.current, 0);
    QVERIFY(!jobSaved());
    QVERIFY(!QFile::exists(stepListPath()));
}

void TestSteps::otherSourceStartsNewJob()
{
    // A job saved for another source is dropped: this run starts a new job at step 1 and removes
    // that job's list.
    saveJob(QStringLiteral("/elsewhere"), 3, 3);
    writeStepList(syntheticFiles(900, 50));
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(syntheticFiles(2500, 50), state);
    QCOMPARE(state.current, 1);
    QCOMPARE(step.size(), 850);
    QCOMPARE(savedStepsDir(), QStringLiteral("/steps"));
    QCOMPARE(savedStepsNext(), 1);
    QVERIFY(!QFile::exists(stepListPath()));
}

void TestSteps::resumeLastStep()
{
    const QList<QFileInfo> files = syntheticFiles(2500, 50);
    saveJob(QStringLiteral("/steps"), 3, 3);
    // Steps 1 and 2 covered f000 to f033, 1700 files; the last step returns the 800 that remain.
    writeStepList(files.mid(0, 1700));
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(files, state);
    QCOMPARE(state.totalFiles, 2500);
    QCOMPARE(state.steps, 3);
    QCOMPARE(state.current, 3);
    QCOMPARE(step, files.mid(1700));
}

void TestSteps::shrunkJobFinishes()
{
    // A job of five steps whose collection now needs three: the saved next step
    // lies beyond the end, so this run is the last one and finishing it ends the job.
    Core *core = Core::instance();
    core->setMusicFolder(exampleTree());
    saveJob(exampleTree(), 5, 5);
    // This first load only supplies the files in Core's order so the first 1000 can be written as
    // done; resetSteps then clears whatever the load left saved.
    core->loadFiles();
    QList<QFileInfo> all = core->files();
    QCOMPARE(all.size(), 2500);
    resetSteps();
    saveJob(exampleTree(), 5, 5);
    writeStepList(all.mid(0, 1000));

    // 2500 files now need 3 steps; stepsNext 5 lies past them, so this run is step 3 and gets the
    // 1500 files not listed.
    core->loadFiles();
    const StepsState state = core->stepsState();
    QCOMPARE(state.steps, 3);
    QCOMPARE(state.current, 3);
    QCOMPARE(core->files().size(), 1500);
    finishStep();
    QVERIFY(!jobSaved());
    QVERIFY(!QFile::exists(stepListPath()));
}

void TestSteps::shrunkJobWithNothingLeft()
{
    const QList<QFileInfo> files = syntheticFiles(2500, 50);
    // Every file is already listed: nothing is left, the state reads as not stepped and the job is
    // cleared.
    saveJob(QStringLiteral("/steps"), 4, 4);
    writeStepList(files);
    StepsState state;
    QVERIFY(splitIntoSteps(files, state).isEmpty());
    QCOMPARE(state.steps, 0);
    QCOMPARE(state.current, 0);
    QVERIFY(!jobSaved());
}

void TestSteps::resumeMatchesLinkedPath()
{
    // The step list names the files through a link to the music folder.
    const QString link = TestEnvironment::home() + QStringLiteral("/example-link");
    // A link left by an earlier run would stop QFile::link from creating it again.
    QFile::remove(link);
    QVERIFY(QFile::link(exampleTree(), link));
    Core *core = Core::instance();
    core->setMusicFolder(exampleTree());
    // No job is saved yet, so this load starts one and returns step 1, folders f01 to f17.
    core->loadFiles();
    const QList<QFileInfo> all = core->files();
    QCOMPARE(all.size(), 850);

    QList<QFileInfo> listed;
    // Those same 850 files, named through the link; resuming at step 2 must count them as done and
    // start at f18.
    for (int folder = 1; folder <= 17; ++folder) {
        for (int track = 1; track <= 50; ++track) {
            listed.append(QFileInfo(link + QStringLiteral("/f%1/t%2.mp3")
                                               .arg(folder, 2, 10, QLatin1Char('0'))
                                               .arg(track, 2, 10, QLatin1Char('0'))));
        }
    }
    writeStepList(listed);
    saveJob(exampleTree(), 2, 3);
    core->loadFiles();
    const QList<QFileInfo> step = core->files();
    QCOMPARE(step.size(), 850);
    QCOMPARE(folderOf(step.first()), QStringLiteral("f18"));
    QFile::remove(link);
}

void TestSteps::resumeRemovesOneCopyPerLine()
{
    // A file list can name one file twice; each completed line accounts for one of them.
    QList<QFileInfo> files = syntheticFiles(2500, 50);
    files.append(files.first());
    saveJob(QStringLiteral("/steps"), 3, 3);
    // The last of 3 steps with one line done: 2501 files less one gives 2500, with one copy of the
    // doubled file still there.
    writeStepList({files.first()});
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(files, state);
    QCOMPARE(step.size(), 2500);
    // By path: QFileInfo's own equality takes any two missing files for the same.
    const QString first = files.first().absoluteFilePath();
    QCOMPARE(std::count_if(step.cbegin(), step.cend(),
                           [&first](const QFileInfo &file) { return file.absoluteFilePath() == first; }),
             1);
}

void TestSteps::uncleanPathsTakenAsAbsolute()
{
    // A file list may name files through "..", "." or doubled separators; the
    // step list holds their absolute paths, and resuming must still find them.
    QList<QFileInfo> files = syntheticFiles(2500, 50);
    const QList<QFileInfo> completed = files.mid(0, 1700);
    // Two of the completed files named with "..", "." and a doubled slash, while the step list
    // holds their clean forms.
    files[0] = QFileInfo(QStringLiteral("/steps/f001/../f000/t0000.mp3"));
    files[1] = QFileInfo(QStringLiteral("/steps//f000/./t0001.mp3"));
    std::reverse(files.begin(), files.end());
    saveJob(QStringLiteral("/steps"), 3, 3);
    writeStepList(completed);
    StepsState state;
    const QList<QFileInfo> step = splitIntoSteps(files, state);
    // 2500 files minus 1700 done leaves 800, beginning with the clean path of file 1700.
    QCOMPARE(step.size(), 800);
    QCOMPARE(step.first().absoluteFilePath(), syntheticFiles(2500, 50).at(1700).absoluteFilePath());

    // In a new job they sort and group by their absolute paths.
    resetSteps();
    // Sorted by their absolute paths, the two unclean files come first and keep the path they were
    // given.
    const QList<QFileInfo> first = splitIntoSteps(files, state);
    QCOMPARE(first.size(), 850);
    QCOMPARE(first.at(0).filePath(), QStringLiteral("/steps/f001/../f000/t0000.mp3"));
    QCOMPARE(first.at(1).filePath(), QStringLiteral("/steps//f000/./t0001.mp3"));
}

void TestSteps::unreadableStepList()
{
    // A folder where the list should be: it can be neither read nor replaced.
    QDir().mkpath(stepListPath());
    const QList<QFileInfo> files = syntheticFiles(2500, 50);
    saveJob(QStringLiteral("/steps"), 3, 3);
    StepsState state;
    // The list cannot be read: a warning is expected and every one of the 2500 files is returned.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    QCOMPARE(splitIntoSteps(files, state).size(), 2500);

    const StepsState second{2500, 3, 2};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error opening file for writing")));
    // Saving the step fails with a warning, and stepsNext stays at 3 instead of moving on.
    second.saveStep(files.mid(0, 10));
    QCOMPARE(savedStepsNext(), 3);
    // Removed so later tests can write the list again.
    QDir(stepListPath()).removeRecursively();
}

void TestSteps::saveStepKeepsEarlierSteps()
{
    const QList<QFileInfo> files = syntheticFiles(30, 3);
    QDir().mkpath(QFileInfo(stepListPath()).absolutePath());
    {
        // An earlier list whose last line lacks its line feed.
        QFile file(stepListPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("/earlier/a.mp3\n/earlier/b.mp3");
    }
    const StepsState state{2500, 3, 1};
    // The new paths follow the earlier ones, each on a line of its own, and stepsNext becomes
    // current + 1.
    state.saveStep(files.mid(0, 10));
    QStringList expected{QStringLiteral("/earlier/a.mp3"), QStringLiteral("/earlier/b.mp3")};
    for (const QFileInfo &file : files.mid(0, 10)) {
        expected.append(file.absoluteFilePath());
    }
    QCOMPARE(stepListLines(), expected);
    QCOMPARE(savedStepsNext(), 2);

    const StepsState next{2500, 3, 2};
    next.saveStep(files.mid(10, 10));
    // 12 + 10 lines: each saved step adds its files to the list.
    QCOMPARE(stepListLines().size(), 22);
    QCOMPARE(savedStepsNext(), 3);
    // Nothing is left beside the list by the replacing write.
    QCOMPARE(QDir(QFileInfo(stepListPath()).absolutePath()).entryList(QDir::Files),
             QStringList{QStringLiteral("steplist.txt")});
}

void TestSteps::finishStepWithoutJob()
{
    // A job saved for another folder, then a run of one folder, too small to step.
    saveJob(QStringLiteral("/elsewhere"), 2, 4);
    Core *core = Core::instance();
    core->setMusicFolder(exampleTree() + QStringLiteral("/f01"));
    core->loadFiles();
    QCOMPARE(core->files().size(), 50);
    QCOMPARE(core->stepsState().steps, 0);
    // finishStep after an unstepped run leaves the other job as it was and creates no step list.
    finishStep();
    QCOMPARE(savedStepsDir(), QStringLiteral("/elsewhere"));
    QCOMPARE(savedStepsNext(), 2);
    QVERIFY(!QFile::exists(stepListPath()));
}

void TestSteps::iTunesSource()
{
    // The library source is saved under the marker "<iTunes>" and shown by name; the flag is
    // turned off again so later tests use the music folder.
    Core::instance()->setITunes(true);
    StepsState state;
    splitIntoSteps(syntheticFiles(2500, 50), state);
    QCOMPARE(savedStepsDir(), QStringLiteral("<iTunes>"));
    QCOMPARE(stepsSourceName(), QStringLiteral("iTunes Library"));
    Core::instance()->setITunes(false);
}

void TestSteps::fileListsAreSourcesOfTheirOwn()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString first = home + QStringLiteral("/lists/first.txt");
    const QString second = home + QStringLiteral("/lists/second.txt");
    const QList<QFileInfo> files = syntheticFiles(2500, 50);
    Core::instance()->setFileList(first);
    StepsState state;
    QCOMPARE(splitIntoSteps(files, state).size(), 850);
    // A file list is saved under its own path and shown relative to home.
    QCOMPARE(savedStepsDir(), first);
    QCOMPARE(stepsSourceName(), QStringLiteral("lists/first.txt"));
    // Step 1 of the first list is done.
    saveJob(first, 2, 3);
    writeStepList(files.mid(0, 850));

    // Another list starts a job of its own instead of taking over step 2.
    Core::instance()->setFileList(second);
    QCOMPARE(splitIntoSteps(files, state).size(), 850);
    QCOMPARE(state.current, 1);
    QCOMPARE(savedStepsDir(), second);
    QVERIFY(!QFile::exists(stepListPath()));

    // The same list resumes its own job.
    saveJob(second, 2, 3);
    writeStepList(files.mid(0, 850));
    QCOMPARE(splitIntoSteps(files, state), files.mid(850, 850));
    QCOMPARE(state.current, 2);
    // Back to no file list, so later tests use the music folder.
    Core::instance()->setFileList(QString());
}

void TestSteps::sourceName_data()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown");
    // Below home the shown name is the rest of the path after home's separator; home itself, home
    // with a bare slash and paths elsewhere are shown whole, and an empty source shows empty.
    QTest::newRow("below home") << home + QStringLiteral("/Music") << QStringLiteral("Music");
    QTest::newRow("longer home name") << home + QStringLiteral("v/Music") << QStringLiteral("/Music");
    QTest::newRow("home itself") << home << home;
    QTest::newRow("home and slash") << home + QStringLiteral("/") << home + QStringLiteral("/");
    QTest::newRow("elsewhere") << QStringLiteral("/srv/music") << QStringLiteral("/srv/music");
    QTest::newRow("file list") << QString() << QString();
    QTest::newRow("iTunes") << QStringLiteral("<iTunes>") << QStringLiteral("iTunes Library");
}

void TestSteps::sourceName()
{
    QFETCH(QString, saved);
    QFETCH(QString, shown);
    saveJob(saved, 2, 3);
    QCOMPARE(stepsSourceName(), shown);
}

void TestSteps::comparePaths()
{
    // Case-sensitive character order: "B" sorts before "a", and "a.mp3" before the folder "a/"
    // because '.' comes before '/'; equal paths are not less.
    QVERIFY(compareFilePaths(QFileInfo(QStringLiteral("/m/B.mp3")), QFileInfo(QStringLiteral("/m/a.mp3"))));
    QVERIFY(!compareFilePaths(QFileInfo(QStringLiteral("/m/a.mp3")), QFileInfo(QStringLiteral("/m/a.mp3"))));
    QVERIFY(compareFilePaths(QFileInfo(QStringLiteral("/m/a.mp3")), QFileInfo(QStringLiteral("/m/a/b.mp3"))));
}

QTEST_GUILESS_MAIN(TestSteps)
#include "tst_steps.moc"
