// The whole program on a generated collection against loopback stand-ins of
// every web service: the start page's choice, the check before the run, the
// processing page with the real Worker, the results page, the apply and its
// summary; then the files are read back with mutagen.

#include "app/fixview.h"
#include "app/mainwindow.h"
#include "app/preferencesview.h"
#include "app/startup.h"
#include "app/startview.h"
#include "app/workerview.h"
#include "kit/messagebar.h"
#include "kit/style.h"
#include "model/album.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "platform/singleinstance.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/albumpicker.h"
#include "review/resultsview.h"
#include "review/sidebar.h"
#include "review/tageditor.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include "readonlyfile.h"
#include "servicestandin.h"
#include "testenvironment.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QFileDialog>
#include <QListView>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool makeTone(const QString &path, int seconds, const char *note)
{
    // A plucked melody rather than a steady tone, so that fpcalc finds something to print.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("--"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pluck"),
                              QLatin1String(note), QStringLiteral("tremolo"), QStringLiteral("3")}) == 0;
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// The tags in the file as mutagen's easy interface reads them: key to first value.
QJsonObject mutagenTags(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral(CORVALEN_MUTAGEN_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, mutagen\n"
                                 "f = mutagen.File(sys.argv[1], easy=True)\n"
                                 "print(json.dumps({k: v[0] for k, v in (f.tags or {}).items()}))\n"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning("mutagen: %s", python.readAllStandardError().constData());
        return QJsonObject();
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The content inventory of a folder: relative path to the SHA-1 of its bytes.
QMap<QString, QByteArray> inventory(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), sha1Of(path));
    }
    return files;
}

// Says Ok to every question the program asks, and remembers the questions.
class Answerer : public QObject
{
public:
    Answerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const QList<QWidget *> widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->button(QMessageBox::Ok)) {
                    questions.append(box->text());
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        m_timer.start(20);
    }
    QStringList questions;

private:
    QTimer m_timer;
};

template <typename Page> Page *currentPage(MainWindow &window)
{
    return qobject_cast<Page *>(window.views()->currentWidget());
}

// The results page's value of a tag: what the user saw and accepted.
QString shownValue(Track *track, const QString &name)
{
    TagChange *change = track->fix() ? track->fix()->tagChange(name) : nullptr;
    return change ? change->value().toString() : QString();
}

template <typename Widget> Widget *visibleChild(QWidget *parent)
{
    const QList<Widget *> children = parent->findChildren<Widget *>();
    for (Widget *child : children) {
        if (child->isVisible()) {
            return child;
        }
    }
    return nullptr;
}

// The widget is where the user sees it: laid out and not covered by a page's slide
// or a row still growing open.
bool underTheMouse(QWidget *widget)
{
    if (!widget || !widget->isVisible() || widget->width() == 0 || widget->height() == 0) {
        return false;
    }
    QWidget *window = widget->window();
    return window->childAt(widget->mapTo(window, widget->rect().center())) == widget;
}

// The row of the open track editor that edits the named tag.
TagEditor *tagRow(TrackListView *list, Track *track, const QString &name)
{
    auto *editor = qobject_cast<TrackEditor *>(track->editor());
    if (!editor || !editor->isVisible() || editor->parentWidget() != list->viewport()) {
        return nullptr;
    }
    const QList<TagEditor *> rows = editor->findChildren<TagEditor *>();
    for (TagEditor *row : rows) {
        if (row->isVisible() && row->change()->definition()->name() == name) {
            return row;
        }
    }
    return nullptr;
}

// A user's click on the track's row, where its name is.
void clickRow(TrackListView *list, Track *track)
{
    const int row = list->model()->list().indexOf(track);
    QVERIFY(row >= 0);
    list->scrollTo(list->model()->index(row, 0));
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 100, rect.top() + rect.height() / 4));
}

// The page's own Back, as its tool bar shows it.
QAction *backAction(QWidget *page)
{
    for (QAction *action : page->findChildren<QAction *>()) {
        if (action->text() == QLatin1String("Back")) {
            return action;
        }
    }
    return nullptr;
}

