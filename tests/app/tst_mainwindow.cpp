/*
 * Qt Test cases drive MainWindow through its page stack and history, its actions and menus,
 * locations passed in as messages, saved geometry, the update check, and ending the program while
 * files are being written. All tests share the Core singleton and QSettings. init() clears the
 * settings and Core's locations before each test, and cleanup() runs the main loop once to drop a
 * pending quit request. MessageBoxCatcher answers the boxes the window opens and records their
 * texts. TitledPage and addPage add bare pages whose appear/disappear calls can be counted.
 * addDuplicates fills Core with duplicate tracks for the apply tests.
 */
#include "app/mainwindow.h"

#include "app/fixview.h"
#include "app/folderselectionview.h"
#include "app/startview.h"
#include "kit/messagebar.h"
#include "kit/viewwidget.h"
#include "model/appconstants.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/albumpicker.h"
#include "review/multilineeditor.h"
#include "review/resultsview.h"

#include "filebytes.h"
#include "loopbackserver.h"
#include "testenvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QScreen>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {

// Answers every message box the window opens, and remembers its text.
class MessageBoxCatcher : public QObject
{
public:
    // The timer fires only while an event loop runs, for example inside a modal box's own loop or
    // a QTRY wait. So a catcher must exist before the call that opens a box. The answer defaults
    // to Ok.
    explicit MessageBoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, answer] {
            // Each tick scans every top-level widget, so a box is caught no matter which widget
            // opened it.
            const QList<QWidget *> widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // Only visible boxes are answered and recorded; a hidden box that is still a
                // top-level widget is skipped.
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    // If the box has no button for the requested answer, for example Cancel asked
                    // of an Ok-only box, accept() ends it instead.
                    if (QAbstractButton *button = box->button(answer)) {
                        button->click();
                    } else {
                        box->accept();
                    }
                }
            }
        });
        // Polls every 10 ms.
        m_timer.start(10);
    }
    // Box texts in the order the boxes were seen; an empty list means no box was shown.
    QStringList texts;

private:
    QTimer m_timer;
};

// A bare page with a fixed title and an optional toolbar, which counts how often MainWindow calls
// appear() and disappear() on it.
class TitledPage : public ViewWidget
{
public:
    // Only with withToolBar does the page own a toolbar, holding one action; otherwise toolBar()
    // returns null.
    explicit TitledPage(const QString &title, bool withToolBar = false) : m_title(title)
    {
        if (withToolBar) {
            m_toolBar = new QToolBar(this);
            m_toolBar->addAction(QStringLiteral("page action"));
        }
    }
    QString title() const override { return m_title; }
    void appear() override { ++appeared; }
    void disappear() override { ++disappeared; }
    QToolBar *toolBar() override { return m_toolBar; }
    int appeared = 0;
    int disappeared = 0;

private:
    QString m_title;
    QToolBar *m_toolBar = nullptr;
};

// Adds the page to the window's stack without showing it; callers pass it to showView. The stack
// reparents the page, so the window owns it.
TitledPage *addPage(MainWindow &window, const QString &title, bool withToolBar = false)
{
    auto *page = new TitledPage(title, withToolBar);
    window.views()->addWidget(page);
    return page;
}

// Calls the two-argument writeFile overload. A failed QVERIFY returns only from this helper: the
// failure is recorded, but the caller keeps running.
void writeFile(const QString &path)
{
    QVERIFY(writeFile(path, QByteArrayLiteral("not really audio")));
}

// Application > Quit: its shortcut where the platform has one (Ctrl+Q on X11), else the menu item.
void pressQuit(MainWindow &window)
{
    QAction *quit = window.action(QStringLiteral("quit"));
    // With no shortcut on this platform the action is triggered directly. Otherwise the key
    // sequence is sent to the window, which only reaches the action when the window is active.
    if (quit->shortcut().isEmpty()) {
        quit->trigger();
    } else {
        QTest::keySequence(window.windowHandle(), quit->shortcut());
    }
}

// Returns the first toolbar that has been added to a window area and is not hidden, or null when
// no such toolbar exists.
QToolBar *visibleToolBar(const MainWindow &window)
{
    const QList<QToolBar *> bars = window.findChildren<QToolBar *>();
    for (QToolBar *bar : bars) {
        if (window.toolBarArea(bar) != Qt::NoToolBarArea && !bar->isHidden()) {
            return bar;
        }
    }
    return nullptr;
}

