// Times collecting and splitting a large music folder against find(1) over the
// same tree, and resuming a job whose step list holds 90,000 completed files.
//
// Usage: bench_collect [folder]  (the tree is built there, or in a temporary folder)

#include "pipeline/core.h"
#include "pipeline/directoryfilesource.h"
#include "pipeline/filelistfilesource.h"
#include "pipeline/stepsstate.h"

#include "privatehome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// The tree holds 250 × 20 × 20 = 100,000 files in 5,000 album folders; the resume case below marks
// 90,000 of them done, which leaves 10,000.
constexpr int kArtists = 250;
constexpr int kAlbumsPerArtist = 20;
constexpr int kFilesPerAlbum = 20;
constexpr int kRuns = 5;

// Runs the work the given number of times and returns the shortest wall time in milliseconds, so a
// run slowed by other load on the machine does not set the figure; with zero runs it returns
// 1e300.
double bestOf(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

bool buildTree(const QString &root)
{
    for (int artist = 1; artist <= kArtists; ++artist) {
        for (int album = 1; album <= kAlbumsPerArtist; ++album) {
            // Artist numbers are padded to three digits and album and track numbers to two, so a
            // path such as Artist 007/Album 03/05 Track.mp3 sorts by name in the same order as by
            // number.
            const QString folder = QStringLiteral("%1/Artist %2/Album %3")
                                       .arg(root)
                                       .arg(artist, 3, 10, QLatin1Char('0'))
                                       .arg(album, 2, 10, QLatin1Char('0'));
            if (!QDir().mkpath(folder)) {
                return false;
            }
            for (int track = 1; track <= kFilesPerAlbum; ++track) {
                const QString path =
                    folder + QStringLiteral("/%1 Track.mp3").arg(track, 2, 10, QLatin1Char('0'));
                // A tree left by an earlier run with a given folder is used as it is.
                if (QFileInfo(path).size() == 15) {
                    continue;
                }
                // WriteOnly truncates, so a file of another size, or a missing one (size 0), ends
                // up holding the 15 bytes that the size check above looks for.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write("ID3 small file\n") <= 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

void findToNull(const QString &root)
{
    QProcess find;
    // The output goes to the null device, so this variant times find's walk without the pipe read
    // that findCount adds.
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    find.waitForFinished(-1);
}

int findCount(const QString &root)
{
    QProcess find;
    // Each line of find's output names one regular file, so counting newlines counts files; a find
    // that does not finish gives -1.
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    if (!find.waitForFinished(-1)) {
        return -1;
    }
    return find.readAllStandardOutput().count('\n');
}

} // namespace

int main(int argc, char **argv)
{
    // The bench writes settings and a step list: keep them away from the user's own.
    QTemporaryDir home;
    if (!usePrivateHome(home)) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brennick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));

    // The tree lies under Music in the given folder, or else in the private home.
    const QString root = (argc > 1 ? QFile::decodeName(argv[1]) : home.path()) + QStringLiteral("/Music");
    const int expected = kArtists * kAlbumsPerArtist * kFilesPerAlbum;
    QElapsedTimer buildTimer;
    buildTimer.start();
    if (!buildTree(root)) {
        std::fprintf(stderr, "Cannot build the tree under %s\n", qPrintable(root));
        return 1;
    }
    std::printf("tree: %d files in %d folders under %s (built in %.0f ms)\n", expected,
                kArtists * kAlbumsPerArtist, qPrintable(root), double(buildTimer.elapsed()));

    // Warm the directory cache so that both sides read from memory.
    const int found = findCount(root);
    // This count also checks the build: a partial tree stops the bench before anything is timed.
    if (found != expected) {
        std::printf("FAILED: find saw %d files, expected %d\n", found, expected);
        return 1;
    }

    // findCount reads all of find's output through a pipe; this time is the floor that the walk
    // and loadFiles are divided by below.
    const double findMs = bestOf(kRuns, [&] { findCount(root); });
    const double findNullMs = bestOf(kRuns, [&] { findToNull(root); });

    Core *core = Core::instance();
    int walked = 0;
    // walked is overwritten on every run, so the check after the timings uses the last run's
    // count.
    const double walkMs = bestOf(kRuns, [&] {
        DirectoryFileSource source;
        source.setFolder(root);
        source.load();
        walked = source.files().size();
    });

    StepsState state;
    int stepSize = 0;
    const double coreMs = bestOf(kRuns, [&] {
        // Steps are reset before each run so that every load starts a new job instead of resuming
        // the steps left by the run before.
        resetSteps();
        core->setMusicFolder(root);
        core->loadFiles();
        // From the last run: the current step, the number of steps and the files in the current
        // step.
        state = core->stepsState();
        stepSize = core->files().size();
    });

    DirectoryFileSource walkedSource;
    walkedSource.setFolder(root);
    walkedSource.load();
    const QList<QFileInfo> unsorted = walkedSource.files();
    // The same unsorted list is split on every run, so this times splitIntoSteps alone, without
    // the walk.
    const double splitNewMs = bestOf(kRuns, [&] {
        resetSteps();
        StepsState splitState;
        splitIntoSteps(unsorted, splitState);
    });

    // A walk or a split that missed files is not timed: its figures would mean nothing.
    if (walked != expected || stepSize <= 0 || state.steps <= 0) {
        std::printf("FAILED: the walk gave %d of %d files; the split gave %d steps, the first of %d files\n",
                    walked, expected, state.steps, stepSize);
        return 1;
    }
    std::printf("\ncollecting (best of %d runs)\n", kRuns);
    std::printf("  find -type f, read (floor) %8.1f ms  %d files\n", findMs, found);
    std::printf("  find -type f > /dev/null   %8.1f ms\n", findNullMs);
    std::printf("  folder walk only           %8.1f ms  %d files  (%.2f x find)\n", walkMs, walked,
                walkMs / findMs);
    std::printf("  splitIntoSteps, new job    %8.1f ms\n", splitNewMs);
    // The aim is Core's walk and split within 2.5 times the pipe-read find.
    std::printf("  Core::loadFiles (walk+split)%7.1f ms  step %d of %d: %d files  (%.2f x find, aim <= 2.5;"
                " %.2f x find > /dev/null)\n",
                coreMs, state.current, state.steps, stepSize, coreMs / findMs, coreMs / findNullMs);

    // The leftover search on a line of its own. A walk meets our hidden files
    // on its way (its cost is in the walk above); a file list has no walk, so
    // Core looks into the folder of every listed file.
    const QString listPath = home.filePath(QStringLiteral("files.txt"));
    {
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly)) {
            std::printf("FAILED: cannot write the file list\n");
            return 1;
        }
        QTextStream out(&list);
        // Absolute paths in walk order, one per line: the list names exactly the files the folder
        // walk found.
        for (const QFileInfo &file : unsorted) {
            out << file.absoluteFilePath() << '\n';
        }
    }
    int listed = 0;
    const double listReadMs = bestOf(kRuns, [&] {
        resetSteps();
        FileListFileSource listSource;
        listSource.setPath(listPath);
        listSource.load();
        StepsState listState;
        // listReadMs covers the list's read and split; subtracting it from Core's load of the same
        // list below leaves the leftover search.
        listed = splitIntoSteps(listSource.files(), listState).size();
    });
    int listedByCore = 0;
    core->setFileList(listPath);
    const double listCoreMs = bestOf(kRuns, [&] {
        resetSteps();
        core->loadFiles();
        listedByCore = core->files().size();
    });
    // Clearing the file list and setting the folder again puts Core back to walking the folder,
    // which the resume case below loads from.
    core->setFileList(QString());
    core->setMusicFolder(root);
    // Core's count from the list must equal the bare read-and-split count, or the subtraction
    // above compares different work.
    if (listed <= 0 || listedByCore != listed) {
        std::printf("FAILED: the file list gave %d files, Core %d\n", listed, listedByCore);
        return 1;
    }
    std::printf(
        "  leftover search, file list %7.1f ms  (Core::loadFiles from a list %.1f ms less its read and "
        "split %.1f ms)\n",
        listCoreMs - listReadMs, listCoreMs, listReadMs);

    // A job at its last step: the first nine tenths of the sorted collection are done.
    DirectoryFileSource source;
    source.setFolder(root);
    source.load();
    QList<QFileInfo> all = source.files();
    // Once sorted with compareFilePaths, the first 90,000 entries are the files a job would have
    // finished in its first nine of ten steps.
    std::sort(all.begin(), all.end(), compareFilePaths);
    const int completed = 90000;
    // Writes the first 90,000 sorted paths as the step list and records the folder, step 10 of 10
    // and the total of 100,000 files in the settings, which describes a job at its last step.
    const auto saveJob = [&] {
        resetSteps();
        // The step list's folder may not exist yet in a fresh private home.
        QDir().mkpath(QFileInfo(stepListPath()).absolutePath());
        QFile list(stepListPath());
        if (!list.open(QIODevice::WriteOnly)) {
            return false;
        }
        QTextStream out(&list);
        for (int i = 0; i < completed; ++i) {
            out << all.at(i).absoluteFilePath() << '\n';
        }
        QSettings settings;
        settings.setValue(QString::fromLatin1(StepsKeys::kDir), core->musicFolder());
        settings.setValue(QString::fromLatin1(StepsKeys::kNext), 10);
        settings.setValue(QString::fromLatin1(StepsKeys::kTotal), 10);
        settings.setValue(QString::fromLatin1(StepsKeys::kTotalFiles), expected);
        // sync writes the values to the settings store now, before the loads below read them.
        settings.sync();
        return true;
    };
    if (!saveJob()) {
        std::fprintf(stderr, "Cannot write the step list\n");
        return 1;
    }

    int resumed = 0;
    // Unlike the earlier runs these do not call resetSteps, so each finds the job just saved; the
    // check below expects 100,000 − 90,000 = 10,000 files left.
    const double splitMs = bestOf(kRuns, [&] {
        StepsState resumeState;
        resumed = splitIntoSteps(all, resumeState).size();
    });
    int resumedByCore = 0;
    const double resumeMs = bestOf(kRuns, [&] {
        core->loadFiles();
        resumedByCore = core->files().size();
    });

    if (resumed != expected - completed || resumedByCore != resumed) {
        std::printf("FAILED: resuming left %d files (Core: %d), expected %d\n", resumed, resumedByCore,
                    expected - completed);
        // The saved job is cleared on failure as on success, so no half-done step list is left in
        // the settings.
        resetSteps();
        return 1;
    }
    std::printf("\nresuming with a %d-line step list (best of %d runs)\n", completed, kRuns);
    std::printf("  splitIntoSteps             %8.1f ms  %d files left  (limit 1000 ms)\n", splitMs, resumed);
    std::printf("  Core::loadFiles (walk+resume)%6.1f ms  %d files left\n", resumeMs, resumedByCore);

    resetSteps();
    return 0;
}
