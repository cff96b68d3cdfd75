// The pages of a run and the update dialog, each in a window as the main window shows it.

#include "shots.h"

#include "app/mainwindow.h"
#include "app/aboutview.h"
#include "app/fixview.h"
#include "app/preferencesview.h"
#include "app/startview.h"
#include "app/updatedialog.h"
#include "app/workerview.h"
#include "kit/messagebar.h"
#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/appconstants.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"
#include "run/runoutcomes.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

namespace {

// The shots read and write settings (a saved job, the options); never the user's own.
void useScratchSettings()
{
    // Created on the first call and kept for the life of the process; the folder is removed at
    // exit.
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        // Both native and INI user settings are redirected, so whichever format a QSettings uses
        // lands in the scratch folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
    }
    // Cleared on every call, so each shot starts from empty settings, whatever the shot before it
    // stored.
    QSettings().clear();
}

// Places the page as the main window does: the page becomes central and its tool bar, when it has
// one, becomes the window's fixed tool bar. The window is 640 by 520 unless a size is given.
QMainWindow *hostWindow(ViewWidget *page, const QSize &size = QSize(640, 520))
{
    auto *window = new QMainWindow;
    window->setCentralWidget(page);
    if (QToolBar *bar = page->toolBar()) {
        bar->setMovable(false);
        bar->setFloatable(false);
        window->addToolBar(bar);
        bar->show();
    }
    window->resize(size);
    return window;
}

// The pie as a run leaves it, drawn without its animation.
void fillPie(QWidget *page)
{
    // The four counts sum to 790.
    const QList<QPair<TrackStatus, int>> counts = {{TrackStatus::AlreadyFixed, 420},
                                                   {TrackStatus::ReadyToFix, 260},
                                                   {TrackStatus::CannotFix, 70},
                                                   {TrackStatus::Duplicate, 40}};
    // The page must contain a PieChart; the first one found is filled.
    PieChart *pie = page->findChild<PieChart *>();
    pie->total = 0;
    for (const auto &[status, count] : counts) {
        for (PieSlice *slice : pie->slices) {
            // Slices are matched by label, the one trackStatusInfo gives for each status.
            if (slice->name == trackStatusInfo(status)->label) {
                slice->value = count;
            }
        }
        // The total grows for every count, whether or not a slice matched it.
        pie->total += count;
    }
}

QWidget *startPage()
{
    useScratchSettings();
    auto *page = new StartView;
    QMainWindow *window = hostWindow(page, QSize(800, 560));
    // appear runs once the page sits in its window.
    page->appear();
    return window;
}

// With a system music folder beside the home folder, as most desktops have.
QWidget *startPageWithMusicFolder()
{
    useScratchSettings();
    // Static, so the config folder outlives the call; the file in it is rewritten on each call.
    static QTemporaryDir config;
    const QString music = config.path() + QStringLiteral("/Music");
    QDir().mkpath(music);
    QFile dirs(config.path() + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The freedesktop user-dirs file, naming the Music folder made above as the music folder.
        dirs.write("XDG_MUSIC_DIR=\"" + QFile::encodeName(music) + "\"\n");
        dirs.close();
    }
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // The variable is set only while the StartView is built, then put back, so later shots see the
    // earlier value.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    auto *page = new StartView;
    qputenv("XDG_CONFIG_HOME", previous);
    QMainWindow *window = hostWindow(page, QSize(900, 560));
    page->appear();
    return window;
}

QWidget *startPageWithJob()
{
    useScratchSettings();
    QSettings settings;
    // A saved job of 4 steps whose next step is 3, over 3600 files, in a folder below the home
    // folder.
    settings.setValue(QLatin1String(StepsKeys::kTotal), 4);
    settings.setValue(QLatin1String(StepsKeys::kNext), 3);
    settings.setValue(QLatin1String(StepsKeys::kTotalFiles), 3600);
    settings.setValue(QLatin1String(StepsKeys::kDir),
                      QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                          QStringLiteral("/Music/<Unsorted>"));
    auto *page = new StartView;
    QMainWindow *window = hostWindow(page, QSize(800, 640));
    page->appear();
    return window;
}

QWidget *processingPage()
{
    auto *page = new WorkerView;
    QMainWindow *window = hostWindow(page);
    MessageBar *bar = page->findChild<MessageBar *>();
    // The page shows step 2 of 4, progress 42, an eta of 300 and the pie filled by fillPie.
    bar->setMessage(WorkerView::tr("Step %1 of %2").arg(2).arg(4));
    bar->show();
    page->setMessage(QStringLiteral("Working"));
    page->setProgress(42);
    page->setEta(300);
    fillPie(page);
    return window;
}

// Paused: the control offers to resume.
QWidget *processingPagePaused()
{
    QWidget *window = processingPage();
    // Every checkable action in the window is checked, not only one chosen by name.
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->isCheckable()) {
            action->setChecked(true);
        }
    }
    return window;
}

