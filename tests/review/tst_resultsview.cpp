/*
 * Drives the review page, ResultsView, through Qt Test. Each test fills the shared ReviewFixture
 * with albums and tracks of chosen statuses, builds a view and calls appear() to populate it. It
 * then works the view by mouse, keys, sidebar choices or direct calls, and checks the pages, the
 * apply button, the dialogs and where the keyboard focus lands. init and cleanup clear the
 * fixture, and cleanup also resets the Core singleton's steps and music folder, so one test's
 * tracks or step never reach the next. The helpers answer message boxes from a polling timer, wrap
 * the view in a main window the way the application does, and record the path Tab takes.
 */
#include "review/resultsview.h"

#include "kit/fader.h"
#include "kit/slidetransition.h"
#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "pipeline/stepsstate.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/coalescedcall.h"
#include "review/sidebar.h"
#include "review/statisticsview.h"
#include "kit/elidinglabel.h"
#include "kit/messagebar.h"
#include "model/fix.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "review/albumpicker.h"
#include "review/tageditor.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QHelpEvent>
#include <QToolBar>
#include <QToolTip>
#include <QtTest>

namespace {

// Statuses as plain ints, the form that addAlbum and the fixture's track builders take.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// Two passes of the event loop, so that events posted while the first pass runs (a queued update,
// for instance) get a second chance before the test checks anything.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Runs the deferred deletions too.
void settleAll()
{
    settle();
    // processEvents leaves deleteLater requests pending, so they are sent here explicitly; the
    // last settle handles whatever those deletions posted in turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

// Makes one album whose title is the key upper-cased and whose artist is "Artist " plus the key.
// It is declared with as many tracks as are made, numbered from 1, each at the given status. For
// key "a" and 3 this gives album "A" by "Artist a" with tracks 1, 2 and 3, returned in number
// order.
QList<Track *> addAlbum(const QString &key, int tracks, int status)
{
    Album *album = ReviewFixture::album(key, key.toUpper(), QStringLiteral("Artist ") + key, tracks);
    QList<Track *> list;
    for (int n = 1; n <= tracks; ++n) {
        list << ReviewFixture::track(album, n, status);
    }
    return list;
}

// The texts of the next message box, answered with the given button.
struct BoxAnswer
{
    QString text;
    QString informative;
    // Turns true only once a visible box was found and answered, so a test can tell that the box
    // appeared at all.
    bool seen = false;
};

// Polls every 10 ms for a visible QMessageBox among the top-level widgets, records its two texts
// and clicks the given button. It must be started before the action that opens the box, because
// the box's exec() blocks the test and the timer fires inside the box's own loop. The timer
// deletes itself after one answer, so each call answers one box, and answer must outlive it.
void answerNextBox(QMessageBox::StandardButton button, BoxAnswer *answer)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, answer] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible()) {
                answer->text = box->text();
                answer->informative = box->informativeText();
                answer->seen = true;
                // The click ends the box's exec(), which hands control back to the code that
                // opened it.
                box->button(button)->click();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start();
}

// Picks a sidebar item as a click would. It finds the row whose kItemId matches, selects it and
// makes it current, then calls itemClicked directly, since changing the selection through the
// model emits no clicked signal. QFAIL only returns from this helper; the caller carries on with
// the test already marked failed.
void choose(ResultsView &view, SidebarItemId id)
{
    QListView *list = view.sidebar()->listView();
    QAbstractItemModel *model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(SidebarRole::kItemId).toInt() == static_cast<int>(id)) {
            list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            list->setCurrentIndex(index);
            view.sidebar()->itemClicked(index);
            return;
        }
    }
    QFAIL("no such sidebar item");
}

// Counts the sub-pages entering the page stack.
class PageCounter : public QObject
{
public:
    // Counts each ChildAdded event on the stack whose child is a widget, letting every event
    // through by returning false. A page that is reused adds no child, so the count tells how many
    // pages were built.
    explicit PageCounter(QStackedWidget *stack) { stack->installEventFilter(this); }
    int pages = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // ChildAdded also arrives for children that are not widgets; the qobject_cast leaves those
        // uncounted.
        if (event->type() == QEvent::ChildAdded &&
            qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            ++pages;
        }
        return false;
    }
};

int fadersOn(QWidget *widget)
{
    // Counts every Fader anywhere below the widget; tests compare this count before and after a
    // switch to see whether a fade was started.
    return widget->findChildren<Fader *>().size();
}

// A music folder of 2500 files in 50 folders: a job of three steps.
QString makeSteppedTree()
{
    // Each file holds a single byte, and files already there are skipped, so repeated calls reuse
    // the tree.
    const QString root = TestEnvironment::home() + QStringLiteral("/stepped");
    for (int folder = 1; folder <= 50; ++folder) {
        // Zero-padded to two digits, so folder 7 becomes "f07" and track 3 becomes "t03.mp3".
        const QString dir = root + QStringLiteral("/f%1").arg(folder, 2, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int track = 1; track <= 50; ++track) {
            QFile file(dir + QStringLiteral("/t%1.mp3").arg(track, 2, 10, QLatin1Char('0')));
            if (!file.exists() && file.open(QIODevice::WriteOnly)) {
                file.write("x");
            }
        }
    }
    return root;
}

// Loads the stepped tree until Core stands at the given step.
void standAtStep(int step)
{
    // resetSteps starts the job over. Each turn of the loop marks the current step done and loads
    // again, and the loop relies on that raising the step. For step 3 it turns twice (1 to 2, 2 to
    // 3); for step 1 it does not turn at all.
    Core *core = Core::instance();
    resetSteps();
    core->setMusicFolder(makeSteppedTree());
    core->loadFiles();
    while (core->stepsState().current < step) {
        finishStep();
        core->loadFiles();
    }
}

// The page in a main window as the application shows it: the page appears first and its tool
// bar is taken into the window after that.
struct Window
{
    QMainWindow window;
    // setCentralWidget gives the view to the window, and the window, destroyed with the struct,
    // takes the view with it.
    ResultsView *view = new ResultsView;

    Window()
    {
        window.setCentralWidget(view);
        window.resize(900, 640);
        // The tool bar is fetched only after appear(), the order this helper reproduces. It is
        // fixed in place so tabbing does not meet a movable handle.
        view->appear();
        QToolBar *bar = view->toolBar();
        bar->setMovable(false);
        window.addToolBar(bar);
        window.show();
    }

