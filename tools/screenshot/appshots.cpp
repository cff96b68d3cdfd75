// The folder selection page and the spare widgets of the kit.

#include "shots.h"

#include "app/folderselectionview.h"
#include "app/mainwindow.h"
#include "kit/breadcrumbwidget.h"
#include "kit/searchbutton.h"
#include "kit/searchlineedit.h"
#include "kit/segmentedcontrol.h"
#include "pipeline/core.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// A small collection on disk for the page to list; kept until the tool ends.
QString collection()
{
    // Static, so the folder and its files outlive each call and are removed only when the tool
    // exits.
    static QTemporaryDir dir;
    // Runs once, on the first call; later calls only return the path.
    static const bool made = [] {
        const QStringList files = {
            QStringLiteral("Jazz/Kind of Blue/01 So What.mp3"),
            QStringLiteral("Jazz/Kind of Blue/02 Freddie Freeloader.mp3"),
            QStringLiteral("Rock/Abbey Road/01 Come Together.flac"),
            QStringLiteral("Classical/Bach - The Well-Tempered Clavier, Book I/01 Prelude.ogg"),
            QStringLiteral("Singles/single.mp3")};
        // Five files under four top-level folders, one of them lying directly in its folder; each
        // file's parent folders are made first.
        for (const QString &name : files) {
            const QString path = dir.filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                // The bytes are not audio, so only the names and folders matter to the page.
                file.write("not really audio");
            }
        }
        return true;
    }();
    Q_UNUSED(made)
    return dir.path();
}

QWidget *folderSelection()
{
    // Core is pointed at the collection and loads it before the page is built and init runs.
    Core::instance()->setMusicFolder(collection());
    Core::instance()->loadFiles();
    auto *window = new QMainWindow;
    auto *page = new FolderSelectionView;
    // The page's tool bar moves into the window, as the main window shows it.
    window->addToolBar(page->toolBar());
    page->toolBar()->setMovable(false);
    window->setCentralWidget(page);
    page->init();
    window->resize(720, 460);
    return window;
}

QWidget *searchFields()
{
    auto *page = new QWidget;
    page->setBackgroundRole(QPalette::Window);
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    // Three fields from top to bottom: empty, with typed text, and with a menu on its search
    // button and its own inactive text.
    layout->addWidget(new SearchLineEdit);
    auto *typed = new SearchLineEdit;
    typed->lineEdit()->setText(QStringLiteral("Miles Davis"));
    layout->addWidget(typed);
    auto *withMenu = new SearchLineEdit;
    // Parented to the field, so it is deleted with the page.
    auto *menu = new QMenu(withMenu);
    menu->addAction(QObject::tr("Artists"));
    withMenu->searchButton()->setMenu(menu);
    withMenu->setInactiveText(QObject::tr("Search artists"));
    layout->addWidget(withMenu);
    page->resize(280, 120);
    return page;
}

QWidget *segmentedControl()
{
    auto *control = new SegmentedControl;
    control->addAction(new QAction(QObject::tr("Tracks"), control));
    control->addAction(new QAction(QObject::tr("Albums"), control));
    control->addAction(new QAction(QObject::tr("Log"), control));
    // Index 1 checks the second action, "Albums".
    control->setCheckedAction(1);
    // At least 300 wide: a minimum hint of 240 gives 300, while one of 340 keeps 340.
    control->resize(qMax(300, control->minimumSizeHint().width()), control->minimumSizeHint().height());
    return control;
}

QWidget *breadcrumbs()
{
    auto *bar = new BreadcrumbWidget;
    bar->addItem(QStringLiteral("Music"));
    bar->addItem(QStringLiteral("Jazz"));
    bar->addItem(QStringLiteral("Kind of Blue"));
    // Only the width is chosen; the height is the one the bar asks for.
    bar->resize(420, bar->sizeHint().height());
    return bar;
}

// The window as it opens, on the start page; grabbed before its deferred set-up runs.
QWidget *mainWindow()
{
    auto *window = new MainWindow;
    window->resize(600, 600);
    return window;
}

} // namespace

CORVALEN_SHOT("mainwindow", mainWindow);
CORVALEN_SHOT("folderselection", folderSelection);
CORVALEN_SHOT("searchlineedit", searchFields);
CORVALEN_SHOT("segmentedcontrol", segmentedControl);
CORVALEN_SHOT("breadcrumbwidget", breadcrumbs);
