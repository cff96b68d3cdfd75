/*
 * Tests the start page, where a folder is chosen or a saved job is continued, by hosting it in a
 * shown main window and calling appear() as the application would. init clears the settings,
 * points the desktop music folder back at Qt's test mode, deletes any Music folder and resets the
 * core's folder. cleanup turns test mode back on and deletes message boxes left by earlier tests.
 * setMusicDir decides which music folder Qt reports, and saveJob writes a pending job under the
 * StepsKeys names, so each test sets up both before it builds the page. The unreadable-folder case
 * for root runs a second test function as an unprivileged user and passes it the folder through an
 * environment variable.
 */
#include "app/startview.h"

#include "model/appconstants.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"

#include "testenvironment.h"
#include "unprivilegedchild.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Names the folder for the unprivileged child run; when it is absent, the child function skips.
const char *const kLockedVariable = "CORVALEN_TEST_LOCKED_FOLDER";

// The page in a small window, as the main window would show it.
struct Host
{
    QMainWindow window;
    StartView *page = new StartView;

    Host()
    {
        window.setCentralWidget(page);
        window.addToolBar(page->toolBar());
        page->toolBar()->show();
        window.resize(800, 600);
        window.show();
        // Called after show so the page reads the settings and any saved job just as it does on
        // entry.
        page->appear();
    }
};

QString home()
{
    // cleanPath drops any trailing slash, so paths built from this compare equal to the page's
    // own.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

// Exact match on the text; returns nullptr when no button has it, which systemFolderButton uses to
// tell whether the music-folder button exists.
QPushButton *button(QWidget *page, const QString &text)
{
    const QList<QPushButton *> buttons = page->findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

QList<QPushButton *> visibleButtons(QWidget *page)
{
    QList<QPushButton *> shown;
    for (QPushButton *candidate : page->findChildren<QPushButton *>()) {
        // Visibility relative to the page, regardless of whether the window itself is shown.
        if (candidate->isVisibleTo(page)) {
            shown << candidate;
        }
    }
    return shown;
}

// First label whose text contains the given piece, or nullptr.
QLabel *labelContaining(QWidget *page, const QString &text)
{
    for (QLabel *label : page->findChildren<QLabel *>()) {
        if (label->text().contains(text)) {
            return label;
        }
    }
    return nullptr;
}

// Saves a job the way the page expects to read it: the number of steps, the next step (counted
// from 1) and the folder; the file count is simply total times 1000.
void saveJob(int total, int next, const QString &dir)
{
    QSettings settings;
    settings.setValue(QLatin1String(StepsKeys::kTotal), total);
    settings.setValue(QLatin1String(StepsKeys::kNext), next);
    settings.setValue(QLatin1String(StepsKeys::kDir), dir);
    settings.setValue(QLatin1String(StepsKeys::kTotalFiles), total * 1000);
}

// Where the desktop says the music folder is. Qt reads it only outside its
// test mode, from XDG_CONFIG_HOME, which the test environment keeps in its own home.
void setMusicDir(const QString &line)
{
    // With an empty line, test mode stays on and Qt ignores the file; with a line, test mode is
    // off so Qt reads the file written below.
    QStandardPaths::setTestModeEnabled(line.isEmpty());
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(configHome);
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    // Truncated, so a line from an earlier test never survives into the next one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!line.isEmpty()) {
        file.write(line.toUtf8() + '\n');
    }
}

} // namespace

class TestStartView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void systemFolderButton_data();
    void systemFolderButton();
    void pendingJob();
    void noPendingJob_data();
    void noPendingJob();
    void cancelForgetsTheJob();
    void folderIsCleaned_data();
    void folderIsCleaned();
    void badFolderStartsNothing_data();
    void badFolderStartsNothing();
    void unreadableFolderAsNobody();
    void unreadableFolderChild();
    void systemFolderChoice();
    void keyboard();
    void dialogStartFolder();
    void continueStep_data();
    void continueStep();
    void preferencesAction();
};

