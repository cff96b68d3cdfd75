// The results page over a made-up run of a few hundred tracks in every status.

#include "shots.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/appconstants.h"
#include "model/fix.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/resultsview.h"
#include "review/sidebar.h"
#include "review/tageditor.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"
#include "run/runoutcomes.h"
#include "services/serviceconfig.h"
#include "syntheticrun.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMainWindow>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBar>

namespace {

// Covers go to a cache of the shot's own, never the user's.
const QString &coverCacheRoot()
{
    static QTemporaryDir dir;
    static const QString root = [] {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path()));
        return dir.path();
    }();
    return root;
}

void buildRun()
{
    SyntheticRun::Shape shape;
    shape.albums = 36;
    shape.tracksPerAlbum = 10;
    const auto s = [](TrackStatus status) { return static_cast<int>(status); };
    shape.statuses = {s(TrackStatus::ReadyToFix),   s(TrackStatus::ReadyToFix),   s(TrackStatus::ReadyToFix),
                      s(TrackStatus::AlreadyFixed), s(TrackStatus::ReadyToFix),   s(TrackStatus::DontFix),
                      s(TrackStatus::ReadyToFix),   s(TrackStatus::CannotFix),    s(TrackStatus::Duplicate),
                      s(TrackStatus::ReadyToFix),   s(TrackStatus::AlreadyFixed), s(TrackStatus::DontRemove),
                      s(TrackStatus::Unsure),       s(TrackStatus::NeedsFixing),  s(TrackStatus::Fixed),
                      s(TrackStatus::ErrorFixing),  s(TrackStatus::Removed)};
    shape.mixedEvery = 3;
    shape.missingTracks = 12;
    shape.logEntries = 400;
    shape.incompleteEvery = 5;
    shape.coverCacheRoot = coverCacheRoot();
    SyntheticRun::build(shape);
}

QMainWindow *resultsWindow(ResultsView **viewOut)
{
    buildRun();
    auto *window = new QMainWindow;
    auto *view = new ResultsView;
    QToolBar *toolBar = view->toolBar();
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    window->addToolBar(toolBar);
    window->setCentralWidget(view);
    window->resize(960, 680);
    view->appear();
    *viewOut = view;
    return window;
}

void chooseItem(ResultsView *view, SidebarItemId id)
{
    QListView *list = view->sidebar()->listView();
    QAbstractItemModel *model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(SidebarRole::kItemId).toInt() == static_cast<int>(id)) {
            list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            list->setCurrentIndex(index);
            view->sidebarItemChanged();
            return;
        }
    }
}

// Every shot here: the results window over the made-up run, then setUp on it.
QWidget *resultsShot(const std::function<void(QMainWindow *, ResultsView *)> &setUp)
{
    ResultsView *view = nullptr;
    QMainWindow *window = resultsWindow(&view);
    setUp(window, view);
    return window;
}

QWidget *resultsAlbums()
{
    return resultsShot([](QMainWindow *, ResultsView *) {});
}

QWidget *resultsTracks()
{
    return resultsShot([](QMainWindow *, ResultsView *view) { view->tracksAction()->setChecked(true); });
}

QWidget *resultsStatistics()
{
    return resultsShot([](QMainWindow *, ResultsView *view) { chooseItem(view, SidebarItemId::Statistics); });
}

QWidget *resultsLogs()
{
    return resultsShot([](QMainWindow *, ResultsView *view) { chooseItem(view, SidebarItemId::Logs); });
}

QWidget *resultsUnreachable()
{
    return resultsShot([](QMainWindow *, ResultsView *view) {
        Core::instance()->setRunSummary({QStringLiteral(
            "AcoustID could not be reached; 9 tracks could not be identified. Try again later.")});
        view->appear();
        chooseItem(view, SidebarItemId::Logs);
    });
}

// The settings under the program's own names, as the message bar names their file, in a folder of
// the shot's own: never the user's.
void useProgramSettings()
{
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(AppConstants::organisationName());
    QCoreApplication::setApplicationName(AppConstants::name());
}

// A new user's first run over three albums: no AcoustID client key, so every track ends Cannot
// Fix and nothing else was asked; the message bar says why, as the run left it.
QWidget *resultsWithoutKey(const QSize &size)
{
    useProgramSettings();
    SyntheticRun::Shape shape;
    shape.albums = 3;
    shape.tracksPerAlbum = 9;
    shape.statuses = {static_cast<int>(TrackStatus::CannotFix)};
    shape.logEntries = 40;
    SyntheticRun::build(shape);
    Core *core = Core::instance();
    const QString why = ServiceConfig::missingCredentialMessage(QStringLiteral("AcoustID client key"));
    for (Track *track : core->tracks()) {
        track->setStatusMessage(why);
    }
    core->setRunSummary(RunOutcomes::summary(core->tracks(), {RunOutcomes::KeyedService::AcoustId}));
    auto *window = new QMainWindow;
    auto *view = new ResultsView;
    QToolBar *toolBar = view->toolBar();
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    window->addToolBar(toolBar);
    window->setCentralWidget(view);
    window->resize(size);
    view->appear();
    return window;
}

