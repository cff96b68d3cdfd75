/*
 * Shows the review of a finished run: the sidebar's buckets beside a stack of sub-pages, with a
 * summary bar above them and a tool bar holding Back, the apply button and the Tracks and Albums
 * switch. A sidebar choice reaches sidebarItemChanged, which builds a fresh page and throws away
 * the page history; an album opened from a grid is pushed on top, and Back pops it. m_rows and
 * m_albums keep the current bucket's data, so that switching views rebuilds the other page from
 * the same tracks. Between appear and disappear, Core's status changes keep the apply button
 * current.
 */
#include "review/resultsview.h"

#include "kit/fader.h"
#include "kit/icons.h"
#include "kit/keyboardbutton.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "kit/slidetransition.h"
#include "model/album.h"
#include "model/appconstants.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "pipeline/stepsstate.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/baselistview.h"
#include "review/coalescedcall.h"
#include "review/loglistview.h"
#include "review/sidebar.h"
#include "review/statisticsview.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// The tool bar is built without a parent and owns the view action group; the destructor deletes it
// only if no window has adopted it.
ResultsView::ResultsView(QWidget *parent)
    : ViewWidget(parent), m_pageToolBar(new QToolBar), m_sidebar(new Sidebar(this)),
      m_pageStack(new QStackedWidget(this)), m_viewActionGroup(new QActionGroup(m_pageToolBar.data())),
      m_navigationBar(new NavigationBar), m_applyButton(new QPushButton),
      m_summaryBar(new MessageBar(QString())),
      m_applyButtonUpdate(new CoalescedCall([this] { updateApplyButton(); }, this))
{
    m_applyButtonUpdate->setObjectName(QStringLiteral("applyButtonUpdate"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar);
    connect(m_sidebar, &Sidebar::itemChanged, this, &ResultsView::sidebarItemChanged);
    auto *pageLayout = new QVBoxLayout;
    // The page keeps its one bar: closing it only hides it until the next run's results.
    m_summaryBar->setAttribute(Qt::WA_DeleteOnClose, false);
    m_summaryBar->hide();
    pageLayout->addWidget(m_summaryBar);
    pageLayout->addWidget(m_pageStack);
    layout->addLayout(pageLayout);

    m_navigationBar->setIconSize(QSize(24, 24));
    m_pageToolBar->addWidget(m_navigationBar);

    auto *back = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    setupAction(back);
    connect(back, &QAction::triggered, this, &ResultsView::cancelClicked);
    m_navigationBar->addLeftAction(back);

    m_applyButton->setIcon(iconByName(QStringLiteral("object-select")));
    m_applyButton->setText(tr("Apply Changes"));
    m_applyButton->setProperty("custom", true);
    m_applyButton->setDefault(true);
    m_navigationBar->setCenterWidget(m_applyButton);
    updateApplyButton();

    m_tracksAction = new QAction(iconByName(QStringLiteral("view-list")), tr("Tracks"), m_viewActionGroup);
    m_albumsAction = new QAction(iconByName(QStringLiteral("view-grid")), tr("Albums"), m_viewActionGroup);
    for (QAction *action : {m_tracksAction, m_albumsAction}) {
        action->setCheckable(true);
        setupAction(action);
    }
    // Checking one unchecks the other first: only the action that became checked builds its page.
    connect(m_tracksAction, &QAction::toggled, this, [this](bool checked) {
        if (checked) {
            viewActionTracks();
        }
    });
    connect(m_albumsAction, &QAction::toggled, this, [this](bool checked) {
        if (checked) {
            viewActionAlbums();
        }
    });
    m_pageToolBar->addAction(m_tracksAction);
    m_pageToolBar->addAction(m_albumsAction);
    for (QAction *action : {m_tracksAction, m_albumsAction}) {
        makeKeyboardButton(qobject_cast<QToolButton *>(m_pageToolBar->widgetForAction(action)));
    }
}

ResultsView::~ResultsView()
{
    // A bar the main window never adopted has no parent to delete it.
    if (m_pageToolBar && !m_pageToolBar->parent()) {
        delete m_pageToolBar;
    }
}

QString ResultsView::title() const
{
    return tr("Review Changes");
}

QToolBar *ResultsView::toolBar()
{
    return m_pageToolBar;
}

QWidget *ResultsView::currentPage() const
{
    return m_pageStack->currentWidget();
}

void ResultsView::appear()
{
    // A new visit turns proceeding and finishing back on, which goToNextStep and finishSteps
    // turned off.
    m_stepActed = false;
    const QStringList summary = Core::instance()->runSummary();
    m_summaryBar->setMessage(summary.join(QLatin1Char('\n')));
    // The bar shows one line per summary entry and stays hidden when the run left none.
    m_summaryBar->setVisible(!summary.isEmpty());
    m_sidebar->updateItemsVisibility();
    m_sidebar->selectFirstVisible();
    Core *core = Core::instance();
    // Disconnects first, so that appearing twice never connects the status signal twice.
    disconnect(core, nullptr, this, nullptr);
    connect(core, &Core::statusChanged, this, [this] { m_applyButtonUpdate->request(); });
    // Updates at once instead of waiting for the next status change.
    updateApplyButton();
}

void ResultsView::disappear()
{
    QObject::disconnect(Core::instance(), nullptr, this, nullptr);
    // A request still pending would otherwise update the button while another page shows.
    m_applyButtonUpdate->cancel();
}

void ResultsView::updateApplyButton()
{
    // A direct call makes a pending request redundant, so it is dropped.
    m_applyButtonUpdate->cancel();
    Core *core = Core::instance();
    // Missing tracks are not counted: the Fixer has nothing to do for them.
    const int n = core->countWithStatus(static_cast<int>(TrackStatus::ReadyToFix)) +
                  core->countWithStatus(static_cast<int>(TrackStatus::Duplicate));
    const StepsState steps = core->stepsState();
    // Files of other steps are not compared: a copy whose original lies in another step is not found.
    m_applyButton->setToolTip(steps.steps < 2
                                  ? QString()
                                  : tr("Step %1 of %2: duplicates are looked for within each step.")
                                        .arg(steps.current)
                                        .arg(steps.steps));
    // Three states: with, say, 5 tracks ready to fix and 2 duplicates, n is 7 and the button
    // applies; with neither and a single step, it is off and reads No Changes; with several steps
    // it moves on, e.g. from step 2 of 3 to step 3, or finishes when current equals steps, as in
    // step 3 of 3.
    if (n > 0) {
        m_applyButton->setIcon(iconByName(QStringLiteral("object-select")));
        m_applyButton->setText(tr("Apply Changes"));
        m_applyButton->setDefault(true);
        m_applyButton->setEnabled(true);
        // disconnect() drops every connection from the button, so exactly one clicked handler is
        // attached after each update, however often this runs.
        m_applyButton->disconnect();
        connect(m_applyButton, &QPushButton::clicked, this, &ResultsView::applyClicked);
    } else if (steps.steps < 2) {
        m_applyButton->setIcon(QIcon());
        m_applyButton->setText(tr("No Changes"));
        m_applyButton->setDefault(false);
        m_applyButton->setEnabled(false);
    } else {
        m_applyButton->setIcon(QIcon());
        m_applyButton->setDefault(true);
        // Stays off after proceeding or finishing until appear clears m_stepActed.
        m_applyButton->setEnabled(!m_stepActed);
        m_applyButton->disconnect();
        if (steps.current == steps.steps) {
            m_applyButton->setText(tr("No changes, finish last step"));
            connect(m_applyButton, &QPushButton::clicked, this, &ResultsView::finishSteps);
        } else {
            m_applyButton->setText(tr("No changes, proceed to step %1").arg(steps.current + 1));
            connect(m_applyButton, &QPushButton::clicked, this, &ResultsView::goToNextStep);
        }
    }
    // The style sheet keys on the default state.
    m_applyButton->style()->unpolish(m_applyButton);
    m_applyButton->style()->polish(m_applyButton);
    m_navigationBar->updateGeometries();
}

void ResultsView::showTracksWithStatus(int trackStatusBitmask)
{
    // The bucket's tracks are grouped into rows and albums here; m_rows and m_albums then serve
    // both views.
    m_albums.clear();
    QList<Track *> tracks = Core::instance()->tracksWithStatus(trackStatusBitmask);
    sortTracks(tracks);
    m_rows = albumsOfTracks(tracks, m_albums);
    // Fewer than two albums or fewer than twenty tracks give a track list: 15 tracks in 3 albums,
    // or 40 tracks in one album, are listed; 40 tracks in 3 albums open the grid.
    if (m_albums.size() < 2 || tracks.size() < 20) {
        if (!m_albums.isEmpty()) {
            m_albums.first()->sortTracks();
        }
        setCurrentPage(newTrackList(m_rows), true);
        setViewActionChecked(m_tracksAction);
    } else {
        setCurrentPage(newAlbumGrid(m_albums), true);
        setViewActionChecked(m_albumsAction);
    }
}

void ResultsView::showIncompleteAlbums()
{
    // These buckets hold albums only, so no rows are kept; sidebarItemChanged hides their view
    // actions.
    m_rows.clear();
    m_albums = Core::instance()->incompleteAlbums();
    setCurrentPage(newAlbumGrid(m_albums), true);
}

void ResultsView::showAlbumsWithoutCover()
{
    m_rows.clear();
    m_albums = Core::instance()->albumsWithoutCover();
    setCurrentPage(newAlbumGrid(m_albums), true);
}

void ResultsView::albumActivated(const QModelIndex &index)
{
    // An album deleted since the grid was built reads as null and opens nothing.
    Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
    if (!album) {
        return;
    }
    album->sortTracks();
    QList<Album *> albums;
    const QList<QObject *> rows = albumsOfTracks(album->tracks(), albums);
    // Not a reset: the album's list goes on top of the grid, so Back returns to the grid as it was
    // left.
    setCurrentPage(newTrackList(rows), false);
}

void ResultsView::viewActionTracks()
{
    // Set by setViewActionChecked: the page for this view is already shown.
    if (m_checkingViewAction) {
        return;
    }
    setCurrentPage(newTrackList(m_rows), true);
}

void ResultsView::viewActionAlbums()
{
    if (m_checkingViewAction) {
        return;
    }
    setCurrentPage(newAlbumGrid(m_albums), true);
}

void ResultsView::setViewActionChecked(QAction *action)
{
    // The page is built already; the check only shows which view it is.
    m_checkingViewAction = true;
    action->setChecked(true);
    m_checkingViewAction = false;
}

void ResultsView::sidebarItemChanged()
{
    const int id = m_sidebar->currentItemId();
    // The id comes from Sidebar::currentItemId, which yields ReadyToFix when nothing is selected.
    switch (static_cast<SidebarItemId>(id)) {
    case SidebarItemId::AlreadyFixed:
        showTracksWithStatus(static_cast<int>(TrackStatus::AlreadyFixed));
        setViewActionsShown(true);
        break;
    case SidebarItemId::ReadyToFix:
        showTracksWithStatus(static_cast<int>(TrackStatus::ReadyToFix));
        setViewActionsShown(true);
        break;
    case SidebarItemId::DontFix:
        showTracksWithStatus(static_cast<int>(TrackStatus::DontFix));
        setViewActionsShown(true);
        break;
    case SidebarItemId::CannotFix:
        showTracksWithStatus(static_cast<int>(TrackStatus::CannotFix));
        setViewActionsShown(true);
        break;
    case SidebarItemId::Missing:
        showTracksWithStatus(static_cast<int>(TrackStatus::Missing));
        setViewActionsShown(true);
        break;
    case SidebarItemId::Duplicates:
        showTracksWithStatus(static_cast<int>(TrackStatus::Duplicate));
        setViewActionsShown(true);
        break;
    case SidebarItemId::DontRemove:
        showTracksWithStatus(static_cast<int>(TrackStatus::DontRemove));
        setViewActionsShown(true);
        break;
    case SidebarItemId::Incomplete:
        showIncompleteAlbums();
        setViewActionsShown(false);
        break;
    case SidebarItemId::MissingCover:
        showAlbumsWithoutCover();
        setViewActionsShown(false);
        break;
    case SidebarItemId::Statistics:
        showStatistics();
        setViewActionsShown(false);
        break;
    case SidebarItemId::Logs:
        showLogs();
        setViewActionsShown(false);
        break;
    // Header ids and any other id change nothing: the shown page stays.
    default:
        break;
    }
}

void ResultsView::setViewActionsShown(bool shown)
{
    // The tool bar fades only when the view actions appear or vanish, not on every sidebar choice.
    if (m_viewActionGroup->isVisible() != shown) {
        fadeOutWidgetOver(m_pageToolBar, m_pageToolBar);
    }
    // Visibility and enabled state move together: the switch is usable only where it is shown.
    m_viewActionGroup->setVisible(shown);
    m_viewActionGroup->setEnabled(shown);
}

void ResultsView::showStatistics()
{
    auto *page = new StatisticsView;
    page->refresh();
    setCurrentPage(page, true);
}

void ResultsView::showLogs()
{
    setCurrentPage(new LogListView, true);
}

QWidget *ResultsView::newTrackList(const QList<QObject *> &rows)
{
    auto *view = new TrackListView;
    view->model()->setList(rows);
    // Compared by address: only a list built from the bucket's own rows writes back, not an
    // album's list from albumActivated, which passes a local list.
    if (&rows == &m_rows) {
        // A pick moved a track: the Tracks view, built again from these rows, shows it where it went.
        connect(view, &TrackListView::regrouped, this, [this, view] {
            // Takes over the regrouped rows and adds any album not yet known, so the Albums view
            // built next shows it; albums already known are kept even if no row names them now.
            m_rows = view->model()->list();
            for (QObject *row : qAsConst(m_rows)) {
                auto *album = qobject_cast<Album *>(row);
                if (album && !m_albums.contains(album)) {
                    m_albums.append(album);
                }
            }
        });
    }
    return view;
}

QWidget *ResultsView::newAlbumGrid(const QList<Album *> &albums)
{
    auto *view = new AlbumListView;
    view->model()->setAlbums(albums);
    // A click on an album opens its tracks through albumActivated.
    connect(view, &AlbumListView::clicked, this, &ResultsView::albumActivated);
    return view;
}

void ResultsView::setCurrentPage(QWidget *page, bool reset)
{
    if (reset) {
        // The history is emptied before the old pages are disposed of, and the new page then
        // becomes its only entry.
        const QVector<QWidget *> pages = m_pageHistory;
        m_pageHistory.clear();
        for (QWidget *old : pages) {
            disposePage(old);
        }
        m_pageStack->addWidget(page);
        m_pageStack->setCurrentWidget(page);
        m_pageHistory.append(page);
    } else {
        // Not a reset: the page is pushed and slides in over a picture of the page it covers; with
        // no page shown there is no slide.
        QWidget *previous = m_pageStack->currentWidget();
        m_pageStack->addWidget(page);
        m_pageStack->setCurrentWidget(page);
        m_pageHistory.append(page);
        if (previous) {
            // The stack lays the new page out only later; the slide needs its size now.
            page->setGeometry(m_pageStack->contentsRect());
            new SlideTransition(page, previous->grab(), false);
        }
    }
    // Tab goes from the sidebar (and the bar above the pages) into the page, whenever the page
    // was made.
    QWidget *before = m_sidebar->listView();
    // The walk starts after the sidebar list and stops on wrapping back to it, on leaving this
    // view, or on a widget inside the page stack; the last widget passed that takes Tab focus is
    // the one the page follows.
    for (QWidget *w = before->nextInFocusChain();
         w != m_sidebar->listView() && isAncestorOf(w) && (w == m_pageStack || !m_pageStack->isAncestorOf(w));
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            before = w;
        }
    }
    QWidget::setTabOrder(before, page);
    // A choice made on the sidebar leaves the keys there, so that the arrows go on to the next
    // item; Tab then enters the page.
    if (window()->focusWidget() != m_sidebar->listView()) {
        page->setFocus(Qt::OtherFocusReason);
    }
}