void TestStartView::init()
{
    QSettings().clear();
    setMusicDir(QString());
    // Removes any Music folder left in the test home, so only the tests that create one have it.
    QDir(home() + QStringLiteral("/Music")).removeRecursively();
    Core::instance()->setMusicFolder(QString());
}

void TestStartView::cleanup()
{
    // Restores test mode, which setMusicDir may have turned off.
    QStandardPaths::setTestModeEnabled(true);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(widget)) {
            // Message boxes left by the bad-folder tests are top-level widgets that outlive the
            // host, so they are deleted here.
            delete widget;
        }
    }
}

void TestStartView::systemFolderButton_data()
{
    QTest::addColumn<QString>("userDirs");
    QTest::addColumn<bool>("makeMusic");
    QTest::addColumn<bool>("offered");
    // With no user-dirs line, ~/Music counts only when it exists; the two home rows point the
    // music folder at home itself, which must never be offered.
    QTest::newRow("music-folder") << QString() << true << true;
    QTest::newRow("no-music-folder") << QString() << false << false;
    // Qt gives the home folder without a trailing slash, whatever the file says.
    QTest::newRow("home-folder") << QStringLiteral("XDG_MUSIC_DIR=\"$HOME/\"") << false << false;
    QTest::newRow("home-folder-bare") << QStringLiteral("XDG_MUSIC_DIR=\"$HOME\"") << false << false;
}

void TestStartView::systemFolderButton()
{
    QFETCH(QString, userDirs);
    QFETCH(bool, makeMusic);
    QFETCH(bool, offered);
    setMusicDir(userDirs);
    if (makeMusic) {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/Music")));
    }
    if (!userDirs.isEmpty()) {
        // Confirms that Qt itself resolves the music location to home, with or without the
        // trailing slash in the file.
        QCOMPARE(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)), home());
    }
    Host host;
    const QString music = home() + QStringLiteral("/Music");
    QPushButton *system = button(host.page, StartView::tr("Fix %1").arg(music));
    QPushButton *choose = button(host.page, StartView::tr("Choose a Folder..."));
    QVERIFY(choose);
    // The music-folder button exists exactly when it is offered.
    QCOMPARE(system != nullptr, offered);
    QCOMPARE(host.page->systemMusicFolder(), offered ? music : QString());
    if (offered) {
        QVERIFY(system->isDefault());
        QVERIFY(!choose->isDefault());
        // Three push buttons are visible when the music-folder button is there, against one when
        // it is not.
        QCOMPARE(visibleButtons(host.page).size(), 3);
    } else {
        // Only "or" and "Choose a Folder..." are left, and the dialog is the default choice.
        QVERIFY(choose->isDefault());
        const QList<QPushButton *> shown = visibleButtons(host.page);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first(), choose);
        // Nothing is chosen from a button that is not there.
        QSignalSpy chosen(host.page, &StartView::directoryChosen);
        // The slot is called directly, as a click would call it, with no folder behind it.
        host.page->systemDirChosen();
        QCOMPARE(chosen.count(), 0);
    }
}

void TestStartView::pendingJob()
{
    QVERIFY(QDir().mkpath(home() + QStringLiteral("/Music")));
    // The angle brackets in the folder name check escaping: the label must show &lt;Unsorted&gt;.
    saveJob(4, 3, home() + QStringLiteral("/<Unsorted>"));
    Host host;
    QLabel *step = labelContaining(host.page, QStringLiteral("while processing"));
    QVERIFY(step);
    QVERIFY(step->isVisible());
    // saveJob(4, 3) gives the next step as 3, so the label reports step 3 - 1 = 2 of 4 as
    // completed.
    QCOMPARE(step->text(), StartView::tr("%1 completed step %2 of %3 while processing <br><b>%4</b>")
                               .arg(AppConstants::name())
                               .arg(2)
                               .arg(4)
                               .arg(QStringLiteral("&lt;Unsorted&gt;")));
    QPushButton *next = button(host.page, StartView::tr("Continue"));
    QVERIFY(next->isVisible());
    QVERIFY(next->isDefault());
    // Continue holds the focus as soon as the page appears.
    QCOMPARE(host.window.focusWidget(), next);
    QVERIFY(button(host.page, StartView::tr("Cancel"))->isVisible());
    QVERIFY(!button(host.page, StartView::tr("Fix %1").arg(home() + QStringLiteral("/Music")))->isDefault());
    QVERIFY(!labelContaining(host.page, QStringLiteral("will guide you"))->isVisible());
}