// Identified, but without the Last.fm and Discogs keys: covers and genres were not looked up.
QWidget *resultsWithoutCoverAndGenreKeys()
{
    useProgramSettings();
    return resultsShot([](QMainWindow *window, ResultsView *view) {
        window->resize(600, 600);
        Core::instance()->setRunSummary(RunOutcomes::summary(
            {}, {RunOutcomes::KeyedService::LastFm, RunOutcomes::KeyedService::Discogs}));
        view->appear();
    });
}

QWidget *resultsMissing()
{
    return resultsShot([](QMainWindow *, ResultsView *view) { chooseItem(view, SidebarItemId::Missing); });
}

// The default 600 x 600 window on the tracks page with the second row's panel open, then step
// run on the list.
QWidget *openPanelShot(const std::function<void(TrackListView *)> &step)
{
    return resultsShot([step](QMainWindow *window, ResultsView *view) {
        window->resize(600, 600);
        view->tracksAction()->setChecked(true);
        // Shown here, so that the panel opens into a laid-out list as it would for a user.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        if (auto *list = qobject_cast<TrackListView *>(view->currentPage())) {
            list->setFocus();
            list->openEditor(list->model()->index(1, 0));
            step(list);
        }
    });
}

// The panel open on All Tags, reached by keyboard.
QWidget *resultsEditor()
{
    return openPanelShot([](TrackListView *list) {
        if (auto *editor = list->findChild<TrackEditor *>()) {
            editor->allTagsAction()->trigger();
            editor->enterFocus();
        }
    });
}

// The panel open on the track's changed tags: the rows beside the scroll bar with fewer badges
// than changes, the panel's new values beside the file's.
QWidget *resultsChanges()
{
    return openPanelShot([](TrackListView *) {});
}

// The log in the default window, the keys on an entry longer than its row.
QWidget *keysLogRow()
{
    return resultsShot([](QMainWindow *window, ResultsView *view) {
        window->resize(600, 600);
        chooseItem(view, SidebarItemId::Logs);
        Shots::setFocusStep(window, [view] {
            auto *log = qobject_cast<QAbstractItemView *>(view->currentPage());
            if (!log) {
                return;
            }
            log->setFocus(Qt::TabFocusReason);
            int longest = 0;
            for (int row = 0; row < qMin(12, log->model()->rowCount()); ++row) {
                const QModelIndex index = log->model()->index(row, 0);
                if (index.data().toString().size() >
                    log->model()->index(longest, 0).data().toString().size()) {
                    longest = row;
                }
            }
            log->setCurrentIndex(log->model()->index(longest, 0));
        });
    });
}

// The tracks page, 800 px wide, with the keys on its list and then step run on it once the
// window is shown.
QWidget *trackListKeysShot(int height, const std::function<void(TrackListView *)> &step)
{
    return resultsShot([height, step](QMainWindow *window, ResultsView *view) {
        window->resize(800, height);
        view->tracksAction()->setChecked(true);
        Shots::setFocusStep(window, [view, step] {
            if (auto *list = qobject_cast<TrackListView *>(view->currentPage())) {
                list->setFocus(Qt::TabFocusReason);
                step(list);
            }
        });
    });
}

// The keyboard's places on the results page, each with the focus as Tab leaves it.
QWidget *keysTrackRow()
{
    return trackListKeysShot(560, [](TrackListView *list) {
        // The second track row, under its album's header.
        list->setCurrentIndex(list->model()->index(2, 0));
    });
}

QWidget *keysTagField()
{
    return trackListKeysShot(600, [](TrackListView *list) {
        list->setCurrentIndex(list->model()->index(1, 0));
        list->openEditor(list->model()->index(1, 0));
        QCoreApplication::processEvents();
        for (TagEditor *row : list->findChildren<TagEditor *>()) {
            if (row->isVisible() && row->change()->definition()->name() == QLatin1String("title")) {
                row->displayWidget()->setFocus(Qt::TabFocusReason);
            }
        }
    });
}

QWidget *keysSidebar()
{
    return resultsShot([](QMainWindow *window, ResultsView *view) {
        window->resize(800, 560);
        view->tracksAction()->setChecked(true);
        Shots::setFocusStep(window, [view] { view->sidebar()->listView()->setFocus(Qt::TabFocusReason); });
    });
}

// A key as the user presses it, to whatever has the focus.
void press(Qt::Key key)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        if (QWidget *focus = QApplication::focusWidget()) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QApplication::sendEvent(focus, &event);
        }
        QCoreApplication::processEvents();
    }
}