// New files below music, held by the Core as duplicates: applying moves them away.
void addDuplicates(const QString &music, const QStringList &names)
{
    // Core is shared by every test, so it is cleared first and only these tracks are counted
    // later.
    Core *core = Core::instance();
    core->clear();
    core->setMusicFolder(music);
    for (const QString &name : names) {
        const QString path = music + QLatin1Char('/') + name;
        writeFile(path);
        auto *track = new Track;
        auto *tags = new Tags;
        tags->setPath(path);
        track->setTags(tags);
        // Duplicate is the status the apply acts on. endsWhenTheFilesAreWritten expects every one
        // of these tracks to become Removed.
        track->setStatus(TrackStatus::Duplicate);
        core->addTrack(track);
    }
    // Delivers whatever events the additions posted before the caller builds a window.
    QCoreApplication::processEvents();
}

// The two ways to end: closing the window, or Application > Quit.
void addEndingRows()
{
    // byQuit false ends by closing the window, true by the Quit action.
    QTest::addColumn<bool>("byQuit");
    QTest::newRow("close") << false;
    QTest::newRow("quit") << true;
}

// Ending while the files are being written is refused, and the window says why and what follows.
void endWhileWriting(MainWindow &window, bool byQuit)
{
    // Both ways must be refused while writing: the window stays visible and its ending notice
    // names the application.
    if (byQuit) {
        pressQuit(window);
    } else {
        // close() returns false when the close event is ignored.
        QVERIFY(!window.close());
    }
    QVERIFY(window.isVisible());
    QCOMPARE(window.endingNotice(),
             MainWindow::tr("The files are being written: %1 will quit when they are done.")
                 .arg(AppConstants::name()));
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function below, and once per data row
// for the data-driven ones.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void geometryIsRestored();
    void startsOnTheStartPage();
    void titles_data();
    void titles();
    void pageOperationsAndHistory();
    void goBackWithOnePageDoesNothing();
    void preferencesTwiceNeedsTwoBacks();
    void aboutIsNeverStackedTwice();
    void toolBarFollowsThePage();
    void actions_data();
    void actions();
    void menus();
    void messages_data();
    void messages();
    void messageIgnoredAwayFromTheStartPage();
    void locationsTakenOnlyOnAUsableStartPage();
    void noMusicFilesShowsTheStartPage();
    void failedServiceCheckShowsTheStartPage();
    void checkersAreReleasedLater();
    void updateCheckOncePerDay_data();
    void updateCheckOncePerDay();
    void folderSelectionPage();
    void closeSavesGeometry();
    void closeFromResultsAsks_data();
    void closeFromResultsAsks();
    void endingRightAfterConfirmingWaits_data();
    void endingRightAfterConfirmingWaits();
    void quitThenBackBeforeTheApplyEnds();
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void pagesKeepTheWindowSize_data();
    void pagesKeepTheWindowSize();
    void endsWhenTheFilesAreWritten_data();
    void endsWhenTheFilesAreWritten();
};

void TestMainWindow::init()
{
    // Clears geometry, updateCheck and service URLs left by earlier tests.
    QSettings().clear();
    // The update check stays on loopback, where nothing answers.
    QSettings().setValue(QStringLiteral("productPage"), QStringLiteral("http://127.0.0.1:1/corvalen"));
    // Tests compare Core's locations with an empty string to prove that nothing was taken, so both
    // are reset here.
    Core::instance()->setMusicFolder(QString());
    Core::instance()->setFileList(QString());
}