void TestStartView::noPendingJob_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("next");
    // No job; a job whose next step is the first, so nothing is done yet; and a one-step job whose
    // next step is 2, so there is nothing left to continue.
    QTest::newRow("no-job") << 0 << 0;
    QTest::newRow("next-is-first") << 3 << 1;
    QTest::newRow("single-step") << 1 << 2;
}

void TestStartView::noPendingJob()
{
    QFETCH(int, total);
    QFETCH(int, next);
    QVERIFY(QDir().mkpath(home() + QStringLiteral("/Music")));
    if (total > 0) {
        saveJob(total, next, home() + QStringLiteral("/Music"));
    }
    Host host;
    QVERIFY(!button(host.page, StartView::tr("Continue"))->isVisible());
    QVERIFY(!button(host.page, StartView::tr("Cancel"))->isVisible());
    QVERIFY(labelContaining(host.page, QStringLiteral("will guide you"))->isVisible());
    QPushButton *system = button(host.page, StartView::tr("Fix %1").arg(home() + QStringLiteral("/Music")));
    QVERIFY(system->isDefault());
    QCOMPARE(host.window.focusWidget(), system);
}

void TestStartView::cancelForgetsTheJob()
{
    saveJob(4, 3, home() + QStringLiteral("/Music"));
    Host host;
    QSignalSpy changed(host.page, &StartView::stepChanged);
    QTest::mouseClick(button(host.page, StartView::tr("Cancel")), Qt::LeftButton);
    // Cancel emits stepChanged once, with false.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toBool(), false);
    QVERIFY(!button(host.page, StartView::tr("Continue"))->isVisible());
    // The job is removed from the settings as well, so a later appear() still offers no Continue.
    QCOMPARE(savedStepsTotal(), 0);
    host.page->appear();
    QVERIFY(!button(host.page, StartView::tr("Continue"))->isVisible());
}

void TestStartView::folderIsCleaned_data()
{
    QTest::addColumn<QString>("given");
    // Each spelling must clean to home/Songs.
    QTest::newRow("trailing-slash") << QStringLiteral("%1/Songs/");
    QTest::newRow("dot") << QStringLiteral("%1/./Songs/.");
    QTest::newRow("dot-dot") << QStringLiteral("%1/Other/../Songs");
}

void TestStartView::folderIsCleaned()
{
    QFETCH(QString, given);
    const QString songs = home() + QStringLiteral("/Songs");
    QVERIFY(QDir().mkpath(songs));
    QVERIFY(QDir().mkpath(home() + QStringLiteral("/Other")));
    Host host;
    QSignalSpy chosen(host.page, &StartView::directoryChosen);
    host.page->folderChosen(given.arg(home()));
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().first().toString(), songs);
    QCOMPARE(Core::instance()->musicFolder(), songs);
    QCOMPARE(QSettings().value(QStringLiteral("lastFolder")).toString(), songs);
    // The page disables itself after a choice and is enabled again only when appear() runs.
    QVERIFY(!host.page->isEnabled());
    host.page->appear();
    QVERIFY(host.page->isEnabled());
}

void TestStartView::badFolderStartsNothing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("unreadable") << true;
}

