/*
 * Holds every page in a stacked widget inside a scroll area and switches between them with
 * showView(), which records each page it shows in a history that goBack() pops. Pages are created
 * on their first show and wired to the next step: a chosen music location loads the files, a
 * web-service check leads to the processing page, that page leads to the results, and applying
 * them leads to the fix page. Arguments reach messageReceived(), which checks them and acts on a
 * location only while the start page is idle. Closing and quitting go through mayEnd(), which
 * postpones the end while files are written until the fix page reports that it has finished.
 */
#include "app/mainwindow.h"

#include "app/aboutview.h"
#include "app/fixview.h"
#include "app/folderselectionview.h"
#include "app/preferencesview.h"
#include "app/startview.h"
#include "app/updatedialog.h"
#include "app/workerview.h"
#include "http/http.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/screenfit.h"
#include "kit/slidetransition.h"
#include "kit/viewwidget.h"
#include "model/appconstants.h"
#include "model/settingsreader.h"
#include "pipeline/core.h"
#include "platform/extra.h"
#include "platform/singleinstance.h"
#include "review/resultsview.h"
#include "run/fixer.h"
#include "run/worker.h"
#include "services/serviceconfig.h"
#include "services/webservicechecker.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <cstdio>

namespace {

const QString kGeometryKey = QStringLiteral("geometry");
// The version stored under this key gets no update dialog: gotNewVersion() returns early when they
// match.
const QString kCheckedVersionKey = QStringLiteral("checkedVersion");
// The delay between showing the fix or processing page and the start of its work; isFixing()
// already counts this wait.
constexpr int kPageStartDelayMs = 500;
// Some sites serve the default client's downloads (cover images) only to browsers.
const QByteArray kBrowserIdentification =
    QByteArrayLiteral("Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0");

} // namespace

MainWindow *MainWindow::instance()
{
    // A function-local static is initialised only once, even if the first calls come from several
    // threads, so there is a single window.
    static MainWindow *const window = new MainWindow;
    return window;
}