void TestMainWindow::cleanup()
{
    // A window that closed asked the application to quit; with no loop running that request
    // stays, and every later dialog would return at once. One turn of the main loop takes it.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

void TestMainWindow::geometryIsRestored()
{
    {
        // The first window is destroyed at the end of this block, before the second one reads the
        // settings.
        MainWindow window;
        // 600 by 600 at 100, 100, moved only as far as the screen's room requires.
        const QRect room = window.screen()->availableGeometry();
        const QRect first(100, 100, 600, 600);
        QCOMPARE(window.geometry().size(), first.size());
        // The exact position is only checked when the screen has room for it; on a smaller screen
        // the window is moved, and only containment is checked.
        if (room.contains(first)) {
            QCOMPARE(window.geometry(), first);
        }
        QVERIFY(room.contains(window.geometry()));
        window.setGeometry(150, 160, 700, 500);
        // Saves the new geometry explicitly. The second window must come back as 700 by 500; its
        // position may again be moved to fit.
        window.writeSettings();
    }
    MainWindow window;
    QCOMPARE(window.geometry().size(), QSize(700, 500));
}

void TestMainWindow::startsOnTheStartPage()
{
    MainWindow window;
    // History starts with exactly one entry, the start page, which is also the current widget.
    QCOMPARE(window.history().size(), 1);
    auto *start = window.history().first();
    QCOMPARE(window.views()->currentWidget(), start);
    QVERIFY(start->isEnabled());
    QCOMPARE(start->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(window.windowTitle(), QStringLiteral("Corvalen"));
    // The window ignores horizontal size hints while the start page expands, so pages don't resize
    // the window.
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(window.contextMenuPolicy(), Qt::NoContextMenu);
}

void TestMainWindow::titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("windowTitle");
    // The window title is "<page title> - <application name>", or the name alone when the page has
    // no title.
    QTest::newRow("processing") << QStringLiteral("Processing") << QStringLiteral("Processing - Corvalen");
    QTest::newRow("results") << QStringLiteral("Review Changes")
                             << QStringLiteral("Review Changes - Corvalen");
    QTest::newRow("none") << QString() << QStringLiteral("Corvalen");
}

void TestMainWindow::titles()
{
    QFETCH(QString, title);
    QFETCH(QString, windowTitle);
    MainWindow window;
    // Set first so the comparison proves that showView replaced the title.
    window.setWindowTitle(QStringLiteral("something else"));
    window.showView(addPage(window, title), false, false);
    QCOMPARE(window.windowTitle(), windowTitle);
}

void TestMainWindow::pageOperationsAndHistory()
{
    MainWindow window;
    ViewWidget *start = window.history().last();
    TitledPage *first = addPage(window, QStringLiteral("First"));
    TitledPage *second = addPage(window, QStringLiteral("Second"));
    // After the second page is shown, the first has appeared once and disappeared once. It is
    // disabled, and its vertical policy is Ignored, so the hidden page does not size the window.
    window.showView(first, true, false);
    window.showView(second, true, false);
    QCOMPARE(first->appeared, 1);
    QCOMPARE(first->disappeared, 1);
    QVERIFY(!first->isEnabled());
    QCOMPARE(first->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QVERIFY(second->isEnabled());
    QCOMPARE(window.history(), (QVector<ViewWidget *>{start, first, second}));

    // goBack pops the second page, calls its disappear(), calls the first page's appear() again
    // (count 2), and restores the first page's title.
    window.goBack();
    QCOMPARE(window.views()->currentWidget(), first);
    QCOMPARE(first->appeared, 2);
    QCOMPARE(second->disappeared, 1);
    QCOMPARE(window.history(), (QVector<ViewWidget *>{start, first}));
    QCOMPARE(window.windowTitle(), QStringLiteral("First - Corvalen"));
}

void TestMainWindow::goBackWithOnePageDoesNothing()
{
    MainWindow window;
    ViewWidget *start = window.history().last();
    // With only the start page in history, goBack changes nothing.
    window.goBack();
    QCOMPARE(window.history(), QVector<ViewWidget *>{start});
    QCOMPARE(window.views()->currentWidget(), start);
}

void TestMainWindow::preferencesTwiceNeedsTwoBacks()
{
    MainWindow window;
    ViewWidget *start = window.history().last();
    // Preferences is pushed each time it is triggered, even on top of itself. The history becomes
    // {start, preferences, preferences}, and each goBack removes one entry.
    window.action(QStringLiteral("preferences"))->trigger();
    ViewWidget *preferences = window.history().last();
    QVERIFY(preferences != start);
    window.action(QStringLiteral("preferences"))->trigger();
    QCOMPARE(window.history(), (QVector<ViewWidget *>{start, preferences, preferences}));
    window.goBack();
    QCOMPARE(window.views()->currentWidget(), preferences);
    window.goBack();
    QCOMPARE(window.views()->currentWidget(), start);
}

void TestMainWindow::aboutIsNeverStackedTwice()
{
    MainWindow window;
    QAction *about = window.action(QStringLiteral("about"));
    QVERIFY(about->isEnabled());
    // While the about page is shown its action is disabled, so it can't be pushed a second time.
    // Going back enables the action again and leaves no about entry in history.
    about->trigger();
    ViewWidget *aboutPage = window.history().last();
    QCOMPARE(aboutPage->parentWidget(), window.views());
    QVERIFY(!about->isEnabled());
    window.goBack();
    QVERIFY(about->isEnabled());
    QCOMPARE(window.history().count(aboutPage), 0);
}

void TestMainWindow::toolBarFollowsThePage()
{
    MainWindow window;
    // Shown so that toolbar visibility is real.
    window.show();
    QToolBar *startBar = window.history().first()->toolBar();
    QVERIFY(startBar);
    QCOMPARE(visibleToolBar(window), startBar);
    TitledPage *withBar = addPage(window, QString(), true);
    window.showView(withBar, false, false);
    QToolBar *bar = visibleToolBar(window);
    QCOMPARE(bar, withBar->toolBar());
    // Page toolbars are fixed in place: neither movable nor floatable.
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    // A page without a toolbar leaves none visible. Going back shows the previous page's bar
    // again, while the start page's bar stays hidden.
    window.showView(addPage(window, QString()), false, false);
    QCOMPARE(visibleToolBar(window), nullptr);
    window.goBack();
    QCOMPARE(visibleToolBar(window), withBar->toolBar());
    QVERIFY(startBar->isHidden());
}

void TestMainWindow::actions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("statusTip");
    // Appends the native shortcut text in parentheses. Quit on X11 gives "Bye (Ctrl+Q)". An empty
    // tip with a shortcut becomes " (shortcut)" with a leading space, and a platform without the
    // key leaves the tip as it is.
    const auto withShortcut = [](const QString &tip, QKeySequence::StandardKey key) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        return shortcut.isEmpty() ? tip : tip + QStringLiteral(" (") + shortcut + QLatin1Char(')');
    };
    QTest::newRow("preferences") << QStringLiteral("preferences") << QStringLiteral("Preferences...")
                                 << QKeySequence(QKeySequence::Preferences) << int(QAction::PreferencesRole)
                                 << withShortcut(QString(), QKeySequence::Preferences);
    QTest::newRow("quit") << QStringLiteral("quit") << QStringLiteral("&Quit")
                          << QKeySequence(QKeySequence::Quit) << int(QAction::QuitRole)
                          << withShortcut(QStringLiteral("Bye"), QKeySequence::Quit);
    // About has no shortcut and a fixed tip; report-issue has neither a shortcut nor a tip.
    QTest::newRow("about") << QStringLiteral("about") << QStringLiteral("&About") << QKeySequence()
                           << int(QAction::AboutRole) << QStringLiteral("Info about Corvalen");
    QTest::newRow("close") << QStringLiteral("close") << QStringLiteral("&Close")
                           << QKeySequence(QKeySequence::Close) << int(QAction::TextHeuristicRole)
                           << withShortcut(QString(), QKeySequence::Close);
    QTest::newRow("report-issue") << QStringLiteral("report-issue") << QStringLiteral("&Report an Issue...")
                                  << QKeySequence() << int(QAction::TextHeuristicRole) << QString();
}