void ResultsView::goBack()
{
    if (m_pageHistory.isEmpty()) {
        return;
    }
    // The leaving page is grabbed before disposal, as the slide needs its picture; an empty
    // history does nothing, and when it was the last page nothing is slid back in.
    QWidget *removed = m_pageHistory.takeLast();
    const QPixmap snapshot = removed->grab();
    disposePage(removed);
    if (m_pageHistory.isEmpty()) {
        return;
    }
    // Shown again as it was left, not rebuilt.
    QWidget *previous = m_pageHistory.last();
    m_pageStack->setCurrentWidget(previous);
    previous->setFocus(Qt::OtherFocusReason);
    new SlideTransition(previous, snapshot, true);
}

void ResultsView::cancelClicked()
{
    // Above the first page Back pops one page; on the first page it leaves the review, after the
    // user agrees to lose manual changes.
    if (m_pageHistory.size() > 1) {
        goBack();
        return;
    }
    if (confirmDiscardChanges(false)) {
        emit cancel();
        clearPages();
    }
}

void ResultsView::applyClicked()
{
    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlag(Qt::Sheet);
    box.setText(tr("%1 will apply changes to your music files.").arg(AppConstants::name()));
    box.setInformativeText(tr("Do you want to continue?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter does not apply.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Ok) {
        emit apply();
        clearPages();
    }
}

void ResultsView::goToNextStep()
{
    // m_stepActed is set and the button turned off before finishStep and the signal, so a second
    // click arriving meanwhile does nothing.
    if (m_stepActed) {
        return;
    }
    m_stepActed = true;
    m_applyButton->setEnabled(false);
    finishStep();
    emit continueStep();
    clearPages();
}

void ResultsView::finishSteps()
{
    // Same guard as goToNextStep; finishing the last step ends in apply rather than continueStep.
    if (m_stepActed) {
        return;
    }
    m_stepActed = true;
    m_applyButton->setEnabled(false);
    finishStep();
    emit apply();
    clearPages();
}

bool ResultsView::confirmDiscardChanges(bool quitting)
{
    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlag(Qt::Sheet);
    // Only the wording depends on quitting; both ask the same question with Cancel as default.
    if (quitting) {
        box.setText(tr("If you quit you'll lose any manual changes you made."));
        box.setInformativeText(tr("Do you want to quit?"));
    } else {
        box.setText(tr("If you go back you'll lose any manual changes you made."));
        box.setInformativeText(tr("Do you want to go back?"));
    }
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void ResultsView::clearPages()
{
    // Forgets the bucket's data along with every page, oldest first.
    m_albums.clear();
    m_rows.clear();
    while (!m_pageHistory.isEmpty()) {
        disposePage(m_pageHistory.takeFirst());
    }
}

// A page may be left from inside one of its own signals, or while a dialog it
// opened runs its own event loop: it is deleted only once control is back in
// the event loop, and a dialog still open over it is closed first and deletes
// it when done. The album picker is a child of the window, not of the page,
// so the dialog that runs at the moment counts as the page's too.
void ResultsView::disposePage(QWidget *page)
{
    // Taken out of the stack at once, so it is no longer shown or current even while its deletion
    // waits.
    m_pageStack->removeWidget(page);
    page->hide();
    QList<QDialog *> dialogs;
    for (QDialog *dialog : page->findChildren<QDialog *>()) {
        if (dialog->isVisible()) {
            dialogs.append(dialog);
        }
    }
    // A modal that is already among the page's dialogs is not added twice.
    auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (modal && !dialogs.contains(modal)) {
        dialogs.append(modal);
    }
    if (dialogs.isEmpty()) {
        page->deleteLater();
        return;
    }
    for (QDialog *dialog : qAsConst(dialogs)) {
        // Queued, so the page is deleted only after the dialog's finished handling has run; with
        // several dialogs each schedules the deletion, and deleteLater still deletes the page
        // once.
        connect(dialog, &QDialog::finished, page, &QObject::deleteLater, Qt::QueuedConnection);
        dialog->reject();
    }
}