// With CORVALEN_SHOTS_DIR set, the window at each stage goes there as <name>.png, for the README.
void shoot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("CORVALEN_SHOTS_DIR");
    if (!folder.isEmpty()) {
        // Past the page's slide.
        QTest::qWait(600);
        window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeRun();
    void keyboardOnly();
    void firstRunWithoutKeys();

private:
    std::unique_ptr<ServiceStandIn> m_standIn;
    QTemporaryDir m_dir;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("fpcalc")).isEmpty(), "fpcalc is not installed");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty(), "sox is not installed");
    m_standIn = std::make_unique<ServiceStandIn>(QStringLiteral(CORVALEN_E2E_ANSWERS));
    QVERIFY(m_standIn->isListening());
    m_standIn->configure();
    // As the program itself does at start-up.
    installPluralForms();
    // The daily update check asks the stand-in too, which knows no feed.
    QSettings().setValue(QStringLiteral("productPage"), m_standIn->baseUrl() + QStringLiteral("/corvalen"));
    Option::forKey(QStringLiteral("duplicates"))->setValue(true);
    // The odd track's album is incomplete; it is fixed all the same, so that it can be picked.
    Option::forKey(QStringLiteral("incompleteAlbums"))->setValue(false);
    // The look the entry routine gives the program.
    setupApplicationStyle(qApp);
}