// Text typed into whatever has the focus, one key at a time.
void type(const QString &text)
{
    for (const QChar c : text) {
        for (QEvent::Type eventType : {QEvent::KeyPress, QEvent::KeyRelease}) {
            if (QWidget *focus = QApplication::focusWidget()) {
                QKeyEvent event(eventType, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(focus, &event);
            }
        }
    }
    QCoreApplication::processEvents();
}

// Tab from the focus to the open panel's field for the tag.
TagEditor *tabToField(TrackListView *list, const QString &tag)
{
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Tab);
        for (TagEditor *row : list->findChildren<TagEditor *>()) {
            if (row->isVisible() && row->change()->definition()->name() == tag &&
                row->isAncestorOf(QApplication::focusWidget())) {
                return row;
            }
        }
    }
    return nullptr;
}

// A row opened with Return, Tab into its title, Escape: the panel closes, the keys on the row.
QWidget *keysRowAfterEscape()
{
    return trackListKeysShot(560, [](TrackListView *list) {
        list->selectionModel()->setCurrentIndex(list->model()->index(2, 0), QItemSelectionModel::NoUpdate);
        press(Qt::Key_Return);
        if (tabToField(list, QStringLiteral("title"))) {
            press(Qt::Key_Escape);
        }
    });
}

// Down on the sidebar: the next item's page shows, the keys stay on the sidebar.
QWidget *keysSidebarAfterDown()
{
    return resultsShot([](QMainWindow *window, ResultsView *view) {
        window->resize(800, 560);
        chooseItem(view, SidebarItemId::ReadyToFix);
        Shots::setFocusStep(window, [view] {
            view->sidebar()->listView()->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Down);
        });
    });
}

// An album picked for a track from its album field: the panel shows the new album, the keys
// back on the field.
QWidget *keysAlbumPicked()
{
    return trackListKeysShot(600, [](TrackListView *list) {
        const QList<Album *> incomplete = Core::instance()->incompleteAlbums();
        if (incomplete.isEmpty()) {
            return;
        }
        list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
        press(Qt::Key_Return);
        const Track *track = list->model()->index(1, 0).data(Qt::UserRole + 1).value<TrackPointer>().data();
        if (TagEditor *field = tabToField(list, QStringLiteral("albumString"))) {
            // What the picker hands back for the tile picked.
            Album *other = incomplete.first();
            if (track && track->fix() && other == track->fix()->album() && incomplete.size() > 1) {
                other = incomplete.at(1);
            }
            field->handleAlbumPicked(other);
        }
    });
}

// In the default window of 600 by 600, a row's title typed longer than the one proposed: the
// new value takes its room from the file's value beside it, as when the panel opens.
QWidget *keysPanelAfterEdit()
{
    return resultsShot([](QMainWindow *window, ResultsView *view) {
        window->resize(600, 600);
        view->tracksAction()->setChecked(true);
        Shots::setFocusStep(window, [view] {
            auto *list = qobject_cast<TrackListView *>(view->currentPage());
            if (!list) {
                return;
            }
            list->setFocus(Qt::TabFocusReason);
            list->selectionModel()->setCurrentIndex(list->model()->index(1, 0),
                                                    QItemSelectionModel::NoUpdate);
            press(Qt::Key_Return);
            if (tabToField(list, QStringLiteral("title"))) {
                press(Qt::Key_Return);
                press(Qt::Key_End);
                type(QStringLiteral(" (Live at the Old Pier)"));
                press(Qt::Key_Return);
            }
        });
    });
}

} // namespace

CORVALEN_SHOT("keys-panel-after-edit", keysPanelAfterEdit);
CORVALEN_SHOT("keys-row-after-escape", keysRowAfterEscape);
CORVALEN_SHOT("keys-sidebar-after-down", keysSidebarAfterDown);
CORVALEN_SHOT("keys-album-picked", keysAlbumPicked);
CORVALEN_SHOT("results-editor", resultsEditor);
CORVALEN_SHOT("results-changes", resultsChanges);
CORVALEN_SHOT("keys-log-row", keysLogRow);
CORVALEN_SHOT("keys-track-row", keysTrackRow);
CORVALEN_SHOT("keys-tag-field", keysTagField);
CORVALEN_SHOT("keys-sidebar", keysSidebar);
CORVALEN_SHOT("results-albums", resultsAlbums);
CORVALEN_SHOT("results-tracks", resultsTracks);
CORVALEN_SHOT("results-statistics", resultsStatistics);
CORVALEN_SHOT("results-logs", resultsLogs);
CORVALEN_SHOT("results-missing", resultsMissing);
CORVALEN_SHOT("results-unreachable", resultsUnreachable);
CORVALEN_SHOT("results-nokey", [] { return resultsWithoutKey(QSize(600, 600)); });
CORVALEN_SHOT("results-nokey-large", [] { return resultsWithoutKey(QSize(1000, 720)); });
CORVALEN_SHOT("results-nokeys-covers", resultsWithoutCoverAndGenreKeys);