    QListView *sidebar() const { return view->sidebar()->listView(); }
    // Null whenever the current page is not a TrackListView, for example while the album grid
    // shows.
    TrackListView *list() const { return qobject_cast<TrackListView *>(view->currentPage()); }
};

QWidget *focus()
{
    return QApplication::focusWidget();
}

// Tab from the focus until it rests in the panel's field for the tag; that field's tag editor.
TagEditor *tabToField(TrackEditor *editor, const QString &name)
{
    // Presses Tab up to 60 times. After each press it takes the visible field whose tag definition
    // is named name and which contains the focus. It returns null if the focus never gets there,
    // so callers QVERIFY the result.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(focus(), Qt::Key_Tab);
        settle();
        for (TagEditor *field : editor->findChildren<TagEditor *>()) {
            if (field->isVisible() && field->change()->definition()->name() == name &&
                field->isAncestorOf(focus())) {
                return field;
            }
        }
    }
    return nullptr;
}

// One round of Tab from the sidebar back to it.
QStringList tabRound(const Window &w)
{
    // Names each stop: "page" for the current page widget, "sidebar" for its list, a button's
    // text, otherwise the widget's class name, or "none" with no focus. The round starts from the
    // sidebar and stops when Tab returns there, without recording the sidebar a second time; 40
    // presses bound a round that never closes.
    QStringList round;
    w.sidebar()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        QWidget *at = focus();
        auto *button = qobject_cast<QAbstractButton *>(at);
        round.append(at == w.view->currentPage() ? QStringLiteral("page")
                     : at == w.sidebar()         ? QStringLiteral("sidebar")
                     : button                    ? button->text()
                     : at                        ? QString::fromLatin1(at->metaObject()->className())
                                                 : QStringLiteral("none"));
        QTest::keyClick(at, Qt::Key_Tab);
        if (focus() == w.sidebar()) {
            break;
        }
    }
    return round;
}

} // namespace

// Each private slot is one test, and a slot named X_data supplies the rows that X runs once per
// row. initTestCase runs once; init and cleanup run around every test.
class TestResultsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listOrGrid_data();
    void listOrGrid();
    void applyButtonFollowsTicks();
    void applyEnabledBy_data();
    void applyEnabledBy();
    void applyAsksFirst();
    void stepButtons_data();
    void stepButtons();
    void proceedActsOnce_data();
    void proceedActsOnce();
    void albumSlidesInAndBack();
    void backOnSinglePageAsks_data();
    void backOnSinglePageAsks();
    void quittingAsks();
    void reportsHideViewActionsWithFade();
    void viewActionsBuildOnce();
    void pageLeftWhileItsDialogRuns_data();
    void pageLeftWhileItsDialogRuns();
    void pageLeftFromItsOwnSignal();
    void applyButtonCoalesced();
    void switchingDuringBurst();
    void rowSaysWhyItCannotBeFixed();
    void runFailureSaidOnce();
    void closedPanelLeavesKeysOnRow_data();
    void closedPanelLeavesKeysOnRow();
    void sidebarKeepsTheKeys();
    void albumPickedByKeys_data();
    void albumPickedByKeys();
    void backtabMirrorsTab();
    void tabOrderStays();
};

void TestResultsView::initTestCase()
{
    TestEnvironment::setApplicationNames();
}

void TestResultsView::init()
{
    ReviewFixture::clear();
}

void TestResultsView::cleanup()
{
    // Core is reloaded with no music folder, so a stepped tree left by standAtStep does not carry
    // its step into the next test.
    ReviewFixture::clear();
    resetSteps();
    Core::instance()->setMusicFolder(QString());
    Core::instance()->loadFiles();
}

// Which page appear() opens with. One album of 200 tracks and five albums of 19 tracks in all give
// the track list; two albums of 20 tracks give the album grid.
void TestResultsView::listOrGrid_data()
{
    QTest::addColumn<QList<int>>("albumSizes");
    QTest::addColumn<bool>("list");
    QTest::newRow("one album of 200") << QList<int>{200} << true;
    QTest::newRow("five albums, 19 tracks") << QList<int>{4, 4, 4, 4, 3} << true;
    QTest::newRow("two albums, 20 tracks") << QList<int>{10, 10} << false;
}

void TestResultsView::listOrGrid()
{
    QFETCH(QList<int>, albumSizes);
    QFETCH(bool, list);
    for (int a = 0; a < albumSizes.size(); ++a) {
        addAlbum(QStringLiteral("a%1").arg(a), albumSizes.at(a), kReadyToFix);
    }
    ResultsView view;
    view.appear();
    // Whichever kind it chose, appear() leaves exactly one page in the history.
    QCOMPARE(view.pageHistory().size(), 1);
    if (list) {
        auto *page = qobject_cast<TrackListView *>(view.currentPage());
        QVERIFY(page);
        // For albums of 4, 4, 4, 4 and 3 the total is 19, so the list should hold 19 track rows
        // plus 5 headers: 24 rows.
        int total = 0;
        for (int size : albumSizes) {
            total += size;
        }
        // Every track under its album's header.
        QCOMPARE(page->model()->rowCount(), total + albumSizes.size());
        QVERIFY(view.tracksAction()->isChecked());
        QVERIFY(!view.albumsAction()->isChecked());
    } else {
        auto *page = qobject_cast<AlbumListView *>(view.currentPage());
        QVERIFY(page);
        // The grid holds one row per album and nothing else.
        QCOMPARE(page->model()->rowCount(), albumSizes.size());
        QVERIFY(view.albumsAction()->isChecked());
        QVERIFY(!view.tracksAction()->isChecked());
    }
}

// Turning every track off through toggleFix leaves nothing to write: the button reads No Changes,
// is disabled and is no longer the default. Turning one back on restores it. settle() lets the
// button's update, which follows the status changes, run before each check.
void TestResultsView::applyButtonFollowsTicks()
{
    const QList<Track *> tracks = addAlbum(QStringLiteral("a"), 3, kReadyToFix);
    ResultsView view;
    view.appear();
    QCOMPARE(view.applyButton()->text(), QStringLiteral("Apply Changes"));
    QVERIFY(view.applyButton()->isEnabled());
    QVERIFY(view.applyButton()->isDefault());

    for (Track *track : tracks) {
        track->toggleFix();
    }
    settle();
    QCOMPARE(view.applyButton()->text(), QStringLiteral("No Changes"));
    QVERIFY(!view.applyButton()->isEnabled());
    QVERIFY(!view.applyButton()->isDefault());

    tracks.first()->toggleFix();
    settle();
    QCOMPARE(view.applyButton()->text(), QStringLiteral("Apply Changes"));
    QVERIFY(view.applyButton()->isEnabled());
}