void TestEndToEnd::wholeRun()
{
    const QString music = m_dir.filePath(QStringLiteral("music"));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/Test Band")));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/Copies")));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/one.flac"), 9, "C4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/two.ogg"), 12, "E4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/three.flac"), 5, "G4"));
    QVERIFY(QFile::copy(music + QStringLiteral("/Test Band/one.flac"),
                        music + QStringLiteral("/Copies/one.flac")));
    const QByteArray copyBytes = sha1Of(music + QStringLiteral("/Copies/one.flac"));

    // The running instance, as the entry routine sets it up.
    SingleInstance instance;
    QVERIFY(instance.listen());
    MainWindow window;
    QStringList messages;
    connect(&instance, &SingleInstance::messageReceived, &window,
            [&messages](const QString &message) { messages.append(message); });
    connect(&instance, &SingleInstance::messageReceived, &window, &MainWindow::messageReceived);
    if (!qEnvironmentVariableIsEmpty("CORVALEN_SHOTS_DIR")) {
        window.resize(900, 640);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *start = currentPage<StartView>(window);
    shoot(&window, QStringLiteral("start"));
    QVERIFY(start);
    start->folderChosen(music + QStringLiteral("/"));
    QCOMPARE(Core::instance()->musicFolder(), music);

    // The check before the run asks both services, then the processing page runs the Worker.
    QTRY_VERIFY_WITH_TIMEOUT(currentPage<WorkerView>(window), 10000);
    shoot(&window, QStringLiteral("processing"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Processing - Corvalen"));

    // A second start during the run hands its folder over and exits with 0; the
    // running window is not on its start page, so it goes on with its run.
    QProcess second;
    second.start(QStringLiteral(CORVALEN_BINARY), {music});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(messages, QStringList{music});

    QTRY_VERIFY_WITH_TIMEOUT(currentPage<ResultsView>(window), 90000);
    QCOMPARE(window.windowTitle(), QStringLiteral("Review Changes - Corvalen"));
    Core *core = Core::instance();
    const QList<Track *> ready = core->tracksWithStatus(int(TrackStatus::ReadyToFix));
    const QList<Track *> duplicates = core->tracksWithStatus(int(TrackStatus::Duplicate));
    QCOMPARE(ready.size(), 3);
    QCOMPARE(duplicates.size(), 1);
    // Either copy of the same bytes may be the one kept.
    const QString duplicate = core->pathBelowMusicFolder(duplicates.first()->tags()->path());
    QVERIFY2(duplicate.endsWith(QLatin1String("/one.flac")), qPrintable(duplicate));

    // One edit of the user's, in the track editor that a click on the track's row opens.
    Track *first =
        ready.first()->tags()->path().endsWith(QLatin1String("/one.flac")) ? ready.first() : ready.last();
    auto *results = currentPage<ResultsView>(window);
    TrackListView *list = nullptr;
    QTRY_VERIFY((list = visibleChild<TrackListView>(results)) != nullptr);
    shoot(&window, QStringLiteral("results-tracks"));
    if (!qEnvironmentVariableIsEmpty("CORVALEN_SHOTS_DIR")) {
        results->albumsAction()->trigger();
        shoot(&window, QStringLiteral("results-albums"));
        results->tracksAction()->trigger();
        QTRY_VERIFY((list = visibleChild<TrackListView>(results)) != nullptr);
    }
    clickRow(list, first);
    // The page's slide and the row's opening end before the label is where the user clicks.
    QTRY_VERIFY(underTheMouse(tagRow(list, first, QStringLiteral("title"))
                                  ? tagRow(list, first, QStringLiteral("title"))->displayWidget()
                                  : nullptr));
    TagEditor *titleEditor = tagRow(list, first, QStringLiteral("title"));
    QWidget *titleLabel = titleEditor->displayWidget();
    QTest::mouseClick(titleLabel, Qt::LeftButton, {}, titleLabel->rect().center());
    QPointer<QLineEdit> titleEdit = qobject_cast<QLineEdit *>(titleEditor->editWidget());
    QVERIFY(titleEdit);
    QTRY_VERIFY(titleEdit->isVisible() && titleEdit->hasFocus());
    QVERIFY(!titleLabel->isVisible());
    titleEdit->selectAll();
    QTest::keyClicks(titleEdit, QStringLiteral("First Light (edited)"));
    shoot(&window, QStringLiteral("track-editor"));
    QTest::keyClick(titleEdit, Qt::Key_Return);
    results->applyButton()->setFocus();
    QTRY_VERIFY(first->fix()->tagChange(QStringLiteral("title"))->hasOverride());

    // One album picked for the second track, in the picker its own album row opens.
    Track *secondTrack = nullptr;
    for (Track *track : ready) {
        if (track->tags()->path().endsWith(QLatin1String("/two.ogg"))) {
            secondTrack = track;
        }
    }
    QVERIFY(secondTrack && secondTrack->fix());
    const QString otherAlbum = QStringLiteral("Other Album");
    QVERIFY(secondTrack->fix()->album() && secondTrack->fix()->album()->title() != otherAlbum);
    clickRow(list, secondTrack);
    QTRY_VERIFY(secondTrack->editor() && !first->editor());
    auto *secondEditor = qobject_cast<TrackEditor *>(secondTrack->editor());
    QVERIFY(secondEditor);
    // The album may be unchanged: All Tags shows its row either way.
    QToolButton *allTags = nullptr;
    for (QToolBar *bar : secondEditor->findChildren<QToolBar *>()) {
        if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(secondEditor->allTagsAction()))) {
            allTags = button;
        }
    }
    QVERIFY(allTags);
    QTRY_VERIFY(underTheMouse(allTags));
    QTest::mouseClick(allTags, Qt::LeftButton);
    QVERIFY(secondEditor->allTagsAction()->isChecked());
    QTRY_VERIFY(underTheMouse(tagRow(list, secondTrack, QStringLiteral("albumString"))
                                  ? tagRow(list, secondTrack, QStringLiteral("albumString"))->displayWidget()
                                  : nullptr));
    TagEditor *albumRow = tagRow(list, secondTrack, QStringLiteral("albumString"));
    QWidget *albumLabel = albumRow->displayWidget();
    QTest::mouseClick(albumLabel, Qt::LeftButton, {}, albumLabel->rect().center());
    auto *albumEdit = qobject_cast<QLineEdit *>(albumRow->editWidget());
    QVERIFY(albumEdit);
    QTRY_VERIFY(albumEdit->isVisible() && albumEdit->hasFocus());
    // The line edit's own button for its pick action.
    QToolButton *pickButton = nullptr;
    for (QToolButton *button : albumEdit->findChildren<QToolButton *>()) {
        if (button->defaultAction() && button->defaultAction()->text() == QLatin1String("Pick an Album...")) {
            pickButton = button;
        }
    }
    QVERIFY(pickButton);
    QTRY_VERIFY(underTheMouse(pickButton));
    bool picked = false;
    bool editorOpenUnderPicker = false;
    // Runs inside the picker's own event loop: the user's click on the album's tile.
    std::function<void()> pickTile;
    pickTile = [&] {
        auto *picker = qobject_cast<AlbumPicker *>(QApplication::activeModalWidget());
        if (!picker || !picker->isVisible()) {
            QTimer::singleShot(50, &window, pickTile);
            return;
        }
        editorOpenUnderPicker = secondTrack->editor() == secondEditor;
        AlbumListView *albums = picker->albumListView();
        for (int row = 0; row < albums->model()->rowCount(); ++row) {
            const QModelIndex index = albums->model()->index(row, 0);
            Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
            if (album && album->title() == otherAlbum) {
                albums->scrollTo(index);
                picked = true;
                QTest::mouseClick(albums->viewport(), Qt::LeftButton, {}, albums->visualRect(index).center());
                return;
            }
        }
        picker->close();
    };
    QTimer::singleShot(0, &window, pickTile);
    QTest::mouseClick(pickButton, Qt::LeftButton);
    QVERIFY(picked);
    QVERIFY(editorOpenUnderPicker);
    QTRY_COMPARE(secondTrack->fix()->album()->title(), otherAlbum);
    // The picked release does not hold this song: its position is the file's own (none),
    // not the one it had on its old album; the count is the new release's.
    QCOMPARE(secondTrack->fix()->tagChange(QStringLiteral("trackNumber"))->value().toInt(),
             secondTrack->tags()->trackNumber());
    QCOMPARE(secondTrack->fix()->tagChange(QStringLiteral("trackCount"))->value().toInt(), 3);
    QTRY_VERIFY(!QApplication::activeModalWidget());

    // What the results page shows for each track.
    QMap<QString, QMap<QString, QString>> shown;
    for (Track *track : ready) {
        // mutagen's key beside the results page's tag.
        shown[track->tags()->path()] = {
            {QStringLiteral("title"), shownValue(track, QStringLiteral("title"))},
            {QStringLiteral("artist"), shownValue(track, QStringLiteral("artistString"))},
            {QStringLiteral("album"), shownValue(track, QStringLiteral("albumString"))},
            {QStringLiteral("date"), shownValue(track, QStringLiteral("year"))},
            {QStringLiteral("tracknumber"), shownValue(track, QStringLiteral("trackNumber"))}};
    }
    QCOMPARE(shown.value(first->tags()->path()).value(QStringLiteral("title")),
             QStringLiteral("First Light (edited)"));
    QCOMPARE(shown.value(secondTrack->tags()->path()).value(QStringLiteral("album")), otherAlbum);

    QVERIFY(results->applyButton()->isEnabled());
    Answerer answerer;
    QTest::mouseClick(results->applyButton(), Qt::LeftButton);
    QCOMPARE(answerer.questions,
             QStringList{QStringLiteral("Corvalen will apply changes to your music files.")});
    QTRY_VERIFY(currentPage<FixView>(window));
    auto *fixView = currentPage<FixView>(window);
    QTRY_VERIFY_WITH_TIMEOUT(fixView->titleText().contains(QStringLiteral("Done!")), 30000);
    QTest::qWait(400);
    shoot(&window, QStringLiteral("summary"));
    QVERIFY(!fixView->isFixing());
    QVERIFY(fixView->messageText().contains(QStringLiteral("Corvalen fixed 3 songs for you.")));
    QVERIFY(fixView->messageText().contains(QStringLiteral("1 duplicate song was removed.")));

    // The files say what the results page showed.
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        const QJsonObject tags = mutagenTags(it.key());
        for (auto tag = it.value().cbegin(); tag != it.value().cend(); ++tag) {
            QVERIFY2(!tag.value().isEmpty(), qPrintable(tag.key()));
            // A number shown as 0 is none: nothing is written for it.
            const QString written = tag.value() == QLatin1String("0") ? QString() : tag.value();
            QCOMPARE(tags.value(tag.key()).toString().section(QLatin1Char('/'), 0, 0), written);
        }
    }
    // The duplicate moved aside with its bytes: a folder of nothing but duplicates whole,
    // under its path from the music folder's own name, a single file under its relative path.
    const QString removed = removedFolderPath() + (duplicate.startsWith(QLatin1String("Copies/"))
                                                       ? QStringLiteral("/music/") + duplicate
                                                       : QLatin1Char('/') + duplicate);
    QVERIFY2(QFile::exists(removed), qPrintable(removed));
    QCOMPARE(sha1Of(removed), copyBytes);
    QVERIFY(!QFile::exists(music + QLatin1Char('/') + duplicate));
    // Nothing else came or went: the kept files are those of the results page.
    QStringList kept;
    for (const QString &path : shown.keys()) {
        kept.append(QDir(music).relativeFilePath(path));
    }
    QCOMPARE(inventory(music).keys(), kept);
}