// One apply that fixed one song and removed one duplicate: singular forms.
QWidget *applyingPageOne()
{
    useScratchSettings();
    Core *core = Core::instance();
    // Core is emptied first, so only the tracks added here count.
    core->clear();
    // One track each for fixed, removed and already fixed; the already fixed one belongs to
    // neither apply count.
    for (TrackStatus status : {TrackStatus::Fixed, TrackStatus::Removed, TrackStatus::AlreadyFixed}) {
        auto *track = new Track;
        track->setStatus(status);
        core->addTrack(track);
    }
    auto *page = new FixView;
    QMainWindow *window = hostWindow(page, QSize(600, 600));
    // finish runs with the tracks in place, and the pie is filled after it.
    page->finish();
    fillPie(page);
    return window;
}

QWidget *applyingPage()
{
    useScratchSettings();
    Core *core = Core::instance();
    core->clear();
    // Twelve fixed and three removed, fifteen tracks in all.
    for (int i = 0; i < 12; ++i) {
        auto *track = new Track;
        track->setStatus(TrackStatus::Fixed);
        core->addTrack(track);
    }
    for (int i = 0; i < 3; ++i) {
        auto *track = new Track;
        track->setStatus(TrackStatus::Removed);
        core->addTrack(track);
    }
    auto *page = new FixView;
    QMainWindow *window = hostWindow(page);
    page->finish();
    fillPie(page);
    return window;
}

// An apply in which one write and one move failed, and two files took another program's bytes too.
QWidget *applyingPageWithFailures()
{
    useScratchSettings();
    Core *core = Core::instance();
    core->clear();
    // The failed duplicate below points at this track.
    auto *original = new Track;
    original->setStatus(TrackStatus::AlreadyFixed);
    core->addTrack(original);
    // Eleven fixed; the first two (i 0 and 1) are also noted as written beside another program.
    for (int i = 0; i < 11; ++i) {
        auto *track = new Track;
        track->setStatus(TrackStatus::Fixed);
        if (i < 2) {
            // Written while another program wrote to the file too.
            RunOutcomes::noteWrittenBesideOther(track);
        }
        core->addTrack(track);
    }
    auto *unwritten = new Track;
    unwritten->setStatus(TrackStatus::ErrorFixing);
    // The two failures each carry the message the page lists, for 14 tracks in all: 1 already
    // fixed, 11 fixed and 2 failed.
    unwritten->setStatusMessage(
        QStringLiteral("Band/First Album/01 Opening.mp3 could not be written: Permission denied"));
    core->addTrack(unwritten);
    auto *unmoved = new Track;
    unmoved->setStatus(TrackStatus::ErrorFixing);
    unmoved->setStatusMessage(
        QStringLiteral("Band/Second Album/07 A rather long title of a duplicate song.flac could not "
                       "be moved to /home/user/Removed by Corvalen: No such file or directory"));
    // Marks the failed move as a duplicate of the already fixed track.
    unmoved->setDuplicateOf(original);
    core->addTrack(unmoved);
    auto *page = new FixView;
    QMainWindow *window = hostWindow(page);
    page->finish();
    fillPie(page);
    return window;
}

QWidget *keysFailures()
{
    QWidget *window = applyingPageWithFailures();
    // The focus step runs once the window is active. It gives focus to the first QListView found,
    // with the Tab reason a keyboard user would cause.
    Shots::setFocusStep(window, [window] {
        if (auto *failures = window->findChild<QListView *>()) {
            failures->setFocus(Qt::TabFocusReason);
        }
    });
    return window;
}

QWidget *startPageWithNotice()
{
    useScratchSettings();
    auto *page = new StartView;
    QMainWindow *window = hostWindow(page, QSize(600, 600));
    page->appear();
    // The notice text comes from MainWindow::locationProblem for one file path and is shown after
    // appear.
    page->showNotice(
        MainWindow::locationProblem(QStringLiteral("/home/user/Music/Band/First Album/01 Opening.mp3")));
    return window;
}

QWidget *preferencesPageWithResults()
{
    useScratchSettings();
    Core::instance()->clear();
    // Core holds a single track with nothing set on it when the page is built.
    auto *track = new Track;
    Core::instance()->addTrack(track);
    auto *page = new PreferencesView;
    QMainWindow *window = hostWindow(page, QSize(600, 600));
    page->appear();
    return window;
}

QWidget *preferencesPage()
{
    useScratchSettings();
    return hostWindow(new PreferencesView, QSize(720, 600));
}