void TestResultsView::applyEnabledBy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // A Duplicate track beside tracks that are AlreadyFixed is enough to enable the button.
    QTest::newRow("duplicates") << static_cast<int>(TrackStatus::Duplicate) << QStringLiteral("Apply Changes")
                                << true;
    // The Fixer writes nothing for a Missing track: an apply would do nothing.
    QTest::newRow("missing") << static_cast<int>(TrackStatus::Missing) << QStringLiteral("No Changes")
                             << false;
}

void TestResultsView::applyEnabledBy()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // Two AlreadyFixed tracks give nothing to apply on their own, so the one added track alone
    // decides the button.
    addAlbum(QStringLiteral("a"), 2, static_cast<int>(TrackStatus::AlreadyFixed));
    if (status == static_cast<int>(TrackStatus::Missing)) {
        // The Missing track is built with bareTrack rather than under an album.
        ReviewFixture::bareTrack(status);
    } else {
        addAlbum(QStringLiteral("b"), 1, status);
    }
    ResultsView view;
    view.appear();
    QCOMPARE(view.applyButton()->text(), text);
    QCOMPARE(view.applyButton()->isEnabled(), enabled);
}

// Cancel leaves apply unsent and the page in place; Ok emits apply once and empties the page
// history. One BoxAnswer serves both rounds, each call overwriting it.
void TestResultsView::applyAsksFirst()
{
    addAlbum(QStringLiteral("a"), 2, kReadyToFix);
    ResultsView view;
    view.appear();
    QSignalSpy applied(&view, &ResultsView::apply);

    BoxAnswer answer;
    answerNextBox(QMessageBox::Cancel, &answer);
    // The click returns only after the box closes, because the box's exec() runs inside the click;
    // that is why answer.seen can be checked right after.
    QTest::mouseClick(view.applyButton(), Qt::LeftButton);
    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QStringLiteral("Corvalen will apply changes to your music files."));
    QCOMPARE(answer.informative, QStringLiteral("Do you want to continue?"));
    QCOMPARE(applied.count(), 0);
    QCOMPARE(view.pageHistory().size(), 1);

    answerNextBox(QMessageBox::Ok, &answer);
    QTest::mouseClick(view.applyButton(), Qt::LeftButton);
    QCOMPARE(applied.count(), 1);
    QVERIFY(view.pageHistory().isEmpty());
}

void TestResultsView::stepButtons_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("text");
    // The button text names the next step, or says that the last step is being finished.
    QTest::newRow("step 2 of 3") << 2 << QStringLiteral("No changes, proceed to step 3");
    QTest::newRow("step 3 of 3") << 3 << QStringLiteral("No changes, finish last step");
}

void TestResultsView::stepButtons()
{
    QFETCH(int, step);
    QFETCH(QString, text);
    // Core is moved to the step first, so the view built afterwards reads the count of 3 for its
    // button text and tooltip.
    standAtStep(step);
    QCOMPARE(Core::instance()->stepsState().steps, 3);
    // With only AlreadyFixed tracks there is nothing to apply, so the button offers to move on
    // instead, still enabled and default.
    addAlbum(QStringLiteral("a"), 2, static_cast<int>(TrackStatus::AlreadyFixed));
    ResultsView view;
    view.appear();
    QCOMPARE(view.applyButton()->text(), text);
    QVERIFY(view.applyButton()->isEnabled());
    QVERIFY(view.applyButton()->isDefault());
    QCOMPARE(view.applyButton()->toolTip(),
             QStringLiteral("Step %1 of 3: duplicates are looked for within each step.").arg(step));
}

void TestResultsView::proceedActsOnce_data()
{
    QTest::addColumn<int>("step");
    // Step 1 moves on through continueStep; step 3, the last, finishes through apply.
    QTest::newRow("proceed") << 1;
    QTest::newRow("finish") << 3;
}

// A double click, or a retry after the next step could not start, must neither
// record an unprocessed step as done nor finish the job twice.
void TestResultsView::proceedActsOnce()
{
    QFETCH(int, step);
    standAtStep(step);
    addAlbum(QStringLiteral("a"), 2, static_cast<int>(TrackStatus::AlreadyFixed));
    ResultsView view;
    view.appear();
    QSignalSpy continued(&view, &ResultsView::continueStep);
    QSignalSpy applied(&view, &ResultsView::apply);
    QSettings settings;
    // Read before the click so the rise of exactly one can be checked afterwards.
    const int nextBefore = settings.value(QStringLiteral("stepsNext")).toInt();

    QTest::mouseClick(view.applyButton(), Qt::LeftButton);
    // The first click turns the button off. The direct calls and the double click that follow must
    // not emit anything again.
    QVERIFY(!view.applyButton()->isEnabled());
    view.goToNextStep();
    view.finishSteps();
    QTest::mouseDClick(view.applyButton(), Qt::LeftButton);
    // Status changes meanwhile leave it off.
    view.updateApplyButton();
    QVERIFY(!view.applyButton()->isEnabled());

    QCOMPARE(continued.count() + applied.count(), 1);
    // Step 1 must have emitted continueStep and step 3 apply, each once.
    QCOMPARE(step == 1 ? continued.count() : applied.count(), 1);
    // sync() rereads storage, so the value written by the view's own settings object is seen here.
    settings.sync();
    if (step == 1) {
        QCOMPARE(settings.value(QStringLiteral("stepsNext")).toInt(), nextBefore + 1);
    }

    // Shown again (the next step could not start): the button works again.
    view.disappear();
    view.appear();
    QVERIFY(view.applyButton()->isEnabled());
}