namespace {

// Where a key the user presses goes: into the open popup, else to the focus widget of the
// active window, as Qt itself routes a key from the window system.
QWidget *keyTarget()
{
    if (QWidget *popup = QApplication::activePopupWidget()) {
        return popup->focusWidget() ? popup->focusWidget() : popup;
    }
    return QApplication::focusWidget();
}

bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = keyTarget();
    if (!target) {
        qWarning("no widget has the focus");
        return false;
    }
    QTest::keyClick(target, Qt::Key(key), modifiers);
    return true;
}

// Typed key by key, each where the focus is then: a popup that opens while typing takes the rest.
bool type(const QString &text)
{
    for (const QChar c : text) {
        QWidget *target = keyTarget();
        if (!target || c.unicode() > 127) {
            return false;
        }
        QTest::keyClick(target, char(c.unicode()));
    }
    return true;
}

// Presses Tab until the predicate holds for the focus widget; false after a round of the window.
bool tabTo(const std::function<bool(QWidget *)> &wanted)
{
    for (int i = 0; i < 80; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (focus && wanted(focus)) {
            return true;
        }
        if (!press(Qt::Key_Tab)) {
            return false;
        }
        QCoreApplication::processEvents();
    }
    return false;
}

QWidget *focused()
{
    return QApplication::focusWidget();
}