// With the program's keys entered, in a scroller as the main window shows the page, the keys on the
// first key's field.
QWidget *preferencesPageWithKeys(const QSize &size)
{
    useScratchSettings();
    // The file the page names, under the program's own names in the scratch folder.
    QCoreApplication::setOrganizationName(AppConstants::organisationName());
    QCoreApplication::setApplicationName(AppConstants::name());
    QSettings settings;
    // Three keys are stored before the page is built.
    settings.setValue(QStringLiteral("acoustIdClientKey"), QStringLiteral("xK3vQp9L"));
    settings.setValue(QStringLiteral("lastFmApiKey"), QStringLiteral("4f96a934fd7e2c1b8920386c9ccf6662"));
    settings.setValue(QStringLiteral("discogsKey"), QStringLiteral("qWbRtYuIoPaSdFgHjKlZxCvBnMqWeRtY"));
    Core::instance()->clear();
    auto *page = new PreferencesView;
    auto *window = new QMainWindow;
    // The page scrolls inside a frameless area that takes no focus itself and resizes the page to
    // its width.
    auto *scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setWidget(page);
    window->setCentralWidget(scroller);
    QToolBar *bar = page->toolBar();
    bar->setMovable(false);
    bar->setFloatable(false);
    // The tool bar is set up here by hand, as hostWindow would, because the central widget is the
    // scroller rather than the page.
    window->addToolBar(bar);
    bar->show();
    window->resize(size);
    page->appear();
    Shots::setFocusStep(window, [page, scroller] {
        // The field is found by its object name.
        if (auto *field = page->findChild<QLineEdit *>(QStringLiteral("acoustIdClientKey"))) {
            field->setFocus(Qt::TabFocusReason);
        }
        // Scrolled down as a user would to reach the keys and the note below them.
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    });
    return window;
}

// The page as a run under way leaves it: the options wait for the run.
QWidget *preferencesPageDuringRun()
{
    useScratchSettings();
    Core *core = Core::instance();
    // The run begins before the page exists, so the page is built in its in-run state.
    core->beginRun();
    auto *page = new PreferencesView;
    // Kept as it was drawn when the run ends, so that later shots find no run.
    QObject::disconnect(core, nullptr, page, nullptr);
    core->endRun();
    return hostWindow(page, QSize(720, 600));
}

QWidget *aboutPage()
{
    useScratchSettings();
    return hostWindow(new AboutView, QSize(600, 360));
}

QWidget *updateOffer()
{
    useScratchSettings();
    auto *dialog = new UpdateDialog(QStringLiteral("1.3"));
    // Unlike updateOfferWithoutKey, this dialog gets a key and a download address before it is
    // sized.
    dialog->setPublicKey(QByteArray(32, '\x01'));
    dialog->setDownloadUrl(QUrl(QStringLiteral("https://downloads.example.org/corvalen/corvalen")));
    // Delete on close is off, so the dialog is freed only by whoever takes it from the factory.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Sized to its contents, since the dialog is grabbed as a window of its own, with no host.
    dialog->adjustSize();
    return dialog;
}

QWidget *updateOfferWithoutKey()
{
    useScratchSettings();
    // The same version, with no key and no download address set.
    auto *dialog = new UpdateDialog(QStringLiteral("1.3"));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->adjustSize();
    return dialog;
}

QWidget *updateDownloadError()
{
    useScratchSettings();
    // No key is set here either, before the download is asked for.
    auto *dialog = new UpdateDialog(QStringLiteral("1.3"));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Without a key nothing is fetched: the page shows why.
    dialog->downloadUpdate();
    dialog->adjustSize();
    return dialog;
}

} // namespace

CORVALEN_SHOT("startpage", startPage);
CORVALEN_SHOT("startpage-music", startPageWithMusicFolder);
CORVALEN_SHOT("startpage-step", startPageWithJob);
CORVALEN_SHOT("processingpage", processingPage);
CORVALEN_SHOT("processingpage-paused", processingPagePaused);
CORVALEN_SHOT("applyingpage", applyingPage);
CORVALEN_SHOT("applyingpage-one", applyingPageOne);
CORVALEN_SHOT("applyingpage-failures", applyingPageWithFailures);
CORVALEN_SHOT("keys-failures", keysFailures);
CORVALEN_SHOT("preferencespage", preferencesPage);
CORVALEN_SHOT("preferencespage-results", preferencesPageWithResults);
CORVALEN_SHOT("startpage-notice", startPageWithNotice);
CORVALEN_SHOT("preferencespage-run", preferencesPageDuringRun);
// The same page at two window sizes, each built through its own lambda.
CORVALEN_SHOT("preferencespage-webkeys", [] { return preferencesPageWithKeys(QSize(600, 600)); });
CORVALEN_SHOT("preferencespage-webkeys-large", [] { return preferencesPageWithKeys(QSize(1000, 800)); });
CORVALEN_SHOT("aboutpage", aboutPage);
CORVALEN_SHOT("updatedialog", updateOffer);
CORVALEN_SHOT("updatedialog-nokey", updateOfferWithoutKey);
CORVALEN_SHOT("updatedialog-error", updateDownloadError);