void TestMainWindow::actions()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(int, role);
    QFETCH(QString, statusTip);
    MainWindow window;
    QAction *action = window.action(key);
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcut(), shortcut);
    // Compared as int because the data column stores the role as int.
    QCOMPARE(int(action->menuRole()), role);
    QCOMPARE(action->statusTip(), statusTip);
    // No action repeats while its key is held down.
    QVERIFY(!action->autoRepeat());
    // Each action is also added to the window itself, not only to a menu.
    QVERIFY(window.actions().contains(action));
}

void TestMainWindow::menus()
{
    MainWindow window;
    // Exactly two menus: Application, then Help.
    const QList<QAction *> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus.at(0)->text(), QStringLiteral("&Application"));
    QCOMPARE(menus.at(1)->text(), QStringLiteral("&Help"));
    const QList<QAction *> application = menus.at(0)->menu()->actions();
    // Application holds preferences, a separator and quit, in that order; Help holds report-issue,
    // then about.
    QCOMPARE(application.size(), 3);
    QCOMPARE(application.at(0), window.action(QStringLiteral("preferences")));
    QVERIFY(application.at(1)->isSeparator());
    QCOMPARE(application.at(2), window.action(QStringLiteral("quit")));
    QCOMPARE(menus.at(1)->menu()->actions(), (QList<QAction *>{window.action(QStringLiteral("report-issue")),
                                                               window.action(QStringLiteral("about"))}));
}

