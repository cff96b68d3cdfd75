// The results page over a run of 20,000 tracks in 2,000 albums with covers:
// opening it up to the first painted sub-page, 20,000 status changes in a row
// (an apply: the tracks change status on another thread, the page and the
// sidebar follow on the GUI thread), and the log page with 100,000 entries,
// opened and scrolled through in page steps at 1920x1080.
//
// Usage: bench_results   (runs on the offscreen platform unless one is set;
// in a temporary home of its own, where it writes the album covers)

#include "kit/style.h"
#include "model/log.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "review/coalescedcall.h"
#include "review/resultsview.h"
#include "review/sidebar.h"
#include "syntheticrun.h"
#include "threadcpu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QListView>
#include <QMainWindow>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kAlbums = 2000;
constexpr int kTracksPerAlbum = 10;
constexpr int kLogEntries = 100000;

void line(const char *what, double value, const char *unit, double floor)
{
    std::printf("%-62s %9.1f %s   (floor %.0f %s)%s\n", what, value, unit, floor, unit,
                value <= floor ? "" : "  OVER");
}

void choose(ResultsView *view, SidebarItemId id)
{
    QListView *list = view->sidebar()->listView();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data(SidebarRole::kItemId).toInt() == static_cast<int>(id)) {
            list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            list->setCurrentIndex(index);
            view->sidebar()->itemClicked(index);
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    setupApplicationStyle(&app);

    SyntheticRun::Shape shape;
    shape.albums = kAlbums;
    shape.tracksPerAlbum = kTracksPerAlbum;
    shape.statuses = {static_cast<int>(TrackStatus::ReadyToFix), static_cast<int>(TrackStatus::AlreadyFixed),
                      static_cast<int>(TrackStatus::CannotFix), static_cast<int>(TrackStatus::Duplicate)};
    shape.mixedEvery = 10;
    shape.incompleteEvery = 7;
    shape.coverCacheRoot = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    shape.logEntries = kLogEntries;
    QElapsedTimer timer;
    timer.start();
    SyntheticRun::build(shape);
    std::printf("run of %d tracks in %d albums with %d log entries made in %.0f ms\n",
                Core::instance()->countWithStatus(0), kAlbums, kLogEntries, double(timer.elapsed()));

    if (Core::instance()->countWithStatus(0) != kAlbums * kTracksPerAlbum) {
        std::printf("FAILED: the run holds %d tracks, not %d\n", Core::instance()->countWithStatus(0),
                    kAlbums * kTracksPerAlbum);
        return 1;
    }

    // Opening: the page, its sidebar's counts and the first sub-page, painted.
    QMainWindow window;
    window.resize(1920, 1080);
    window.show();
    QCoreApplication::processEvents();
    timer.restart();
    auto *view = new ResultsView;
    window.addToolBar(view->toolBar());
    window.setCentralWidget(view);
    view->appear();
    window.repaint();
    const double openMs = timer.nsecsElapsed() / 1e6;
    line("open the results page, first sub-page painted (album grid)", openMs, "ms", 500);

    timer.restart();
    view->tracksAction()->trigger();
    window.repaint();
    line("Tracks view of the Ready to Fix list, built and painted", timer.nsecsElapsed() / 1e6, "ms", 500);
    view->albumsAction()->trigger();
    QCoreApplication::processEvents();

    // An apply: every track changes status on another thread, as the Fixer does.
    const QList<Track *> tracks = Core::instance()->tracks();
    const int changes = tracks.size();
    auto *recount = view->sidebar()->findChild<CoalescedCall *>(QStringLiteral("recount"));
    auto *buttonUpdate = view->findChild<CoalescedCall *>(QStringLiteral("applyButtonUpdate"));
    const int recountsBefore = recount->runs();
    const int updatesBefore = buttonUpdate->runs();
    const double cpuBefore = threadCpuMs();
    timer.restart();
    std::thread fixer([&tracks] {
        for (Track *track : tracks) {
            track->setStatus(TrackStatus::Fixed);
        }
    });
    const int fixed = static_cast<int>(TrackStatus::Fixed);
    while (Core::instance()->countWithStatus(fixed) < changes) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    fixer.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const double applyCpu = threadCpuMs() - cpuBefore;
    char what[128];
    std::snprintf(what, sizeof what, "%d status changes, GUI-thread time in all", changes);
    line(what, applyCpu, "ms", 1000);
    std::printf("  (wall %.0f ms; sidebar recounts %d, Apply button updates %d)\n",
                timer.nsecsElapsed() / 1e6, recount->runs() - recountsBefore,
                buttonUpdate->runs() - updatesBefore);

    // The log page, once the grid's cover read-ahead has had its time.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    timer.restart();
    choose(view, SidebarItemId::Logs);
    window.repaint();
    line("log page of 100,000 entries opened and painted", timer.nsecsElapsed() / 1e6, "ms", 300);

    auto *log = qobject_cast<QAbstractItemView *>(view->currentPage());
    // A page that is not the log, or a log without its entries, paints nothing worth timing.
    if (!log || !log->model() || log->model()->rowCount() < kLogEntries) {
        std::printf("FAILED: the log page shows %d of %d entries\n",
                    log && log->model() ? log->model()->rowCount() : 0, kLogEntries);
        return 1;
    }
    QScrollBar *bar = log->verticalScrollBar();
    std::vector<double> paints;
    std::vector<double> paintCpu;
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        QElapsedTimer paint;
        const double cpu = threadCpuMs();
        paint.start();
        log->viewport()->repaint();
        paints.push_back(paint.nsecsElapsed() / 1e6);
        paintCpu.push_back(threadCpuMs() - cpu);
        if (value >= bar->maximum()) {
            break;
        }
    }
    // Page steps that did not move through the whole log time the same rows over and over.
    const int rowsPerPage = std::max(1, log->viewport()->height() / std::max(1, log->sizeHintForRow(0)));
    if (static_cast<int>(paints.size()) < kLogEntries / rowsPerPage / 2) {
        std::printf("FAILED: %zu page steps through %d entries\n", paints.size(), kLogEntries);
        return 1;
    }
    const double firstPaint = paints.front();
    std::sort(paints.begin(), paints.end());
    std::sort(paintCpu.begin(), paintCpu.end());
    double sum = 0;
    for (double p : paints) {
        sum += p;
    }
    std::snprintf(what, sizeof what, "log page viewport paint, worst of %zu page steps", paints.size());
    line(what, paints.back(), "ms", 16);
    std::printf("  (mean %.2f ms, median %.2f ms, 99th percentile %.2f ms, first %.2f ms)\n",
                sum / paints.size(), paints[paints.size() / 2], paints[paints.size() * 99 / 100], firstPaint);
    // Wall time counts whatever else the machine runs meanwhile; the thread's own time does not.
    line("log page viewport paint, worst GUI-thread time", paintCpu.back(), "ms", 16);

    window.removeToolBar(view->toolBar());
    return 0;
}