void TestResultsView::albumSlidesInAndBack()
{
    // Two albums of 12 tracks make the grid the first page.
    addAlbum(QStringLiteral("a"), 12, kReadyToFix);
    addAlbum(QStringLiteral("b"), 12, kReadyToFix);
    ResultsView view;
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appear();
    settle();
    auto *grid = qobject_cast<AlbumListView *>(view.currentPage());
    QVERIFY(grid);

    // Row 1 of the grid is clicked; its Album is read beforehand from Qt::UserRole through a
    // QPointer.
    const QModelIndex first = grid->model()->index(1, 0);
    const Album *album = first.data(Qt::UserRole).value<QPointer<Album>>().data();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(first).center());
    auto *list = qobject_cast<TrackListView *>(view.currentPage());
    QVERIFY(list);
    QCOMPARE(view.pageHistory().size(), 2);
    // The slide covers the new page at the size the stack gives it, before any layout pass.
    if (auto *slide = list->findChild<SlideTransition *>()) {
        QCOMPARE(slide->size(), view.findChild<QStackedWidget *>()->contentsRect().size());
        QCOMPARE(list->size(), slide->size());
    }
    // 12 tracks plus the album's own header give 13 rows, and the first row is that Album.
    QCOMPARE(list->model()->rowCount(), 13);
    QCOMPARE(list->model()->list().first(), album);
    QPointer<TrackListView> guard(list);

    // Back takes the album's list away and shows the same grid, not a new one.
    QSignalSpy cancelled(&view, &ResultsView::cancel);
    view.cancelClicked();
    QCOMPARE(view.currentPage(), grid);
    QCOMPARE(view.pageHistory().size(), 1);
    // With a page to return to, Back emits no cancel.
    QCOMPARE(cancelled.count(), 0);
    settleAll();
    // The album's list is deleted only once deferred deletions run.
    QVERIFY(guard.isNull());
}

void TestResultsView::backOnSinglePageAsks_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("cancel keeps the page") << false;
    QTest::newRow("ok goes back") << true;
}

// With a single page Back asks first: Ok emits cancel and empties the history, while Cancel keeps
// the very same page widget.
void TestResultsView::backOnSinglePageAsks()
{
    QFETCH(bool, agree);
    addAlbum(QStringLiteral("a"), 3, kReadyToFix);
    ResultsView view;
    view.appear();
    QWidget *page = view.currentPage();
    QSignalSpy cancelled(&view, &ResultsView::cancel);

    BoxAnswer answer;
    answerNextBox(agree ? QMessageBox::Ok : QMessageBox::Cancel, &answer);
    view.cancelClicked();
    QVERIFY(answer.seen);
    QCOMPARE(answer.text, QStringLiteral("If you go back you'll lose any manual changes you made."));
    QCOMPARE(answer.informative, QStringLiteral("Do you want to go back?"));
    QCOMPARE(cancelled.count(), agree ? 1 : 0);
    if (agree) {
        QVERIFY(view.pageHistory().isEmpty());
    } else {
        QCOMPARE(view.currentPage(), page);
    }
}

void TestResultsView::quittingAsks()
{
    ResultsView view;
    BoxAnswer answer;
    answerNextBox(QMessageBox::Cancel, &answer);
    // Called with true, the question speaks of quitting; the result is the answer, false on Cancel
    // and true on Ok. No appear() is needed.
    QVERIFY(!view.confirmDiscardChanges(true));
    QCOMPARE(answer.text, QStringLiteral("If you quit you'll lose any manual changes you made."));
    QCOMPARE(answer.informative, QStringLiteral("Do you want to quit?"));
    answerNextBox(QMessageBox::Ok, &answer);
    QVERIFY(view.confirmDiscardChanges(true));
}

void TestResultsView::reportsHideViewActionsWithFade()
{
    // With animations off no Fader would be made, so the counts could not be checked.
    if (qEnvironmentVariableIsSet("CORVALEN_NO_ANIMATIONS")) {
        QSKIP("Fades are switched off");
    }
    addAlbum(QStringLiteral("a"), 3, kReadyToFix);
    addAlbum(QStringLiteral("b"), 3, kDontFix);
    ResultsView view;
    QToolBar *bar = view.toolBar();
    bar->resize(600, 40);
    view.appear();
    choose(view, SidebarItemId::ReadyToFix);
    QVERIFY(view.viewActionGroup()->isVisible());
    QVERIFY(view.viewActionGroup()->isEnabled());
    // The baseline is taken only after pending and deferred events have run, so nothing still
    // queued from the first choice is counted.
    settleAll();
    int faders = fadersOn(bar);

    // The group goes from shown to hidden here, so exactly one new fade is expected.
    choose(view, SidebarItemId::Statistics);
    QVERIFY(qobject_cast<StatisticsView *>(view.currentPage()));
    QVERIFY(!view.viewActionGroup()->isVisible());
    QVERIFY(!view.viewActionGroup()->isEnabled());
    QCOMPARE(fadersOn(bar), ++faders);

    // Already hidden, so no new fade.
    choose(view, SidebarItemId::Logs);
    QVERIFY(!view.viewActionGroup()->isVisible());
    QCOMPARE(fadersOn(bar), faders);

    choose(view, SidebarItemId::ReadyToFix);
    QVERIFY(view.viewActionGroup()->isVisible());
    QCOMPARE(fadersOn(bar), ++faders);

    // Already shown, so no new fade either.
    choose(view, SidebarItemId::DontFix);
    QVERIFY(view.viewActionGroup()->isVisible());
    QCOMPARE(fadersOn(bar), faders);
}

// Each view action builds exactly one new page while the history stays at one, so switching views
// replaces the page instead of stacking it.
void TestResultsView::viewActionsBuildOnce()
{
    addAlbum(QStringLiteral("a"), 12, kReadyToFix);
    addAlbum(QStringLiteral("b"), 12, kReadyToFix);
    ResultsView view;
    auto *stack = view.findChild<QStackedWidget *>();
    QVERIFY(stack);
    // Installed before appear() so the first page is counted too.
    PageCounter counter(stack);

    view.appear();
    QCOMPARE(counter.pages, 1);
    QVERIFY(qobject_cast<AlbumListView *>(view.currentPage()));

    view.tracksAction()->trigger();
    QCOMPARE(counter.pages, 2);
    auto *list = qobject_cast<TrackListView *>(view.currentPage());
    QVERIFY(list);
    // 24 tracks plus 2 album headers give 26 rows.
    QCOMPARE(list->model()->rowCount(), 26);

    view.albumsAction()->trigger();
    QCOMPARE(counter.pages, 3);
    QVERIFY(qobject_cast<AlbumListView *>(view.currentPage()));
    QCOMPARE(view.pageHistory().size(), 1);
}