void TestMainWindow::messages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("musicFolder");
    QTest::addColumn<QString>("fileList");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<QString>("notice");
    // Paths relative to a temporary folder holding "music/" and "list.txt".
    QTest::newRow("folder") << QStringLiteral("@/music") << QStringLiteral("@/music") << QString() << true
                            << QString();
    QTest::newRow("trailing slash and dots")
        << QStringLiteral("@/music/../music/") << QStringLiteral("@/music") << QString() << true << QString();
    QTest::newRow("file list") << QStringLiteral("@/list.txt") << QString() << QStringLiteral("@/list.txt")
                               << true << QString();
    // What is not taken says why, on the start page.
    QTest::newRow("audio file") << QStringLiteral("@/song.mp3") << QString() << QString() << false
                                << QStringLiteral("@/song.mp3 was not opened: it is not a folder. Give the "
                                                  "folder that holds your music, or a .txt file that lists "
                                                  "audio files.");
    QTest::newRow("missing folder") << QStringLiteral("@/gone/") << QString() << QString() << false
                                    << QStringLiteral("@/gone was not opened: there is no such folder.");
    QTest::newRow("missing list") << QStringLiteral("@/gone.txt") << QString() << QString() << false
                                  << QStringLiteral("@/gone.txt was not opened: there is no such file.");
    // An empty message and an option are neither taken nor answered with a notice.
    QTest::newRow("empty") << QString() << QString() << QString() << false << QString();
    QTest::newRow("option") << QStringLiteral("--help") << QString() << QString() << false << QString();
}

void TestMainWindow::messages()
{
    QFETCH(QString, message);
    QFETCH(QString, musicFolder);
    QFETCH(QString, fileList);
    QFETCH(bool, ran);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    // The music folder is empty, song.mp3 holds text under an audio name, and list.txt is an empty
    // list.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("music")));
    writeFile(dir.filePath(QStringLiteral("song.mp3")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("list.txt")), QByteArray()));
    // Replaces every '@'. The lambda takes its argument by value, so the fetched strings are left
    // unchanged.
    const auto resolve = [&](QString text) { return text.replace(QLatin1Char('@'), dir.path()); };

    MainWindow window;
    window.show();
    MessageBoxCatcher boxes;
    // The test reads the box texts right after this call returns, so any box must have been
    // answered during the call.
    window.messageReceived(resolve(message));
    QCOMPARE(Core::instance()->musicFolder(), resolve(musicFolder));
    QCOMPARE(Core::instance()->fileListPath(), resolve(fileList));
    // Both sources are empty: a run that started ends at the message.
    QCOMPARE(boxes.texts,
             ran ? QStringList{QStringLiteral("Corvalen couldn't find any music files.")} : QStringList());
    // Whatever the message was, the window ends on the start page.
    QCOMPARE(window.views()->currentWidget(), window.history().first());
    auto *start = qobject_cast<StartView *>(window.history().first());
    QVERIFY(start);
    QCOMPARE(start->notice(), resolve(notice));
    if (!notice.isEmpty()) {
        // Shown as the user sees it: plain, inside the window's width.
        auto *bar = start->findChild<MessageBar *>();
        QVERIFY(bar && bar->isVisible());
        // The notice bar is shown and its right edge stays within the start page's width.
        QVERIFY(bar->geometry().right() <= start->width());
    }
}

void TestMainWindow::messageIgnoredAwayFromTheStartPage()
{
    QTemporaryDir dir;
    MainWindow window;
    MessageBoxCatcher boxes;
    // With the results page on top, a location is ignored: no folder is set and no box appears.
    window.showResultsView(false);
    window.messageReceived(dir.path());
    QCOMPARE(Core::instance()->musicFolder(), QString());
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::locationsTakenOnlyOnAUsableStartPage()
{
    QTemporaryDir dir;
    MainWindow window;
    ViewWidget *start = window.history().first();
    QVERIFY(window.acceptsMessage(dir.path()));
    // The start page acting on a choice of its own (files, service check).
    start->setEnabled(false);
    // A disabled start page refuses a path, and so does any other page on top of it.
    QVERIFY(!window.acceptsMessage(dir.path()));
    window.messageReceived(dir.path());
    QCOMPARE(Core::instance()->musicFolder(), QString());
    start->setEnabled(true);
    window.showPreferencesView(false);
    QVERIFY(!window.acceptsMessage(dir.path()));
    // Raising the window and the usage are always answered.
    QVERIFY(window.acceptsMessage(QString()));
    QVERIFY(window.acceptsMessage(QStringLiteral("--version")));
}

void TestMainWindow::noMusicFilesShowsTheStartPage()
{
    QTemporaryDir dir;
    MainWindow window;
    ViewWidget *start = window.history().first();
    // A continue from the results page whose next step holds nothing.
    window.showResultsView(false);
    start->setEnabled(false);
    Core::instance()->setMusicFolder(dir.path());
    MessageBoxCatcher boxes;
    window.musicLocationChosen();
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Corvalen couldn't find any music files.")});
    QCOMPARE(window.views()->currentWidget(), start);
    QVERIFY(start->isEnabled());
}

void TestMainWindow::failedServiceCheckShowsTheStartPage()
{
    LoopbackServer acoustId;
    // A 200 reply with plain text is not the reply the check expects, so it counts as a failed
    // check. QTRY waits because the reply arrives through the event loop.
    acoustId.setRoute(QStringLiteral("/v2/lookup"),
                      LoopbackServer::Answer::text(200, "not the refusal it should be", "text/plain"));
    QSettings().setValue(QStringLiteral("acoustIdUrl"), acoustId.url().toString(QUrl::StripTrailingSlash));
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a/song.mp3")));

    MainWindow window;
    window.showResultsView(false);
    Core::instance()->setMusicFolder(dir.path());
    MessageBoxCatcher boxes;
    window.musicLocationChosen();
    QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral(
                                  "The AcoustID API is not working at this time. Please try again later.")});
    QCOMPARE(window.views()->currentWidget(), window.history().first());
    // The page left on top is usable again after the failure.
    QVERIFY(window.history().last()->isEnabled());
}