// The tag row whose field has the focus.
TagEditor *focusedTagRow()
{
    for (QWidget *w = focused(); w; w = w->parentWidget()) {
        if (auto *row = qobject_cast<TagEditor *>(w)) {
            return row;
        }
    }
    return nullptr;
}

// Moves the focused list's current row to the object with the arrows, as a user does.
bool arrowTo(TrackListView *list, QObject *object)
{
    if (focused() != list) {
        return false;
    }
    const int target = list->model()->list().indexOf(object);
    for (int i = 0; i < 40 && list->currentIndex().row() != target; ++i) {
        press(list->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
        QCoreApplication::processEvents();
    }
    return list->currentIndex().row() == target;
}

// The modal dialog of the type when it is shown and is the active window, so that keys reach it.
template <typename Dialog> Dialog *activeDialog()
{
    auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() && QApplication::activeWindow() == dialog ? dialog : nullptr;
}

// Offscreen has no window manager: when a dialog over the window closes, nothing gives the
// window its activation back as a desktop does, so this stands in for it.
bool activationComesBack(QWidget *window)
{
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
    }
    return QTest::qWaitForWindowActive(window);
}

// Keys pressed inside a modal dialog's own event loop, which the key that opened it waits for:
// one step per turn of a timer, and a step that returns false is tried again on the next turn.
class KeyScript : public QObject
{
public:
    void add(const QString &what, const std::function<bool()> &step) { m_steps.append({what, step}); }
    void start()
    {
        QTimer::singleShot(0, this, [this] { next(); });
    }
    bool isDone() const { return m_next == m_steps.size(); }
    QString failure() const { return m_failure; }

private:
    void next()
    {
        if (isDone() || !m_failure.isEmpty()) {
            return;
        }
        if (m_steps.at(m_next).second()) {
            ++m_next;
            m_tries = 0;
        } else if (++m_tries > 500) {
            m_failure = QStringLiteral("not reached: ") + m_steps.at(m_next).first;
            // Ends the dialog, so that the test fails instead of waiting for it for ever.
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modal->close();
            }
            return;
        }
        if (!isDone()) {
            QTimer::singleShot(20, this, [this] { next(); });
        }
    }

    QList<QPair<QString, std::function<bool()>>> m_steps;
    int m_next = 0;
    int m_tries = 0;
    QString m_failure;
};

} // namespace