void TestStartView::badFolderStartsNothing()
{
    QFETCH(bool, exists);
    const QString folder = home() + QStringLiteral("/Locked");
    QDir(folder).removeRecursively();
    if (exists) {
        if (geteuid() == 0) {
            // Permission bits do not stop root from reading, so this row cannot fail for root.
            QSKIP("root reads every folder");
        }
        QVERIFY(QDir().mkpath(folder));
        // Write permission alone, so the folder cannot be listed.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
    }
    Host host;
    QSignalSpy chosen(host.page, &StartView::directoryChosen);
    host.page->folderChosen(folder);
    if (exists) {
        // Read and execute are restored as soon as the call returns, so later tests can remove the
        // folder.
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QCOMPARE(chosen.count(), 0);
    QVERIFY(host.page->isEnabled());
    QVERIFY(Core::instance()->musicFolder().isEmpty());
    QVERIFY(!QSettings().contains(QStringLiteral("lastFolder")));
    // The error box is a child of the window and must name the folder.
    auto *box = host.window.findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(box->text().contains(folder));
}

// Root reads every folder: the unreadable case runs as an unprivileged user.
void TestStartView::unreadableFolderAsNobody()
{
    if (geteuid() != 0) {
        QSKIP("covered by badFolderStartsNothing");
    }
    // Made under /tmp with its path opened to group and others, so the unprivileged user can reach
    // the folder, which itself stays owner-only.
    QTemporaryDir dir(QStringLiteral("/tmp/corvalen-locked-XXXXXX"));
    QVERIFY(dir.isValid());
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), open));
    const QString folder = dir.path() + QStringLiteral("/Locked");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QString output;
    // Reruns unreadableFolderChild in a child process as an unprivileged user and passes it the
    // folder through the environment variable.
    const UnprivilegedRun run = runTestFunctionAsNobody(
        QStringLiteral("unreadableFolderChild"), QString::fromLatin1(kLockedVariable), folder, &output);
    // Opened up again so the temporary directory can be removed.
    QFile::setPermissions(folder, open);
    // Skipped when no unprivileged run can be made, with the child's output as the reason.
    if (run == UnprivilegedRun::Unavailable) {
        QSKIP(qPrintable(output));
    }
    QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
}

void TestStartView::unreadableFolderChild()
{
    const QString folder = qEnvironmentVariable(kLockedVariable);
    // Empty in a normal run, so this half runs only inside unreadableFolderAsNobody.
    if (folder.isEmpty()) {
        QSKIP("the unprivileged half of unreadableFolderAsNobody");
    }
    QVERIFY(geteuid() != 0);
    Host host;
    QSignalSpy chosen(host.page, &StartView::directoryChosen);
    host.page->folderChosen(folder);
    QCOMPARE(chosen.count(), 0);
    QVERIFY(host.page->isEnabled());
    QVERIFY(Core::instance()->musicFolder().isEmpty());
    auto *box = host.window.findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->text().contains(folder));
}

void TestStartView::systemFolderChoice()
{
    const QString music = home() + QStringLiteral("/Music");
    QVERIFY(QDir().mkpath(music));
    Host host;
    QSignalSpy chosen(host.page, &StartView::directoryChosen);
    QTest::mouseClick(button(host.page, StartView::tr("Fix %1").arg(music)), Qt::LeftButton);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().first().toString(), music);
    QCOMPARE(Core::instance()->musicFolder(), music);
    // Choosing the system folder does not record lastFolder, unlike folderChosen.
    QVERIFY(!QSettings().contains(QStringLiteral("lastFolder")));
    QVERIFY(!host.page->isEnabled());
}