void TestMainWindow::checkersAreReleasedLater()
{
    LoopbackServer acoustId;
    QSettings().setValue(QStringLiteral("acoustIdUrl"), acoustId.url().toString(QUrl::StripTrailingSlash));
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("song.mp3")));
    Core::instance()->setMusicFolder(dir.path());
    MainWindow window;
    MessageBoxCatcher boxes;
    window.musicLocationChosen();
    // The QPointer becomes null once the checker object is deleted.
    QPointer<WebServiceChecker> first = window.webServiceChecker();
    QVERIFY(first);
    window.showFolderSelectionView(false);
    window.showWorkerView();
    // Showing the worker view creates a new checker.
    QVERIFY(window.webServiceChecker() != first);
    // Still there until the loop turns: it may be inside its own signal.
    QVERIFY(first);
    // The old checker is deleted only once the event loop runs, which QTRY lets happen.
    QTRY_VERIFY(!first);
}

void TestMainWindow::updateCheckOncePerDay_data()
{
    QTest::addColumn<qint64>("lastCheckAgo");
    QTest::addColumn<bool>("checks");
    // "never" writes no value. Exactly 86400 seconds ago checks again, 86399 does not, and a
    // stored time an hour in the future does not check either.
    QTest::newRow("never") << qint64(-1) << true;
    QTest::newRow("a day ago") << qint64(86400) << true;
    QTest::newRow("just under a day") << qint64(86399) << false;
    QTest::newRow("clock set back") << qint64(-3600) << false;
}

void TestMainWindow::updateCheckOncePerDay()
{
    QFETCH(qint64, lastCheckAgo);
    QFETCH(bool, checks);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (lastCheckAgo != -1) {
        // Stored as uint seconds since the epoch; with -3600 this is now + 3600.
        QSettings().setValue(QStringLiteral("updateCheck"), uint(now - lastCheckAgo));
    }
    const QVariant before = QSettings().value(QStringLiteral("updateCheck"));
    MainWindow window;
    // The same `now` as the recorded check: a second ticking by under load must not move the boundary.
    window.checkForUpdate(now);
    const QVariant after = QSettings().value(QStringLiteral("updateCheck"));
    // A check records `now` as the new last check; no check leaves the stored value exactly as it
    // was, including when it is absent.
    if (checks) {
        QCOMPARE(after.toLongLong(), now);
    } else {
        QCOMPARE(after, before);
    }
}

void TestMainWindow::folderSelectionPage()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("a/one.mp3")));
    Core::instance()->setMusicFolder(dir.path());
    // Files are loaded before the window is built so the folder page can list the folder "a".
    Core::instance()->loadFiles();
    MainWindow window;
    window.show();
    ViewWidget *start = window.history().first();
    window.showFolderSelectionView();
    auto *page = qobject_cast<FolderSelectionView *>(window.views()->currentWidget());
    QVERIFY(page);
    QCOMPARE(visibleToolBar(window), page->toolBar());
    // QTRY because the folder list fills in later.
    QTRY_COMPARE(page->folders(), QStringList{dir.filePath(QStringLiteral("a"))});
    // Cancel returns to the start page.
    page->cancelClicked();
    QCOMPARE(window.views()->currentWidget(), start);
}