MainWindow::MainWindow() : m_views(new QStackedWidget)
{
    // The window keeps the size the user gave it: a page that needs more room
    // than that scrolls inside the window instead of growing it.
    auto *scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    // The resizable scroll area stretches the stack to fill its viewport; with no frame and no
    // focus it adds nothing visible.
    scroller->setWidgetResizable(true);
    scroller->setWidget(m_views);
    m_views->hide();
    setCentralWidget(scroller);

    createActions();
    createMenus();

    setUnifiedTitleAndToolBarOnMac(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The Ignored policy, and the minimum width reset after the settings are read, keep page size
    // hints from dictating the window's size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    readSettings();
    setMinimumWidth(0);

    Extra::setupWindow();

    showStartView(false);

    m_views->show();
    // The first page is painted before lazyInit() runs 50 ms later to set the request header and
    // the default font and to handle the arguments.
    QCoreApplication::processEvents();
    QTimer::singleShot(50, this, &MainWindow::lazyInit);

    // However the event loop ends (the last window, a signal, the session), no
    // run or apply is cut off in the middle of a file.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stopWork);
}

// Written to stdout in the local 8-bit encoding and flushed at once, so the text appears while the
// process keeps running.
void MainWindow::printHelp()
{
    QString text = QStringLiteral("%1 %2\n\n").arg(AppConstants::name(), AppConstants::version());
    text += QStringLiteral("Usage: %1 [directory]\n").arg(AppConstants::lowerName());
    // Where a new user sets the keys without which nothing is identified.
    text += QStringLiteral("\nSettings file: %1\n").arg(SettingsReader::fileName());
    text += QStringLiteral("The web-service keys %1, %2, %3 and %4 are set there or in Preferences.\n")
                .arg(QLatin1String(ServiceConfig::kAcoustIdClientKey),
                     QLatin1String(ServiceConfig::kLastFmApiKey), QLatin1String(ServiceConfig::kDiscogsKey),
                     QLatin1String(ServiceConfig::kDiscogsSecret));
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Each action is stored under its key for action() and createMenus(), and added to the window
// itself, so its shortcut works when no menu holds it.
void MainWindow::createActions()
{
    // triggered(bool) must not reach the showing slots' transition flag: lambdas drop it.
    auto add = [this](const QString &key, QAction *action, auto slot) {
        m_actions.insert(key, action);
        connect(action, &QAction::triggered, this, slot);
    };

    auto *preferences = new QAction(tr("Preferences..."), this);
    preferences->setShortcut(QKeySequence::Preferences);
    preferences->setMenuRole(QAction::PreferencesRole);
    add(QStringLiteral("preferences"), preferences, [this] { showPreferencesView(); });

    m_quitAction = new QAction(tr("&Quit"), this);
    m_quitAction->setShortcut(QKeySequence::Quit);
    m_quitAction->setMenuRole(QAction::QuitRole);
    m_quitAction->setStatusTip(tr("Bye"));
    add(QStringLiteral("quit"), m_quitAction, [this] { quit(); });

    m_aboutAction = new QAction(tr("&About"), this);
    m_aboutAction->setMenuRole(QAction::AboutRole);
    m_aboutAction->setStatusTip(tr("Info about %1").arg(AppConstants::name()));
    add(QStringLiteral("about"), m_aboutAction, [this] { about(); });

    auto *closeAction = new QAction(tr("&Close"), this);
    closeAction->setShortcut(QKeySequence::Close);
    add(QStringLiteral("close"), closeAction, [this] { close(); });

    add(QStringLiteral("report-issue"), new QAction(tr("&Report an Issue..."), this),
        [this] { reportIssue(); });

    // m_actions is a QHash, so the actions are added in no particular order; qAsConst keeps the
    // loop from detaching the hash.
    for (QAction *action : qAsConst(m_actions)) {
        addAction(action);
        setupAction(action);
    }
}

void MainWindow::createMenus()
{
    // The menu roles set in createActions() let Qt move Preferences, Quit and About into the
    // application menu on macOS.
    QMenu *application = menuBar()->addMenu(tr("&Application"));
    application->addAction(m_actions.value(QStringLiteral("preferences")));
    application->addSeparator();
    application->addAction(m_quitAction);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->addAction(m_actions.value(QStringLiteral("report-issue")));
    help->addAction(m_aboutAction);
}

void MainWindow::readSettings()
{
    const QSettings settings;
    // With no saved geometry, or one restoreGeometry() rejects, the window gets 600 by 600 at
    // (100, 100); fitToScreen() runs in either case.
    if (!settings.contains(kGeometryKey) || !restoreGeometry(settings.value(kGeometryKey).toByteArray())) {
        setGeometry(100, 100, 600, 600);
    }
    fitToScreen(this);
}

void MainWindow::writeSettings()
{
    QSettings().setValue(kGeometryKey, saveGeometry());
}

void MainWindow::addView(ViewWidget *page)
{
    // A QStackedLayout leaves widgets with an Ignored policy out of its size hint, so hidden pages
    // do not size the stack; a page is enabled only when showView() makes it current.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    page->setEnabled(false);
    m_views->addWidget(page);
}

void MainWindow::showView(ViewWidget *page, bool transition, bool back)
{
    auto *previous = qobject_cast<ViewWidget *>(m_views->currentWidget());
    QPixmap snapshot;
    if (previous) {
        if (transition) {
            // The snapshot is taken before the old page is told it disappears and is disabled, so
            // the slide shows the page as it looked.
            snapshot = previous->grab();
        }
        // Updates stay off until the new page is current, so no half-switched window is painted.
        setUpdatesEnabled(false);
        previous->disappear();
        previous->setEnabled(false);
    }

    page->setEnabled(true);

    const QString title = page->title();
    setWindowTitle(title.isEmpty() ? AppConstants::name()
                                   : title + QLatin1String(" - ") + AppConstants::name());

    page->appear();

    if (previous) {
        // Swapping the policies makes only the current page count toward the stack's size hint.
        previous->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_views->setCurrentWidget(page);
    setUpdatesEnabled(true);

    // With no previous page there is no snapshot, so the first page ever shown appears without a
    // slide.
    if (transition && !snapshot.isNull()) {
        new SlideTransition(page, snapshot, back);
    }

    QToolBar *toolBar = page->toolBar();
    // Each page brings its own toolbar: the old one is removed and the new one is fixed in place;
    // a page with no toolbar leaves the window without one.
    if (toolBar != m_toolBar) {
        if (m_toolBar) {
            removeToolBar(m_toolBar);
        }
        m_toolBar = toolBar;
        if (toolBar) {
            toolBar->setFloatable(false);
            toolBar->setMovable(false);
            addToolBar(toolBar);
            toolBar->show();
        }
    }

    // Every show appends, goBack()'s included: history [Start, Preferences] becomes [] after
    // goBack() removes both entries, and then [Start] when showView() appends the page it takes.
    m_history.append(page);

    // About is disabled while its own page shows, so it cannot be stacked on itself in the
    // history.
    m_aboutAction->setEnabled(page != m_aboutView);
}

void MainWindow::goBack()
{
    // With fewer than two entries there is no earlier page to return to.
    if (m_history.size() < 2) {
        return;
    }
    m_history.removeLast();
    ViewWidget *page = m_history.takeLast();
    showView(page, true, true);
}

void MainWindow::showStartView(bool transition)
{
    if (!m_startView) {
        m_startView = new StartView;
        connect(m_startView, &StartView::directoryChosen, this, [this] { musicLocationChosen(); });
        connect(m_startView, &StartView::iTunesChosen, this, &MainWindow::musicLocationChosen);
        connect(m_startView, &StartView::showPreferences, this, [this] { showPreferencesView(); });
        addView(m_startView);
    }
    showView(m_startView, transition, false);
}

void MainWindow::showPreferencesView(bool transition)
{
    if (!m_preferencesView) {
        m_preferencesView = new PreferencesView;
        connect(m_preferencesView, &PreferencesView::done, this, &MainWindow::goBack);
        addView(m_preferencesView);
    }
    showView(m_preferencesView, transition, false);
}

void MainWindow::about()
{
    if (!m_aboutView) {
        m_aboutView = new AboutView(this);
        connect(m_aboutView, &AboutView::done, this, &MainWindow::goBack);
        // Added directly rather than through addView(), so this page keeps its own size policy
        // until showView() switches it.
        m_views->addWidget(m_aboutView);
    }
    showView(m_aboutView, true, false);
}

void MainWindow::showResultsView(bool transition)
{
    if (!m_resultsView) {
        m_resultsView = new ResultsView;
        connect(m_resultsView, &ResultsView::cancel, this, [this] { showStartView(); });
        connect(m_resultsView, &ResultsView::apply, this, [this] { showFixView(); });
        connect(m_resultsView, &ResultsView::continueStep, this, &MainWindow::musicLocationChosen);
        addView(m_resultsView);
    }
    showView(m_resultsView, transition, false);
}

void MainWindow::showFixView(bool transition)
{
    if (!m_fixView) {
        m_fixView = new FixView;
        connect(m_fixView, &FixView::stopped, this, [this] {
            showStartView();
            // Gone back before anything was written: an ending asked for meanwhile need not wait.
            if (m_endWhenFixed && !isFixing()) {
                fixFinished();
            }
        });
        connect(m_fixView, &FixView::continueStep, this, &MainWindow::musicLocationChosen);
        connect(m_fixView, &FixView::finished, this, &MainWindow::fixFinished);
        addView(m_fixView);
    }
    showView(m_fixView, transition, false);
    // Every show of the page schedules a new start, and isFixing() already treats that wait as
    // fixing.
    m_fixView->scheduleStart(kPageStartDelayMs);
}

void MainWindow::showFolderSelectionView(bool transition)
{
    if (!m_folderSelectionView) {
        m_folderSelectionView = new FolderSelectionView;
        connect(m_folderSelectionView, &FolderSelectionView::cancel, this, [this] { showStartView(); });
        connect(m_folderSelectionView, &FolderSelectionView::done, this, &MainWindow::showWorkerView);
        addView(m_folderSelectionView);
    }
    showView(m_folderSelectionView, transition, false);
    // A zero timer queues init(), so the folder scan runs after the page switch, once control is
    // back in the event loop.
    QTimer::singleShot(0, m_folderSelectionView, &FolderSelectionView::init);
}

void MainWindow::showWorkerView()
{
    // Done on the folder page runs the same web-service check as a chosen location, and its
    // success shows the processing page.
    startWebServiceCheck();
}

void MainWindow::musicLocationChosen()
{
    Core *core = Core::instance();
    Fixer::recoverInterruptedMoves();
    core->loadFiles();
    // With no music files found, the user gets a message and a usable start page, and no service
    // check runs.
    if (core->files().isEmpty()) {
        showMessageBox(tr("%1 couldn't find any music files.").arg(AppConstants::name()));
        returnToStart();
        return;
    }
    startWebServiceCheck();
}

void MainWindow::startWebServiceCheck()
{
    if (m_webServiceChecker) {
        // The old checker is disconnected first, so a late done() from it cannot reach
        // servicesChecked().
        m_webServiceChecker->disconnect(this);
        m_webServiceChecker->deleteLater();
    }
    m_webServiceChecker = new WebServiceChecker(this);
    connect(m_webServiceChecker, &WebServiceChecker::done, this, &MainWindow::servicesChecked);
    m_webServiceChecker->start();
}

void MainWindow::servicesChecked()
{
    // The QPointer is null once the checker has been destroyed, and then nothing happens.
    if (!m_webServiceChecker) {
        return;
    }
    if (m_webServiceChecker->hasError()) {
        showMessageBox(m_webServiceChecker->errorMessage());
        returnToStart();
        return;
    }
    if (!m_workerView) {
        // The worker factory is set when the first processing page is built; the page and its
        // connections are then reused for later runs.
        WorkerView::setWorkerFactory([]() -> QObject * { return new Worker; });
        m_workerView = new WorkerView;
        connect(m_workerView, &WorkerView::finished, this, [this] { showResultsView(); });
        connect(m_workerView, &WorkerView::stopped, this, &MainWindow::workerStopped);
        addView(m_workerView);
    }
    showView(m_workerView, true, false);
    m_workerView->scheduleStart(kPageStartDelayMs);
}

void MainWindow::returnToStart()
{
    // Showing the start page only when it is not current avoids a second history entry; it is
    // enabled in either case, which acceptsMessage() requires before it takes a new location.
    if (m_views->currentWidget() != m_startView) {
        showStartView();
    }
    m_startView->setEnabled(true);
}

void MainWindow::showMessageBox(const QString &text)
{
    // A window-modal box run with exec(), so this returns only after OK.
    QMessageBox box(this);
    box.setIconPixmap(hiDpiPixmap(QStringLiteral(":/images/app.png"))
                          .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setText(text);
    box.setWindowModality(Qt::WindowModal);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void MainWindow::messageReceived(const QString &message)
{
    if (message.isEmpty()) {
        return;
    }
    if (message.startsWith(QLatin1String("--"))) {
        printHelp();
        return;
    }
    // A trailing slash or relative parts would break relative paths, folder moves and the saved job.
    const QString path = SingleInstance::normaliseArgument(message);
    // The location is checked before acceptsMessage(): a bad path is reported on stderr even while
    // another page shows, and on the start page's notice only when that page is current.
    const QString problem = locationProblem(path);
    if (!problem.isEmpty()) {
        const QByteArray line =
            (AppConstants::lowerName() + QStringLiteral(": ") + problem + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (m_startView && m_views->currentWidget() == m_startView) {
            m_startView->showNotice(problem);
        }
        return;
    }
    if (!acceptsMessage(message)) {
        return;
    }
    // Decided by the suffix alone: "/m/list.txt" becomes the file list, and anything else becomes
    // the music folder.
    if (path.endsWith(QLatin1String(".txt"))) {
        Core::instance()->setFileList(path);
    } else {
        Core::instance()->setMusicFolder(path);
    }
    musicLocationChosen();
}

QString MainWindow::locationProblem(const QString &argument)
{
    if (argument.isEmpty() || argument.startsWith(QLatin1String("--"))) {
        return QString();
    }
    const QString path = SingleInstance::normaliseArgument(argument);
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    // The suffix test is case-sensitive: "LIST.TXT" is treated as a folder and, if it exists as a
    // file, gets the "not a folder" message.
    if (path.endsWith(QLatin1String(".txt"))) {
        return info.isFile() ? QString() : tr("%1 was not opened: there is no such file.").arg(shown);
    }
    if (info.isDir()) {
        return QString();
    }
    if (!info.exists()) {
        return tr("%1 was not opened: there is no such folder.").arg(shown);
    }
    return tr("%1 was not opened: it is not a folder. Give the folder that holds your music, or a "
              ".txt file that lists audio files.")
        .arg(shown);
}

bool MainWindow::acceptsMessage(const QString &message) const
{
    // Empty messages and options always pass, matching the early returns for them in
    // messageReceived().
    if (message.isEmpty() || message.startsWith(QLatin1String("--"))) {
        return true;
    }
    // A location is taken only where the user could choose one: on the start
    // page, while no choice of its own is being acted on.
    return m_startView && m_views->currentWidget() == m_startView && m_startView->isEnabled();
}

void MainWindow::lazyInit()
{
    // The header is set before any request is made here, the update check's included.
    Http::instance()->addRequestHeader(QByteArrayLiteral("User-Agent"), kBrowserIdentification);
    setDefaultFont(m_views->font());
    const QStringList arguments = QCoreApplication::arguments();
    // Only the first argument is used; when one is given, no update check runs during this launch.
    if (arguments.size() < 2) {
        checkForUpdate();
    } else {
        messageReceived(arguments.at(1));
    }
}

void MainWindow::checkForUpdate()
{
    checkForUpdate(QDateTime::currentSecsSinceEpoch());
}

void MainWindow::checkForUpdate(qint64 now)
{
    if (!UpdateChecker::isCheckDue(now)) {
        return;
    }
    // A previous checker is disconnected and deleted later, like the web-service checker, so only
    // the newest one can report a version.
    if (m_updateChecker) {
        m_updateChecker->disconnect(this);
        m_updateChecker->deleteLater();
    }
    m_updateChecker = new UpdateChecker(this);
    connect(m_updateChecker, &UpdateChecker::newVersion, this, &MainWindow::gotNewVersion);
    m_updateChecker->checkForUpdate();
    // Recorded at once: a check that fails is not retried before tomorrow.
    UpdateChecker::recordCheck(now);
}

void MainWindow::gotNewVersion(const QString &version)
{
    // Released later: this runs inside the checker's own signal.
    if (m_updateChecker) {
        m_updateChecker->deleteLater();
        m_updateChecker = nullptr;
    }
    if (QSettings().value(kCheckedVersionKey).toString() == version) {
        return;
    }
    // The dialog deletes itself when closed; until then the window is its parent.
    auto *dialog = new UpdateDialog(version, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::reportIssue()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(CORVALEN_SUPPORT_PAGE)));
}

void MainWindow::quit()
{
    // Quitting does not close the window itself: the aboutToQuit connection to stopWork() still
    // ends any run or apply first.
    if (!mayEnd()) {
        return;
    }
    writeSettings();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!mayEnd()) {
        event->ignore();
        return;
    }
    // After the base class accepts the close, the settings are saved and the whole application
    // quits, not only this window.
    QMainWindow::closeEvent(event);
    writeSettings();
    QCoreApplication::quit();
}

bool MainWindow::mayEnd()
{
    // Closing during an apply is refused and only marked: when FixView emits finished(),
    // fixFinished() calls close() again, and mayEnd() then lets it through.
    if (isFixing()) {
        // Cutting the apply off would leave files half written: the program ends once it is done.
        m_endWhenFixed = true;
        // The notice label is created once and reused whenever closing is refused again.
        if (!m_endingNotice) {
            m_endingNotice = new QLabel;
            statusBar()->addWidget(m_endingNotice, 1);
        }
        m_endingNotice->setText(
            tr("The files are being written: %1 will quit when they are done.").arg(AppConstants::name()));
        statusBar()->show();
        return false;
    }
    if (m_resultsView && m_views->currentWidget() == m_resultsView) {
        // On the results page, the view's confirmation decides whether the window may end.
        return m_resultsView->confirmDiscardChanges(true);
    }
    return true;
}

void MainWindow::fixFinished()
{
    if (!m_endWhenFixed) {
        return;
    }
    // The flag is cleared before close(), so a later finished() does not close the window again.
    m_endWhenFixed = false;
    statusBar()->hide();
    close();
}

QString MainWindow::endingNotice() const
{
    // The notice counts only while it is visible inside the window, so after fixFinished() hides
    // the status bar this returns empty.
    return m_endingNotice && m_endingNotice->isVisibleTo(const_cast<MainWindow *>(this))
               ? m_endingNotice->text()
               : QString();
}

bool MainWindow::isFixing() const
{
    // From the confirmation on: the page begins writing a moment after it appears.
    return m_fixView && (m_fixView->isFixing() || m_fixView->isStartPending());
}

void MainWindow::workerStopped()
{
    // A continued step has no earlier page of its own, so Back goes to the start page; otherwise
    // it returns to the page shown before processing.
    if (m_workerView->isContinuedStep()) {
        showStartView();
    } else {
        goBack();
    }
}

void MainWindow::stopWork()
{
    // Each page exists only if it has been shown once; shutdown() lets the current file finish and
    // waits for the page's thread.
    if (m_workerView) {
        m_workerView->shutdown();
    }
    if (m_fixView) {
        m_fixView->shutdown();
    }
}