// The same review without a mouse: the folder, the start, a title edited, a track ticked,
// an album picked, the apply and its failure read, by keys only.
void TestEndToEnd::keyboardOnly()
{
    const QString music = m_dir.filePath(QStringLiteral("keys"));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/Test Band")));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/one.flac"), 9, "C4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/two.ogg"), 12, "E4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/three.flac"), 5, "G4"));
    // One file the user may not write: its failure and reason are read at the end.
    const QString locked = music + QStringLiteral("/Test Band/three.flac");
    const ReadOnlyFile readOnly(locked);
    QVERIFY(readOnly.isReadOnly());
    const int descriptor = ::open(QFile::encodeName(locked).constData(), O_WRONLY | O_CLOEXEC);
    QCOMPARE(descriptor, -1);
    const QString lockedReason = QString::fromLocal8Bit(std::strerror(errno));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *start = currentPage<StartView>(window);
    QVERIFY(start);

    // Return on "Choose a Folder...", the folder's path typed into the dialog's field, Return.
    QVERIFY(tabTo([](QWidget *w) {
        auto *button = qobject_cast<QPushButton *>(w);
        return button && button->text() == QLatin1String("Choose a Folder...");
    }));
    KeyScript chooseFolder;
    chooseFolder.add(QStringLiteral("the folder dialog"),
                     [] { return activeDialog<QFileDialog>() != nullptr; });
    chooseFolder.add(QStringLiteral("the dialog's field"), [] {
        QFileDialog *dialog = activeDialog<QFileDialog>();
        return dialog && tabTo([dialog](QWidget *w) {
                   return qobject_cast<QLineEdit *>(w) && dialog->isAncestorOf(w);
               });
    });
    chooseFolder.add(QStringLiteral("the path typed"), [music] {
        return press(Qt::Key_A, Qt::ControlModifier) && type(music) &&
               qobject_cast<QLineEdit *>(focused())->text() == music;
    });
    chooseFolder.add(QStringLiteral("the dialog closed by Return"), [] {
        if (!QApplication::activeModalWidget()) {
            return true;
        }
        press(Qt::Key_Return);
        return false;
    });
    chooseFolder.start();
    QVERIFY(press(Qt::Key_Return));
    QTRY_VERIFY2(chooseFolder.isDone() || !chooseFolder.failure().isEmpty(),
                 qPrintable(chooseFolder.failure()));
    QVERIFY2(chooseFolder.failure().isEmpty(), qPrintable(chooseFolder.failure()));
    QTRY_COMPARE(Core::instance()->musicFolder(), music);
    QVERIFY(activationComesBack(&window));

    QTRY_VERIFY_WITH_TIMEOUT(currentPage<ResultsView>(window), 90000);
    Core *core = Core::instance();
    const QList<Track *> ready = core->tracksWithStatus(int(TrackStatus::ReadyToFix));
    QCOMPARE(ready.size(), 3);
    Track *first = nullptr;
    Track *second = nullptr;
    Track *third = nullptr;
    for (Track *track : ready) {
        if (track->tags()->path().endsWith(QLatin1String("/one.flac"))) {
            first = track;
        } else if (track->tags()->path().endsWith(QLatin1String("/two.ogg"))) {
            second = track;
        } else {
            third = track;
        }
    }
    QVERIFY(first && second && third);
    auto *results = currentPage<ResultsView>(window);
    TrackListView *list = nullptr;
    QTRY_VERIFY((list = visibleChild<TrackListView>(results)) != nullptr);

    // Into the list, onto the first track: its panel opens; Tab into its title, Return, type, Return.
    QVERIFY(tabTo([list](QWidget *w) { return w == list; }));
    QVERIFY(arrowTo(list, first));
    QTRY_VERIFY(first->editor());
    QVERIFY(tabTo([](QWidget *) {
        TagEditor *row = focusedTagRow();
        return row && row->change()->definition()->name() == QLatin1String("title");
    }));
    TagEditor *titleRow = focusedTagRow();
    QVERIFY(press(Qt::Key_Return));
    QVERIFY(titleRow->editWidget()->hasFocus());
    QVERIFY(press(Qt::Key_End));
    QVERIFY(type(QStringLiteral(" (edited)")));
    QVERIFY(press(Qt::Key_Return));
    const QString editedTitle = first->fix()->tagChange(QStringLiteral("title"))->writtenValue().toString();
    QVERIFY2(editedTitle.endsWith(QLatin1String(" (edited)")), qPrintable(editedTitle));

    // Space unticks the third track; from the sidebar's Don't Fix, Space ticks it again.
    QVERIFY(tabTo([list](QWidget *w) { return w == list; }));
    QVERIFY(arrowTo(list, third));
    QVERIFY(press(Qt::Key_Space));
    QCOMPARE(third->status(), int(TrackStatus::DontFix));
    QListView *sidebar = results->sidebar()->listView();
    QVERIFY(tabTo([sidebar](QWidget *w) { return w == sidebar; }));
    for (int i = 0; i < 12 && results->sidebar()->currentItemId() != int(SidebarItemId::DontFix); ++i) {
        QVERIFY(press(Qt::Key_Down));
    }
    QTRY_COMPARE(results->sidebar()->currentItemId(), int(SidebarItemId::DontFix));
    TrackListView *dontFix = nullptr;
    QTRY_VERIFY((dontFix = visibleChild<TrackListView>(results)) != nullptr && dontFix != list &&
                dontFix->model()->list().contains(third));
    QVERIFY(tabTo([dontFix](QWidget *w) { return w == dontFix; }));
    QVERIFY(arrowTo(dontFix, third));
    QVERIFY(press(Qt::Key_Space));
    QCOMPARE(third->status(), int(TrackStatus::ReadyToFix));

    // Back to Ready to Fix; the second track's album field, F4, the picker's arrows and Return.
    QVERIFY(tabTo([sidebar](QWidget *w) { return w == sidebar; }));
    for (int i = 0; i < 12 && results->sidebar()->currentItemId() != int(SidebarItemId::ReadyToFix); ++i) {
        QVERIFY(press(Qt::Key_Up));
    }
    QTRY_VERIFY((list = visibleChild<TrackListView>(results)) != nullptr &&
                list->model()->list().contains(second));
    QVERIFY(tabTo([list](QWidget *w) { return w == list; }));
    QVERIFY(arrowTo(list, second));
    QTRY_VERIFY(second->editor());
    auto *secondEditor = qobject_cast<TrackEditor *>(second->editor());
    QVERIFY(tabTo([secondEditor](QWidget *w) {
        auto *button = qobject_cast<QToolButton *>(w);
        return button && button->defaultAction() == secondEditor->allTagsAction();
    }));
    QVERIFY(press(Qt::Key_Return));
    QTRY_VERIFY(secondEditor->allTagsAction()->isChecked());
    QVERIFY(tabTo([](QWidget *) {
        TagEditor *row = focusedTagRow();
        return row && row->change()->definition()->name() == QLatin1String("albumString");
    }));
    QVERIFY(press(Qt::Key_F2));
    const QString otherAlbum = QStringLiteral("Other Album");
    KeyScript pick;
    pick.add(QStringLiteral("the album picker"), [] { return activeDialog<AlbumPicker>() != nullptr; });
    pick.add(QStringLiteral("the album's row"), [otherAlbum] {
        auto *albums = qobject_cast<AlbumListView *>(focused());
        if (!albums) {
            return false;
        }
        for (int i = 0; i < albums->model()->rowCount(); ++i) {
            Album *album = albums->currentIndex().data(Qt::UserRole).value<AlbumPointer>().data();
            if (album && album->title() == otherAlbum) {
                return press(Qt::Key_Return);
            }
            press(Qt::Key_Right);
        }
        return false;
    });
    pick.start();
    QVERIFY(press(Qt::Key_F4));
    QTRY_VERIFY2(pick.isDone() || !pick.failure().isEmpty(), qPrintable(pick.failure()));
    QVERIFY2(pick.failure().isEmpty(), qPrintable(pick.failure()));
    QTRY_COMPARE(second->fix()->album()->title(), otherAlbum);
    // At once under its new album's header.
    QTRY_VERIFY(list->model()->list().indexOf(second->fix()->album()) >= 0 &&
                list->model()->list().indexOf(second->fix()->album()) <
                    list->model()->list().indexOf(second));

    QVERIFY(activationComesBack(&window));
    // Apply by keys; in the question, Tab to OK (Cancel is the default) and Return.
    QVERIFY(tabTo([results](QWidget *w) { return w == results->applyButton(); }));
    QString question;
    KeyScript confirm;
    confirm.add(QStringLiteral("the question"), [&question] {
        auto *box = activeDialog<QMessageBox>();
        question = box ? box->text() : QString();
        return box != nullptr;
    });
    confirm.add(QStringLiteral("OK"), [] {
        auto *box = activeDialog<QMessageBox>();
        return box && tabTo([box](QWidget *w) { return w == box->button(QMessageBox::Ok); }) &&
               press(Qt::Key_Return);
    });
    confirm.start();
    QVERIFY(press(Qt::Key_Space));
    QTRY_VERIFY2(confirm.isDone() || !confirm.failure().isEmpty(), qPrintable(confirm.failure()));
    QVERIFY2(confirm.failure().isEmpty(), qPrintable(confirm.failure()));
    QCOMPARE(question, QStringLiteral("Corvalen will apply changes to your music files."));
    QTRY_VERIFY(currentPage<FixView>(window));
    auto *fixView = currentPage<FixView>(window);
    QTRY_VERIFY_WITH_TIMEOUT(!fixView->titleText().isEmpty(), 30000);
    QVERIFY2(fixView->titleText().contains(QStringLiteral("Some changes could not be applied")),
             qPrintable(fixView->titleText()));
    QVERIFY2(fixView->messageText().contains(QStringLiteral("Corvalen fixed 2 songs for you.")),
             qPrintable(fixView->messageText()));
    QVERIFY(fixView->messageText().contains(QStringLiteral("1 file could not be written.")));
    QCOMPARE(mutagenTags(first->tags()->path()).value(QStringLiteral("title")).toString(), editedTitle);
    QCOMPARE(mutagenTags(second->tags()->path()).value(QStringLiteral("album")).toString(), otherAlbum);

    // Tab to the failures and through them with the arrows: the row says which file and why,
    // whole, since a keyboard brings up no tooltip.
    QVERIFY(activationComesBack(&window));
    QVERIFY(
        tabTo([fixView](QWidget *w) { return qobject_cast<QListView *>(w) && fixView->isAncestorOf(w); }));
    auto *failures = qobject_cast<QListView *>(focused());
    const QString expected = QStringLiteral("Test Band/three.flac could not be written: ") + lockedReason;
    QStringList read;
    for (int i = 0; i < failures->model()->rowCount(); ++i) {
        const QModelIndex current = failures->currentIndex();
        QVERIFY(current.isValid());
        const QString text = current.data().toString();
        read << text;
        const QRect row = failures->visualRect(current);
        QVERIFY(failures->viewport()->rect().contains(row));
        // The room the row's text gets beside the style's margins: nothing of it is cut.
        const int margin =
            failures->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, failures) + 1;
        QCOMPARE(failures->fontMetrics().elidedText(text, Qt::ElideMiddle, row.width() - 2 * margin), text);
        QVERIFY(press(Qt::Key_Down));
    }
    QCOMPARE(read, QStringList{expected});
    QCOMPARE(third->status(), int(TrackStatus::ErrorFixing));
}