void TestMainWindow::closeSavesGeometry()
{
    MainWindow window;
    window.show();
    window.setGeometry(120, 130, 640, 480);
    // close() succeeds from the start page without asking, and saves the geometry that the next
    // window restores.
    QVERIFY(window.close());
    QVERIFY(QSettings().contains(QStringLiteral("geometry")));
    MainWindow next;
    QCOMPARE(next.geometry().size(), QSize(640, 480));
}

void TestMainWindow::closeFromResultsAsks_data()
{
    QTest::addColumn<bool>("byQuit");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    // Ok closes and Cancel stays, whether the window is closed or Quit is used.
    QTest::newRow("close-quit") << false << int(QMessageBox::Ok) << true;
    QTest::newRow("close-stay") << false << int(QMessageBox::Cancel) << false;
    QTest::newRow("action-quit") << true << int(QMessageBox::Ok) << true;
    QTest::newRow("action-stay") << true << int(QMessageBox::Cancel) << false;
}

void TestMainWindow::closeFromResultsAsks()
{
    QFETCH(bool, byQuit);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    MainWindow window;
    window.show();
    window.showResultsView(false);
    // Answers the question with the button chosen by this row.
    MessageBoxCatcher boxes{QMessageBox::StandardButton(answer)};
    if (byQuit) {
        // Application > Quit (Ctrl+Q) asks as closing the window does.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        pressQuit(window);
    } else {
        // close() returns true only if the window actually closed.
        QCOMPARE(window.close(), closes);
    }
    // Both ways ask the same question. Geometry is saved only when the window really closes.
    QCOMPARE(boxes.texts,
             QStringList{QStringLiteral("If you quit you'll lose any manual changes you made.")});
    QCOMPARE(QSettings().contains(QStringLiteral("geometry")), closes);
}

void TestMainWindow::pagesKeepTheWindowSize_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QSize>("size");
    // Sizes that fit the test screen (800 by 600) with the window's frame.
    for (const QSize &size : {QSize(600, 560), QSize(500, 400)}) {
        // Row names take the width as a suffix, for example "results-600".
        const QByteArray suffix = QByteArrayLiteral("-") + QByteArray::number(size.width());
        QTest::newRow(QByteArray("results" + suffix).constData()) << QStringLiteral("results") << size;
        QTest::newRow(QByteArray("preferences" + suffix).constData())
            << QStringLiteral("preferences") << size;
        QTest::newRow(QByteArray("about" + suffix).constData()) << QStringLiteral("about") << size;
        // "applying" is the fix view.
        QTest::newRow(QByteArray("applying" + suffix).constData()) << QStringLiteral("applying") << size;
    }
}

void TestMainWindow::pagesKeepTheWindowSize()
{
    QFETCH(QString, page);
    QFETCH(QSize, size);
    MainWindow window;
    window.resize(size);
    window.show();
    // Waits until the window is exposed and then handles pending events, so any resize from the
    // window system is done before the baseline size is compared.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), size);
    if (page == QLatin1String("results")) {
        window.showResultsView(false);
    } else if (page == QLatin1String("preferences")) {
        window.showPreferencesView(false);
    } else if (page == QLatin1String("about")) {
        window.about();
    } else {
        window.showFixView(false);
    }
    // The 50 ms wait lets layout changes caused by the page switch take effect. The size must stay
    // the same on the page and after returning to the start page.
    QTest::qWait(50);
    QCOMPARE(window.size(), size);
    window.showStartView(false);
    QTest::qWait(50);
    QCOMPARE(window.size(), size);
}

void TestMainWindow::endsWhenTheFilesAreWritten_data()
{
    addEndingRows();
}

void TestMainWindow::endsWhenTheFilesAreWritten()
{
    QFETCH(bool, byQuit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString music = dir.path() + QStringLiteral("/Music");
    // Many files keep the apply running long enough for the ending request to arrive while files
    // are still being written.
    constexpr int kCount = 400;
    QStringList names;
    for (int i = 0; i < kCount; ++i) {
        // Names run d0000.mp3 to d0399.mp3: the number is zero-padded to four digits.
        names.append(QStringLiteral("d%1.mp3").arg(i, 4, 10, QLatin1Char('0')));
    }
    addDuplicates(music, names);
    Core *core = Core::instance();

    MainWindow window;
    window.show();
    window.showFixView(false);
    auto *page = window.findChild<FixView *>();
    QVERIFY(page);
    // Active before the apply starts: waiting for it afterwards could outlast the apply.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Starts writing. No ending has been asked for yet, so the notice is still empty.
    page->start();
    QVERIFY(window.endingNotice().isEmpty());
    MessageBoxCatcher boxes;
    endWhileWriting(window, byQuit);
    // A failed check inside endWhileWriting only returns from the helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed()) {
        return;
    }
    // A refused ending saves no geometry.
    QVERIFY(!QSettings().contains(QStringLiteral("geometry")));

    // Once the apply has finished every file, the window ends as asked.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    QVERIFY(QSettings().contains(QStringLiteral("geometry")));
    // Every duplicate was removed and no box was shown along the way.
    QCOMPARE(core->countWithStatus(static_cast<int>(TrackStatus::Removed)), kCount);
    QVERIFY(boxes.texts.isEmpty());
    // Clears Core and deletes the removed-files folder so later tests start empty.
    core->clear();
    QDir(removedFolderPath()).removeRecursively();
}