// A sub-page that runs a dialog of its own when the page is replaced lives on
// until the dialog has returned.
void TestResultsView::pageLeftWhileItsDialogRuns_data()
{
    QTest::addColumn<bool>("childOfPage");
    QTest::newRow("dialog of the page") << true;
    // As the album picker is.
    QTest::newRow("dialog of the window") << false;
}

void TestResultsView::pageLeftWhileItsDialogRuns()
{
    QFETCH(bool, childOfPage);
    addAlbum(QStringLiteral("a"), 3, kReadyToFix);
    ResultsView view;
    view.appear();
    QPointer<QWidget> page = view.currentPage();
    QVERIFY(page);
    // The dialog is a child of the page or of the view; the page's replacement must not destroy it
    // while exec() runs.
    auto *dialog = new QDialog(childOfPage ? page.data() : &view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Queued with a zero timer so the switch runs inside the dialog's exec() loop, replacing the
    // page while the dialog is still open.
    QTimer::singleShot(0, &view, [&view] { choose(view, SidebarItemId::Statistics); });
    // exec() must return, with Rejected, while the old page object still exists.
    const int result = dialog->exec();
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!page.isNull());
    QVERIFY(qobject_cast<StatisticsView *>(view.currentPage()));
    // Only once deferred deletions run is the old page gone.
    settleAll();
    QVERIFY(page.isNull());
}

void TestResultsView::pageLeftFromItsOwnSignal()
{
    addAlbum(QStringLiteral("a"), 12, kReadyToFix);
    addAlbum(QStringLiteral("b"), 12, kReadyToFix);
    ResultsView view;
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appear();
    auto *grid = qobject_cast<AlbumListView *>(view.currentPage());
    QVERIFY(grid);
    // The grid's own click replaces every page, the grid among them.
    connect(grid, &AlbumListView::clicked, &view, [&view] { view.tracksAction()->trigger(); });
    // Watches the grid, which is replaced from inside its own clicked emission.
    QPointer<AlbumListView> guard(grid);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(0, 0)).center());
    // The click returns while the grid's own handling is still on the stack. The grid must be
    // freed only later, through deferred deletion, and the history then holds just the new list.
    QVERIFY(qobject_cast<TrackListView *>(view.currentPage()));
    settleAll();
    QVERIFY(guard.isNull());
    QCOMPARE(view.pageHistory().size(), 1);
}

// 10000 status changes in a row must run the CoalescedCall named applyButtonUpdate once or twice,
// not once per change; runs() is read before and after.
void TestResultsView::applyButtonCoalesced()
{
    constexpr int kTracks = 10000;
    const QList<Track *> tracks = addAlbum(QStringLiteral("big"), kTracks, kReadyToFix);
    ResultsView view;
    view.appear();
    auto *update = view.findChild<CoalescedCall *>(QStringLiteral("applyButtonUpdate"));
    QVERIFY(update);
    const int before = update->runs();
    for (Track *track : tracks) {
        track->toggleFix();
    }
    settle();
    const int updates = update->runs() - before;
    QVERIFY2(updates >= 1 && updates <= 2, qPrintable(QString::number(updates)));
    QCOMPARE(view.applyButton()->text(), QStringLiteral("No Changes"));

    // Not followed while another page shows.
    view.disappear();
    tracks.first()->toggleFix();
    settle();
    // After disappear() a further change does not run the update at all.
    QCOMPARE(update->runs() - before, updates);
}

// Page switches while statuses change in bulk. Every 100th toggle switches to the next of five
// sidebar items, and every 300th also triggers the tracks view. For i from 0 to 1499 that makes 15
// switches (0, 100, ..., 1400), 5 of them with the trigger (0, 300, 600, 900, 1200).
void TestResultsView::switchingDuringBurst()
{
    const QList<Track *> tracks = addAlbum(QStringLiteral("a"), 1500, kReadyToFix);
    addAlbum(QStringLiteral("b"), 30, kDontFix);
    ResultsView view;
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appear();
    const SidebarItemId items[] = {SidebarItemId::DontFix, SidebarItemId::ReadyToFix,
                                   SidebarItemId::Statistics, SidebarItemId::Logs, SidebarItemId::Incomplete};
    int step = 0;
    for (int i = 0; i < tracks.size(); ++i) {
        tracks.at(i)->toggleFix();
        if (i % 100 == 0) {
            choose(view, items[step++ % 5]);
            if (i % 300 == 0) {
                view.tracksAction()->trigger();
            }
            QCoreApplication::processEvents();
        }
    }
    settleAll();
    choose(view, SidebarItemId::DontFix);
    QCOMPARE(view.pageHistory().size(), 1);
    // Each ReadyToFix track toggled becomes DontFix: 1500 toggled plus the 30 already DontFix
    // gives 1530.
    QCOMPARE(Core::instance()->countWithStatus(kDontFix), 1530);
    QCOMPARE(view.applyButton()->text(), QStringLiteral("No Changes"));
    auto *grid = qobject_cast<AlbumListView *>(view.currentPage());
    QVERIFY(grid);
    // Both albums now have DontFix tracks, so the grid shows two rows.
    QCOMPARE(grid->model()->rowCount(), 2);
}