// The program carries no web-service keys: a new user's first run identifies nothing, and the
// results page says why and where the key goes; the keys typed into Preferences serve the next run.
void TestEndToEnd::firstRunWithoutKeys()
{
    const QString music = m_dir.filePath(QStringLiteral("first"));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/Test Band")));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/one.flac"), 9, "C4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/two.ogg"), 12, "E4"));
    QVERIFY(makeTone(music + QStringLiteral("/Test Band/three.flac"), 5, "G4"));
    const char *const keys[] = {"acoustIdClientKey", "lastFmApiKey", "discogsKey", "discogsSecret"};
    for (const char *key : keys) {
        QSettings().remove(QLatin1String(key));
    }
    const auto restore = qScopeGuard([this] { m_standIn->configure(); });
    // The check before each run asks too, by GET; a lookup is a POST.
    const auto lookups = [this] {
        QList<LoopbackServer::Request> posts;
        for (const LoopbackServer::Request &request : m_standIn->server().requests()) {
            if (request.path == QLatin1String("/v2/lookup") && request.method == "POST") {
                posts << request;
            }
        }
        return posts;
    };
    m_standIn->server().clearLog();
    Answerer answerer;

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *start = currentPage<StartView>(window);
    QVERIFY(start);
    start->folderChosen(music);
    QTRY_VERIFY_WITH_TIMEOUT(currentPage<ResultsView>(window), 90000);
    auto *results = currentPage<ResultsView>(window);
    Core *core = Core::instance();
    QCOMPARE(core->countWithStatus(int(TrackStatus::CannotFix)), 3);
    QCOMPARE(lookups().size(), 0);
    auto *bar = results->findChild<MessageBar *>();
    QVERIFY(bar);
    QTRY_VERIFY(bar->isVisible());
    // Once, naming the key, its setting, the file and what it cost.
    const QString said = bar->message();
    for (const QString &part : {QStringLiteral("No AcoustID client key"), QStringLiteral("acoustIdClientKey"),
                                QSettings().fileName(), QStringLiteral("no track could be identified")}) {
        QVERIFY2(said.contains(part), qPrintable(said));
    }
    QCOMPARE(said.count(QStringLiteral("acoustIdClientKey")), 1);

    // Back to the start page, and into Preferences, where the keys are typed.
    QAction *back = backAction(results);
    QVERIFY(back);
    back->trigger();
    QTRY_COMPARE(currentPage<StartView>(window), start);
    window.action(QStringLiteral("preferences"))->trigger();
    PreferencesView *preferences = nullptr;
    QTRY_VERIFY((preferences = currentPage<PreferencesView>(window)) != nullptr);
    const QStringList typed = {QStringLiteral("FirstRunKey"),
                               QStringLiteral("0123456789abcdef0123456789abcdef"),
                               QStringLiteral("FirstRunConsumerKey"), QStringLiteral("FirstRunSecret")};
    for (int i = 0; i < typed.size(); ++i) {
        auto *field = preferences->findChild<QLineEdit *>(QLatin1String(keys[i]));
        QVERIFY(field);
        QTRY_VERIFY(field->isEnabled());
        field->setFocus();
        QTest::keyClicks(field, typed.at(i));
        QCOMPARE(QSettings().value(QLatin1String(keys[i])).toString(), typed.at(i));
    }
    QVERIFY(backAction(preferences));
    backAction(preferences)->trigger();
    QTRY_COMPARE(currentPage<StartView>(window), start);

    // The next run sends the typed key and identifies every track; nothing is left to say.
    m_standIn->server().clearLog();
    QTRY_VERIFY(start->isEnabled());
    start->folderChosen(music);
    QTRY_VERIFY_WITH_TIMEOUT(currentPage<ResultsView>(window), 90000);
    QCOMPARE(core->countWithStatus(int(TrackStatus::ReadyToFix)), 3);
    QCOMPARE(lookups().size(), 3);
    for (const LoopbackServer::Request &request : lookups()) {
        QVERIFY(request.formItems().contains(qMakePair(QStringLiteral("client"), typed.first())));
    }
    QVERIFY(!bar->isVisible());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