void TestMainWindow::endingRightAfterConfirmingWaits_data()
{
    addEndingRows();
}

void TestMainWindow::endingRightAfterConfirmingWaits()
{
    // Apply, OK, then Quit before the page has begun writing: the apply counts as started.
    QFETCH(bool, byQuit);
    QTemporaryDir dir;
    const QString music = dir.path() + QStringLiteral("/Music");
    const QString path = music + QStringLiteral("/dup.mp3");
    addDuplicates(music, {QStringLiteral("dup.mp3")});
    Core *core = Core::instance();

    MainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.showResultsView(false);
    auto *results = qobject_cast<ResultsView *>(window.views()->currentWidget());
    QVERIFY(results);
    MessageBoxCatcher boxes;
    // Clicking Apply shows a confirmation box, which the catcher answers with Ok. The fix page is
    // then waiting to start, not yet writing.
    QTest::mouseClick(results->applyButton(), Qt::LeftButton);
    auto *page = window.findChild<FixView *>();
    QVERIFY(page && page->isStartPending());
    endWhileWriting(window, byQuit);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The apply runs, then the window ends as asked.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
    QCOMPARE(core->countWithStatus(static_cast<int>(TrackStatus::Removed)), 1);
    QVERIFY(!QFile::exists(path));
    // The only box was the apply confirmation.
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Corvalen will apply changes to your music files.")});
    core->clear();
    QDir(removedFolderPath()).removeRecursively();
}

void TestMainWindow::quitThenBackBeforeTheApplyEnds()
{
    // The user went back before anything was written: nothing is left to wait for.
    MainWindow window;
    window.show();
    window.showFixView(false);
    auto *page = window.findChild<FixView *>();
    // Closing is refused as soon as the fix page is shown, even before any writing has started.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    // Triggers the first action found on the fix page. The window must then close on its own, as
    // the refused close asked.
    page->findChild<QAction *>()->trigger();
    QTRY_VERIFY(!window.isVisible());
}

void TestMainWindow::windowsFitTheScreen_data()
{
    QTest::addColumn<QRect>("saved");
    // An invalid rect writes no geometry, so the window starts from its defaults.
    QTest::newRow("first start") << QRect();
    // Saved on a larger screen, or at a smaller scale.
    QTest::newRow("larger than the screen") << QRect(50, 40, 3000, 2000);
    // A saved position beyond the screen's area.
    QTest::newRow("off the screen") << QRect(5000, 4000, 500, 400);
}

void TestMainWindow::windowsFitTheScreen()
{
    // Every window lies whole within the room its screen offers, so that nothing is out of reach.
    QFETCH(QRect, saved);
    if (saved.isValid()) {
        MainWindow before;
        before.setGeometry(saved);
        before.writeSettings();
    }
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect room = window.screen()->availableGeometry();
    // frameGeometry includes the window frame. On failure the message gives the window's position
    // and size.
    QVERIFY2(room.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(window.x())
                                                                   .arg(window.y())
                                                                   .arg(window.width())
                                                                   .arg(window.height())));

    // The dialogs of the review: the album picker and the editor of long texts.
    for (QDialog *dialog : {static_cast<QDialog *>(new AlbumPicker(&window)),
                            static_cast<QDialog *>(new MultilineEditor(&window))}) {
        // Each dialog must also fit whole within the screen's available area.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY2(room.contains(dialog->frameGeometry()),
                 qPrintable(QStringLiteral("%1 %2x%3")
                                .arg(QLatin1String(dialog->metaObject()->className()))
                                .arg(dialog->width())
                                .arg(dialog->height())));
        dialog->close();
        // Each dialog is closed and deleted before the next one is shown.
        delete dialog;
    }
}

// Creates the application object and runs each slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