void TestResultsView::rowSaysWhyItCannotBeFixed()
{
    // Pointing at a Cannot Fix row tells why it has no fix.
    const QString why = QStringLiteral("AcoustID could not be reached (Connection refused)");
    // One track carries the message and the other has none, so exactly one row should explain
    // itself.
    ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix))->setStatusMessage(why);
    ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix));
    ResultsView view;
    view.resize(700, 500);
    view.show();
    view.appear();
    choose(view, SidebarItemId::CannotFix);
    auto *page = qobject_cast<TrackListView *>(view.currentPage());
    QVERIFY(page);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QStringList tips;
    for (int row = 0; row < page->model()->rowCount(); ++row) {
        const QModelIndex index = page->model()->index(row, 0);
        // Rows whose Qt::UserRole converts to true are passed over, leaving only the two track
        // rows.
        if (index.data(Qt::UserRole).toBool()) {
            continue;
        }
        // Any earlier tip is hidden first, and its going awaited, so a visible tip afterwards
        // belongs to this row.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint at = page->visualRect(index).center();
        // A tooltip help event at the row's centre, in viewport and global coordinates, sent to
        // the viewport as hovering would.
        QHelpEvent event(QEvent::ToolTip, at, page->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page->viewport(), &event);
        tips << (QToolTip::isVisible() ? QToolTip::text() : QString());
    }
    tips.sort();
    // Sorted, the empty text of the row without a message comes first, so the order of the rows
    // does not matter.
    QCOMPARE(tips, (QStringList{QString(), why}));

    // The open track shows it too, with the file's information.
    for (int row = 0; row < page->model()->rowCount(); ++row) {
        const QModelIndex index = page->model()->index(row, 0);
        // The row to open is the one whose ToolTipRole holds the message.
        if (index.data(Qt::ToolTipRole).toString() == why) {
            QTest::mouseClick(page->viewport(), Qt::LeftButton, Qt::NoModifier,
                              page->visualRect(index).center());
        }
    }
    auto *editor = page->findChild<TrackEditor *>();
    QVERIFY(editor);
    QAction *info = nullptr;
    for (QAction *action : editor->findChildren<QAction *>()) {
        // The action is found by its translated text, so the comparison goes through the same
        // tr().
        if (action->text() == TrackEditor::tr("File information")) {
            info = action;
        }
    }
    QVERIFY(info);
    info->trigger();
    QStringList shown;
    // Every ElidingLabel in the editor is gathered; the message must be one of them, and the
    // joined texts are printed if it is not.
    for (ElidingLabel *label : editor->findChildren<ElidingLabel *>()) {
        shown << label->text();
    }
    QVERIFY2(shown.contains(why), qPrintable(shown.join(QLatin1Char('|'))));
}

void TestResultsView::runFailureSaidOnce()
{
    // A service that failed the whole run is said once, above the lists, in plain words.
    const QString said =
        QStringLiteral("AcoustID could not be reached; 9 tracks could not be identified. Try again later.");
    for (int n = 0; n < 9; ++n) {
        ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix));
    }
    // The summary is set before the view is built, and appear() must show it in a single bar.
    Core::instance()->setRunSummary({said});
    ResultsView view;
    view.resize(700, 500);
    view.show();
    view.appear();
    auto *bar = view.findChild<MessageBar *>();
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->message(), said);
    QCOMPARE(view.findChildren<MessageBar *>().size(), 1);

    // The next run's results, without a failure, show no bar.
    ReviewFixture::clear();
    ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix));
    // appear() again reads the fixture's new content; the bar found earlier must now be hidden.
    view.appear();
    QVERIFY(!bar->isVisible());
}

void TestResultsView::closedPanelLeavesKeysOnRow_data()
{
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("escape in a field") << false;
    QTest::newRow("the panel's close button") << true;
}

// Closing a row's panel from inside it leaves the keys on that row, not on the widget that
// follows the list in the window.
void TestResultsView::closedPanelLeavesKeysOnRow()
{
    QFETCH(bool, closeButton);
    const QList<Track *> tracks = addAlbum(QStringLiteral("a"), 8, kReadyToFix);
    addAlbum(QStringLiteral("b"), 8, kDontFix);
    addAlbum(QStringLiteral("c"), 8, static_cast<int>(TrackStatus::Duplicate));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    TrackListView *list = w.list();
    QVERIFY(list);
    QCOMPARE(focus(), list);
    // Row 0 is album a's header and row 1 its first track, so row 2 is tracks.at(1).
    const QModelIndex row = list->model()->index(2, 0);
    QCOMPARE(row.data(Qt::UserRole + 1).value<TrackPointer>().data(), tracks.at(1));
    // NoUpdate moves the current row without selecting it, as the arrow keys leave it.
    list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    // Return on the current row opens that track's editor.
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    auto *editor = qobject_cast<TrackEditor *>(tracks.at(1)->editor());
    QVERIFY(editor);
    if (closeButton) {
        QWidget *button = nullptr;
        for (QToolBar *bar : editor->findChildren<QToolBar *>()) {
            button = bar->widgetForAction(editor->closeAction());
        }
        QVERIFY(button);
        // Up to 20 Tabs to walk the focus onto the close button.
        for (int i = 0; i < 20 && focus() != button; ++i) {
            QTest::keyClick(focus(), Qt::Key_Tab);
        }
        QCOMPARE(focus(), button);
        QTest::keyClick(button, Qt::Key_Return);
    } else {
        TagEditor *field = tabToField(editor, QStringLiteral("title"));
        QVERIFY(field);
        QCOMPARE(focus(), field->displayWidget());
        // Escape in the title field closes the panel from inside it.
        QTest::keyClick(focus(), Qt::Key_Escape);
    }
    settleAll();
    QVERIFY(!tracks.at(1)->editor());
    // The focus and the current row are back where they were before the panel opened.
    QCOMPARE(focus(), list);
    QCOMPARE(list->currentIndex(), row);
    // The next arrow walks the rows; the sidebar stays where it was.
    QTest::keyClick(focus(), Qt::Key_Down);
    settle();
    QCOMPARE(list->currentIndex().row(), 3);
    QCOMPARE(w.view->currentPage(), list);
    QCOMPARE(w.view->sidebar()->currentItemId(), int(SidebarItemId::ReadyToFix));
}

// The arrows walk the sidebar's items, each showing its page, and the keys stay on the sidebar
// until Tab takes them into the page.
void TestResultsView::sidebarKeepsTheKeys()
{
    addAlbum(QStringLiteral("a"), 8, kReadyToFix);
    addAlbum(QStringLiteral("b"), 8, kDontFix);
    const QList<Track *> duplicates =
        addAlbum(QStringLiteral("c"), 8, static_cast<int>(TrackStatus::Duplicate));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.sidebar()->setFocus(Qt::TabFocusReason);
    // The sidebar opens on the ReadyToFix item.
    QCOMPARE(w.view->sidebar()->currentItemId(), int(SidebarItemId::ReadyToFix));

    QTest::keyClick(focus(), Qt::Key_Down);
    settle();
    // Duplicates follows ReadyToFix; its list holds 8 tracks plus one header, 9 rows, and the
    // focus stays on the sidebar.
    QCOMPARE(w.view->sidebar()->currentItemId(), int(SidebarItemId::Duplicates));
    QVERIFY(w.list());
    QCOMPARE(w.list()->model()->rowCount(), 9);
    QCOMPARE(focus(), w.sidebar());
    // Space on the sidebar ticks nothing on the page.
    QTest::keyClick(focus(), Qt::Key_Space);
    settle();
    for (Track *track : duplicates) {
        QCOMPARE(track->status(), int(TrackStatus::Duplicate));
    }

    QTest::keyClick(focus(), Qt::Key_Down);
    settle();
    QCOMPARE(w.view->sidebar()->currentItemId(), int(SidebarItemId::DontFix));
    QCOMPARE(focus(), w.sidebar());
    QTest::keyClick(focus(), Qt::Key_Up);
    settle();
    QCOMPARE(w.view->sidebar()->currentItemId(), int(SidebarItemId::Duplicates));
    QCOMPARE(focus(), w.sidebar());
    // Moving through the items replaces the page, so the history never grows past one.
    QCOMPARE(w.view->pageHistory().size(), 1);

    QTest::keyClick(focus(), Qt::Key_Tab);
    // Tab moves the keys from the sidebar to the current page.
    QCOMPARE(focus(), w.view->currentPage());
    QVERIFY(w.list());
}