void TestStartView::keyboard()
{
    const QString music = home() + QStringLiteral("/Music");
    QVERIFY(QDir().mkpath(music));
    saveJob(4, 3, music);
    Host host;
    // The window is activated so that focus and key events reach the buttons.
    QApplication::setActiveWindow(&host.window);
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    QPushButton *next = button(host.page, StartView::tr("Continue"));
    QPushButton *cancel = button(host.page, StartView::tr("Cancel"));
    QPushButton *system = button(host.page, StartView::tr("Fix %1").arg(music));
    QPushButton *choose = button(host.page, StartView::tr("Choose a Folder..."));
    QVERIFY(next && cancel && system && choose);

    // The focus is drawn: the same button looks different with and without it.
    next->setFocus(Qt::TabFocusReason);
    QVERIFY(next->hasFocus());
    // Grabbing the button with and without focus proves that focus is drawn.
    const QImage focused = next->grab().toImage();
    cancel->setFocus(Qt::TabFocusReason);
    QVERIFY(focused != next->grab().toImage());
    const QImage plain = system->grab().toImage();
    system->setFocus(Qt::TabFocusReason);
    QVERIFY(plain != system->grab().toImage());

    // Tab goes through the buttons in the order they stand, skipping the "or"s.
    next->setFocus(Qt::TabFocusReason);
    // Starting from Continue, three Tabs must visit Cancel, the music-folder button and Choose, in
    // that order.
    QList<QPushButton *> order{next};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << qobject_cast<QPushButton *>(QApplication::focusWidget());
    }
    QCOMPARE(order, (QList<QPushButton *>{next, cancel, system, choose}));

    // Return clicks the focused button, also when it is not the default one.
    QSignalSpy chooseClicks(choose, &QPushButton::clicked);
    // Return on Choose opens a modal file dialog that would block keyClick; this timer rejects any
    // visible file dialog every 20 ms so the call returns.
    QTimer dialogCloser;
    connect(&dialogCloser, &QTimer::timeout, &dialogCloser, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
    dialogCloser.start(20);
    QTest::keyClick(choose, Qt::Key_Return);
    QCOMPARE(chooseClicks.count(), 1);
    dialogCloser.stop();

    // Return on Cancel forgets the job: Continue is hidden and the page stays enabled, because
    // nothing was started.
    QTest::keyClick(cancel, Qt::Key_Return);
    QVERIFY(!next->isVisible());
    QVERIFY(host.page->isEnabled());
}

void TestStartView::dialogStartFolder()
{
    const QString songs = home() + QStringLiteral("/Songs");
    QVERIFY(QDir().mkpath(songs));
    Host host;
    // Before any choice the dialog starts at home; after a choice it starts at that folder.
    QCOMPARE(QDir::cleanPath(host.page->dialogStartFolder()), home());
    host.page->folderChosen(songs);
    QCOMPARE(host.page->dialogStartFolder(), songs);
}

void TestStartView::continueStep_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("iTunes");
    QTest::addColumn<bool>("folder");
    // A folder source emits directoryChosen, the iTunes marker emits iTunesChosen, and an empty
    // source emits neither.
    QTest::newRow("folder") << QStringLiteral("%1/Songs") << false << true;
    QTest::newRow("itunes") << QString::fromLatin1(StepsKeys::kITunesSource) << true << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestStartView::continueStep()
{
    QFETCH(QString, source);
    QFETCH(bool, iTunes);
    QFETCH(bool, folder);
    QVERIFY(QDir().mkpath(home() + QStringLiteral("/Songs")));
    // Only the folder row holds a %1 for the home path.
    const QString dir = source.contains(QLatin1String("%1")) ? source.arg(home()) : source;
    // saveJob(3, 2): step 1 of 3 is done, so Continue is offered.
    saveJob(3, 2, dir);
    Host host;
    QSignalSpy chosen(host.page, &StartView::directoryChosen);
    QSignalSpy iTunesChosen(host.page, &StartView::iTunesChosen);
    QTest::mouseClick(button(host.page, StartView::tr("Continue")), Qt::LeftButton);
    QCOMPARE(iTunesChosen.count(), iTunes ? 1 : 0);
    QCOMPARE(chosen.count(), folder ? 1 : 0);
    QCOMPARE(Core::instance()->isITunes(), iTunes);
    // The page disables itself only when a folder or iTunes was started.
    QCOMPARE(host.page->isEnabled(), !iTunes && !folder);
    if (folder) {
        QCOMPARE(QSettings().value(QStringLiteral("lastFolder")).toString(), dir);
    }
}

void TestStartView::preferencesAction()
{
    Host host;
    QSignalSpy asked(host.page, &StartView::showPreferences);
    // The first QAction on the page is taken as the preferences action.
    auto *action = host.page->findChild<QAction *>();
    QVERIFY(action);
    QCOMPARE(action->text(), StartView::tr("Preferences"));
    action->trigger();
    QCOMPARE(asked.count(), 1);
}

QTEST_MAIN(TestStartView)
#include "tst_startview.moc"
