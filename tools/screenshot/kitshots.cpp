// The widget kit, each piece in the setting the pages give it.

#include "shots.h"

#include "kit/elidinglabel.h"
#include "kit/icons.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/trackstatusinfo.h"

#include <QAction>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <array>

namespace {

// Builds a window whose fixed tool bar holds a NavigationBar and whose central page is filled with
// Base. It hands the bar back through barOut so the caller can fill it.
QMainWindow *windowWithBar(NavigationBar **barOut)
{
    auto *window = new QMainWindow;
    auto *toolBar = new QToolBar(window);
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    window->addToolBar(toolBar);
    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    toolBar->addWidget(bar);
    auto *page = new QWidget(window);
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    window->setCentralWidget(page);
    *barOut = bar;
    return window;
}

QWidget *navigationBar()
{
    NavigationBar *bar = nullptr;
    QMainWindow *window = windowWithBar(&bar);
    // Both actions are parented to the window and are deleted with it.
    auto *back = new QAction(iconByName(QStringLiteral("go-previous")), QObject::tr("Back"), window);
    auto *settings =
        new QAction(iconByName(QStringLiteral("emblem-system")), QObject::tr("Preferences"), window);
    bar->addLeftAction(back);
    bar->addRightAction(settings);
    auto *apply = new QPushButton(QObject::tr("Apply Changes"));
    apply->setProperty("custom", true);
    apply->setProperty("default", true);
    bar->setCenterWidget(apply);
    window->resize(600, 200);
    return window;
}

QWidget *messageBar()
{
    auto *page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    // With no margins, and the stretch below, the bar sits flush at the top edge at its own
    // height.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MessageBar(QObject::tr("Select the folders you'd like to be fixed.")));
    layout->addStretch();
    page->resize(500, 120);
    return page;
}

QWidget *elidingLabels()
{
    auto *page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    // Both texts are longer than the 320-wide page. This first label is set without an elide mode.
    auto *right = new ElidingLabel;
    right->setText(
        QStringLiteral("A very long album title that cannot possibly fit into this narrow window"));
    auto *left = new ElidingLabel;
    // Elided on the left, so the file name at the end of the path stays visible.
    left->setText(
        QStringLiteral("/home/user/Music/Some Artist/Some Album (Deluxe Edition)/01 First Song.flac"),
        Qt::ElideLeft);
    layout->addWidget(right);
    layout->addWidget(left);
    page->resize(320, 70);
    return page;
}

// Owned by the chart's page, as the real owners keep theirs.
class PiePage : public QWidget
{
public:
    // The counts of the five statuses; one of them alone fills the whole pie.
    explicit PiePage(const std::array<int, 5> &values = {420, 260, 70, 40, 0})
    {
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        auto *chart = new PieChart;
        // Index i of values goes to statuses[i]. The default counts give 420 already fixed, 260
        // ready, 70 cannot fix, 40 duplicates and 0 unsure, 790 in all.
        const TrackStatus statuses[] = {TrackStatus::AlreadyFixed, TrackStatus::ReadyToFix,
                                        TrackStatus::CannotFix, TrackStatus::Duplicate, TrackStatus::Unsure};
        for (int i = 0; i < 5; ++i) {
            const TrackStatusInfo *info = trackStatusInfo(statuses[i]);
            m_slices[i].name = info->label;
            m_slices[i].color = info->color;
            m_slices[i].value = values[i];
            // The chart keeps pointers into m_slices, not copies.
            chart->slices << &m_slices[i];
            // The total sums all five values, zeros included.
            chart->total += values[i];
        }
        layout->addWidget(chart);
        resize(400, 320);
    }

private:
    // One slice per status, in the order of statuses above.
    PieSlice m_slices[5];
};

// Every picture of the resources at its own size, to check the rendering.
QWidget *pictures()
{
    // Twenty-nine names, each looked up as :/images/<name>.png, so a name with a slash reaches
    // into a subfolder of images.
    const QStringList names = {
        QStringLiteral("app"), QStringLiteral("changes"), QStringLiteral("close"), QStringLiteral("duplicates"),
        QStringLiteral("ellipsis"), QStringLiteral("emblem-system"), QStringLiteral("go-previous"),
        QStringLiteral("info"), QStringLiteral("media-playback-pause"), QStringLiteral("object-select"),
        QStringLiteral("play"), QStringLiteral("search"), QStringLiteral("tags"), QStringLiteral("view-grid"),
        QStringLiteral("view-list"), QStringLiteral("edit-undo"), QStringLiteral("fingerprint"),
        QStringLiteral("folder"), QStringLiteral("replaygain"), QStringLiteral("log/Debug"),
        QStringLiteral("log/Info"), QStringLiteral("log/Warning"), QStringLiteral("log/Error"),
        QStringLiteral("log/Fatal"), QStringLiteral("trackstatus/alreadyfixed"),
        QStringLiteral("trackstatus/cannotfix"), QStringLiteral("trackstatus/duplicate"),
        QStringLiteral("trackstatus/missing"), QStringLiteral("item/album")};
    auto *page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    auto *grid = new QGridLayout(page);
    for (int i = 0; i < names.size(); ++i) {
        auto *picture = new QLabel;
        picture->setPixmap(hiDpiPixmap(QStringLiteral(":/images/%1.png").arg(names[i])));
        picture->setAlignment(Qt::AlignCenter);
        auto *caption = new QLabel(names[i]);
        caption->setAlignment(Qt::AlignCenter);
        // Seven per row, each picture row followed by its caption row. Name 9 lands in column 2,
        // its picture in row 2 and its caption in row 3; the 29 names fill five picture rows, the
        // last holding one.
        grid->addWidget(picture, (i / 7) * 2, i % 7);
        grid->addWidget(caption, (i / 7) * 2 + 1, i % 7);
    }
    // Sized to what the grid asks for, so every picture shows at its own size.
    page->resize(page->sizeHint());
    return page;
}

} // namespace

CORVALEN_SHOT("pictures", pictures);
CORVALEN_SHOT("navigationbar", navigationBar);
CORVALEN_SHOT("messagebar", messageBar);
CORVALEN_SHOT("elidinglabel", elidingLabels);
CORVALEN_SHOT("piechart", [] { return new PiePage; });
// Only the ready-to-fix count is non-zero, so the total is 25.
CORVALEN_SHOT("piechart-one", [] { return new PiePage({0, 25, 0, 0, 0}); });