void TestResultsView::albumPickedByKeys_data()
{
    QTest::addColumn<bool>("pick");
    QTest::addColumn<bool>("activatedAtOnce");
    // Pick a tile, pick one with the main window activated as the panel's rows are rebuilt, or
    // leave the picker with Escape.
    QTest::newRow("a tile picked") << true << false;
    QTest::newRow("a tile picked, activated as the rows are made") << true << true;
    QTest::newRow("escape from the picker") << false << false;
}

// The whole pick by keyboard: a row's panel, its album field, the picker's tiles, and back on
// the field, which shows the album picked. The keys stay on the field when the window manager
// activates the window again once the panel's rows were made anew: at once, or some time after
// the picker has gone.
void TestResultsView::albumPickedByKeys()
{
    QFETCH(bool, pick);
    QFETCH(bool, activatedAtOnce);
    const QList<Track *> tracks = addAlbum(QStringLiteral("a"), 8, kReadyToFix);
    // The track's own album is kept so the Escape row can check that nothing changed.
    Album *own = tracks.at(1)->fix()->album();
    // Bob's and Cy's are each declared with 3 tracks but given one, so both are incomplete, in
    // that order; the picker's tiles are expected in the same order.
    Album *bob = ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Bob's"), QStringLiteral("Bob"), 3);
    ReviewFixture::track(bob, 1, kReadyToFix);
    Album *cy = ReviewFixture::album(QStringLiteral("c"), QStringLiteral("Cy's"), QStringLiteral("Cy"), 3);
    ReviewFixture::track(cy, 1, kReadyToFix);
    QCOMPARE(Core::instance()->incompleteAlbums(), (QList<Album *>{bob, cy}));
    Track *moved = tracks.at(1);
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    TrackListView *list = w.list();
    QVERIFY(list);
    QCOMPARE(focus(), list);
    // Row 2 is tracks.at(1), under album a's header.
    list->selectionModel()->setCurrentIndex(list->model()->index(2, 0), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    auto *editor = qobject_cast<TrackEditor *>(moved->editor());
    QVERIFY(editor);
    TagEditor *field = tabToField(editor, QStringLiteral("albumString"));
    QVERIFY(field);
    // Return on the album field puts the keys into its edit widget.
    QTest::keyClick(focus(), Qt::Key_Return);
    QCOMPARE(focus(), field->editWidget());

    // Inside the picker's own event loop, once it has the keys. The window manager takes the
    // activation from the picker as it goes, and gives it back to the main window only later.
    QWidget other;
    // A second window inside the main window's frame, used to take the activation away while the
    // picker closes.
    other.setGeometry(w.window.geometry().adjusted(40, 40, -40, -40));
    QStringList tiles;
    bool done = false;
    QTimer look;
    int turns = 0;
    // Polls every 20 ms until the picker is modal, active and its grid has the focus. It records
    // the current tile's title, presses Right and records it again, activates the other window,
    // then presses Return to pick or Escape to leave. After 500 turns, about 10 s, it gives up and
    // closes any modal widget so the test cannot hang.
    connect(&look, &QTimer::timeout, &w.window, [&] {
        auto *picker = qobject_cast<AlbumPicker *>(QApplication::activeModalWidget());
        if (picker && QApplication::activeWindow() == picker && focus() == picker->albumListView()) {
            look.stop();
            AlbumListView *grid = picker->albumListView();
            const auto titleOf = [grid] {
                // The title of the album under the current index, or an empty string when there is
                // none.
                const Album *album = grid->currentIndex().data(Qt::UserRole).value<AlbumPointer>().data();
                return album ? album->title() : QString();
            };
            tiles << titleOf();
            QTest::keyClick(grid, Qt::Key_Right);
            tiles << titleOf();
            other.show();
            other.activateWindow();
            // QVERIFY inside the lambda only returns from the lambda.
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QTest::keyClick(grid, pick ? Qt::Key_Return : Qt::Key_Escape);
            done = true;
        } else if (++turns > 500) {
            look.stop();
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    });
    look.start(20);
    if (activatedAtOnce) {
        // The window manager's activation arrives the moment the panel's rows are made anew.
        connect(editor, &TrackEditor::sizeChanged, &w.window, [&] {
            // done keeps sizeChanged emissions from before the pick from activating the window.
            if (done && QApplication::activeWindow() != &w.window) {
                QApplication::setActiveWindow(&w.window);
            }
        });
    }
    // F4 on the field opens the picker, and keyClick returns only after the picker's loop has
    // ended, so done is already set when it is checked.
    QTest::keyClick(focus(), Qt::Key_F4);
    QVERIFY(done);
    QCOMPARE(tiles, (QStringList{QStringLiteral("Bob's"), QStringLiteral("Cy's")}));
    // Right moved from Bob's to Cy's, so a pick lands on Cy's album and Escape leaves the track's
    // own album. QTRY waits, as the change may arrive through later events.
    QTRY_COMPARE(moved->fix()->album(), pick ? cy : own);

    // The panel shows the album, with the keys on its album field.
    const auto albumField = [editor]() -> TagEditor * {
        for (TagEditor *field : editor->findChildren<TagEditor *>()) {
            if (field->isVisible() && field->change()->definition()->name() == QLatin1String("albumString")) {
                return field;
            }
        }
        return nullptr;
    };
    const auto shownAlbum = [albumField] {
        TagEditor *field = albumField();
        auto *label = field ? qobject_cast<ElidingLabel *>(field->displayWidget()) : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    };
    // The widget that has the keys, or that takes them when the window is activated.
    const auto keysOnField = [albumField, &w] {
        // With the main window inactive, its focusWidget is the widget that takes the keys once it
        // is activated again.
        QWidget *keys = QApplication::activeWindow() == &w.window ? focus() : w.window.focusWidget();
        TagEditor *field = albumField();
        return field && keys && (keys == field->displayWidget() || keys == field->editWidget());
    };
    // Names where the focus is, for the failure message only.
    const auto keysAt = [] {
        QWidget *at = focus();
        auto *button = qobject_cast<QAbstractButton *>(at);
        return button ? button->text() : at ? QString::fromLatin1(at->metaObject()->className()) : QString();
    };
    // "A" is the title of the track's own album, made from key "a".
    QTRY_COMPARE(shownAlbum(), pick ? QStringLiteral("Cy's") : QStringLiteral("A"));
    // The same editor stays open across the pick.
    QCOMPARE(moved->editor(), editor);
    QTRY_VERIFY2(keysOnField(), qPrintable(keysAt()));
    // The rows given up are gone; then the window manager activates the main window.
    settleAll();
    // Only in the activated-at-once row is the main window active at this point; otherwise the
    // other window still is.
    QCOMPARE(QApplication::activeWindow() == &w.window, activatedAtOnce);
    QVERIFY(keysOnField());
    // The late activation by the window manager, after the picker has gone.
    other.hide();
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    settle();
    QVERIFY2(keysOnField(), qPrintable(keysAt()));
    // Under its album's header, the keys still there.
    const QList<QObject *> rows = list->model()->list();
    QObject *header = nullptr;
    // Walks up from the track's row to the nearest Album row, which is the header it sits under.
    for (int row = rows.indexOf(moved); row >= 0 && !header; --row) {
        header = qobject_cast<Album *>(rows.at(row));
    }
    QCOMPARE(header, pick ? cy : own);
    QVERIFY(keysOnField());
}

// Shift+Tab walks back exactly the way Tab walks forward from a row whose panel was just opened
// with Return: a round forward from the row, then a round backward from the same place, reversed.
void TestResultsView::backtabMirrorsTab()
{
    const QList<Track *> tracks = addAlbum(QStringLiteral("a"), 8, kReadyToFix);
    addAlbum(QStringLiteral("b"), 8, kDontFix);
    Window w;
    w.window.resize(600, 600);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    TrackListView *list = w.list();
    QVERIFY(list);
    Track *track = tracks.at(1);
    const QModelIndex row = list->model()->index(2, 0);
    // Closes any open panel and waits for its deletion, then reopens the same row with Return from
    // the list. This gives both walks the same starting state.
    const auto openRow = [&] {
        if (auto *open = qobject_cast<TrackEditor *>(track->editor())) {
            open->closeAction()->trigger();
            settleAll();
        }
        QVERIFY(!track->editor());
        list->setFocus(Qt::TabFocusReason);
        list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Return);
        settle();
        QVERIFY(track->editor());
    };
    // Where the keys are, by what the user sees there; the row's panel itself, which may take
    // the keys as it opens, stands for its row.
    const auto place = [&w, list, track]() -> QString {
        QWidget *at = focus();
        auto *panel = qobject_cast<QWidget *>(track->editor());
        if (!at) {
            return QStringLiteral("none");
        }
        if (at == list || at == panel) {
            return QStringLiteral("row");
        }
        if (at == w.sidebar()) {
            return QStringLiteral("sidebar");
        }
        QString name = qobject_cast<QAbstractButton *>(at)
                           ? qobject_cast<QAbstractButton *>(at)->text()
                           : QString::fromLatin1(at->metaObject()->className());
        if (panel && panel->isAncestorOf(at)) {
            for (TagEditor *field : panel->findChildren<TagEditor *>()) {
                if (field->isAncestorOf(at)) {
                    name = field->change()->definition()->name();
                }
            }
            return QStringLiteral("panel ") + name;
        }
        return name;
    };
    // Records each place after a key press until the starting place comes back, at most 80
    // presses. The start therefore appears at both ends of the round.
    const auto walk = [&](Qt::Key key) {
        QStringList round{place()};
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(focus(), key);
            settle();
            round.append(place());
            if (round.last() == round.first()) {
                break;
            }
        }
        return round;
    };
    openRow();
    const QStringList forward = walk(Qt::Key_Tab);
    openRow();
    QStringList backward = walk(Qt::Key_Backtab);
    // Forward might read row, panel x, ..., sidebar, row. Backward from the same row reads row,
    // sidebar, ..., panel x, row, and reversed it must equal forward exactly.
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
    // From the row into its panel; the sidebar just before the row.
    QVERIFY(forward.size() > 5);
    QVERIFY2(forward.at(1).startsWith(QLatin1String("panel ")), qPrintable(forward.join(QLatin1Char(','))));
    // The place just before returning to the row is the sidebar.
    QCOMPARE(forward.at(forward.size() - 2), QStringLiteral("sidebar"));
}

// Tab goes the same way round the page whichever sub-page shows: the tool bar, the sidebar,
// then the page.
void TestResultsView::tabOrderStays()
{
    addAlbum(QStringLiteral("a"), 12, kReadyToFix);
    addAlbum(QStringLiteral("b"), 12, kReadyToFix);
    addAlbum(QStringLiteral("c"), 12, kDontFix);
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    // Three albums, two of them ReadyToFix with 12 tracks each, make the album grid the first
    // page.
    QVERIFY(qobject_cast<AlbumListView *>(w.view->currentPage()));
    const QStringList round = tabRound(w);
    // The tool bar, then the sidebar and the page.
    QCOMPARE(round, (QStringList{QStringLiteral("sidebar"), QStringLiteral("page"), QStringLiteral("Back"),
                                 QStringLiteral("Apply Changes"), QStringLiteral("Tracks"),
                                 QStringLiteral("Albums")}));

    // The same round is expected on the DontFix grid and, after the tracks view is triggered, on
    // the track list.
    choose(*w.view, SidebarItemId::DontFix);
    QCOMPARE(tabRound(w), round);
    choose(*w.view, SidebarItemId::ReadyToFix);
    w.view->tracksAction()->trigger();
    QVERIFY(w.list());
    QCOMPARE(tabRound(w), round);
}

// Creates the application object and runs every slot of TestResultsView in order.
QTEST_MAIN(TestResultsView)
#include "tst_resultsview.moc"
