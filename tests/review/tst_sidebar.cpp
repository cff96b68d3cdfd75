/*
 * Tests the review sidebar: which rows its list view shows, the counts each row carries in
 * SidebarRole::kCount, the badge its delegate paints, and when it emits itemChanged on selection
 * by code, mouse and keys. Each test fills the shared ReviewFixture with albums and tracks, builds
 * a Sidebar, then reads the list's model and hidden rows. Rows are looked up by their display
 * text, so a renamed label turns a lookup into an invalid index. Both init and cleanup clear the
 * fixture, so no test sees another test's tracks.
 */
#include "review/sidebar.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "review/coalescedcall.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Status codes as ints, the form ReviewFixture::track takes and Track::status is compared with.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// Turns an item id into an int, so QCOMPARE sees the same type as currentItemId() on both sides.
int id(SidebarItemId item)
{
    return static_cast<int>(item);
}

// Rows are hidden rather than removed, so rowCount alone would also count items the user cannot
// see; this keeps model order and skips hidden rows only.
QStringList visibleTexts(const Sidebar &sidebar)
{
    QStringList texts;
    const QAbstractItemModel *model = sidebar.listView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!sidebar.listView()->isRowHidden(row)) {
            texts << model->index(row, 0).data().toString();
        }
    }
    return texts;
}

// Finds the first row with this text, hidden or not; gives an invalid index when no row matches.
QModelIndex indexOf(const Sidebar &sidebar, const QString &text)
{
    const QAbstractItemModel *model = sidebar.listView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == text) {
            return model->index(row, 0);
        }
    }
    return QModelIndex();
}

// Invalid both when the row has no count and when no row has this text; toInt() of either gives 0.
QVariant countOf(const Sidebar &sidebar, const QString &text)
{
    return indexOf(sidebar, text).data(SidebarRole::kCount);
}

// A complete album of n tracks in the given status, with a cover unless told otherwise.
QList<Track *> completeAlbum(const QString &key, int n, int status, bool cover = true)
{
    Album *album = ReviewFixture::album(key, key.toUpper(), QStringLiteral("Artist ") + key, n);
    QList<Track *> tracks;
    for (int i = 1; i <= n; ++i) {
        tracks << ReviewFixture::track(album, i, status);
    }
    if (cover) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        album->setCoverArtImage(image);
    }
    return tracks;
}

// Two passes, so work queued while the first pass runs (for example a deferred recount posted by a
// status handler) also runs before the checks.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The width and height of the dark badge in the right part of a painted row.
QSize badgeSize(Sidebar &sidebar, int count)
{
    // Sets the Ready to Fix count, paints that row with the list's own delegate into a white
    // 220x25 image, then takes the bounding box of every pixel darker than grey 160 from x=140
    // rightwards. A circle gives about equal width and height; a pill is clearly wider.
    sidebar.setItemCount(id(SidebarItemId::ReadyToFix), count);
    const QModelIndex index = indexOf(sidebar, QStringLiteral("Ready to Fix"));
    QStyleOptionViewItem option;
    option.initFrom(sidebar.listView());
    option.rect = QRect(0, 0, 220, 25);
    // Without the selected state the row background is not painted in the highlight colour, so
    // only the badge falls below the grey threshold.
    option.state &= ~QStyle::State_Selected;
    QImage image(220, 25, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter ends with this scope, so all painting has finished before the pixels are
        // read.
        QPainter painter(&image);
        sidebar.listView()->itemDelegate()->paint(&painter, option, index);
    }
    // A null QRect united with a pixel gives that pixel, so the first dark pixel starts the box;
    // with no dark pixel the size stays empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 140; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box.size();
}

} // namespace

// QtTest runs the private slots in declaration order, calling init before and cleanup after each
// one; a slot with a _data twin runs once per row of that table.
class TestSidebar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void allReadyShowsOnlyReadyAndReports();
    void albumItemsFollowTheAlbums();
    void badgeIsCircleOrPill_data();
    void badgeIsCircleOrPill();
    void untickingLastReadyHidesItWhileSelected();
    void currentItemWithoutSelection();
    void clickingHeaderEmitsNothing();
    void recountsCoalesced();
    void arrowsChooseItems();
    void focusIsVisible();
};

void TestSidebar::init()
{
    ReviewFixture::clear();
}

void TestSidebar::cleanup()
{
    ReviewFixture::clear();
}

// Five Ready to Fix tracks, all in complete albums with covers, so only the Tracks header, Ready
// to Fix and the three report rows show; Ready to Fix counts 3 + 2 = 5.
void TestSidebar::allReadyShowsOnlyReadyAndReports()
{
    completeAlbum(QStringLiteral("a"), 3, kReadyToFix);
    completeAlbum(QStringLiteral("b"), 2, kReadyToFix);
    Sidebar sidebar;
    QCOMPARE(visibleTexts(sidebar),
             QStringList({QStringLiteral("Tracks"), QStringLiteral("Ready to Fix"), QStringLiteral("Reports"),
                          QStringLiteral("Statistics"), QStringLiteral("Logs")}));
    QCOMPARE(countOf(sidebar, QStringLiteral("Ready to Fix")).toInt(), 5);
    // Statistics has no count at all, not a zero.
    QVERIFY(!countOf(sidebar, QStringLiteral("Statistics")).isValid());

    QSignalSpy changed(&sidebar, &Sidebar::itemChanged);
    // The first visible row is the Tracks header; selection lands on Ready to Fix below it, with
    // exactly one itemChanged.
    sidebar.selectFirstVisible();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(sidebar.currentItemId(), id(SidebarItemId::ReadyToFix));
}

void TestSidebar::albumItemsFollowTheAlbums()
{
    // A complete album with a cover needs none of the album rows, so Albums, Incomplete and
    // Missing Cover all stay hidden.
    completeAlbum(QStringLiteral("a"), 3, kReadyToFix);
    Sidebar sidebar;
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Albums")));
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Incomplete")));
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Missing Cover")));

    // A release of four tracks of which the album holds one.
    Album *album = ReviewFixture::album(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("Cy"), 4);
    ReviewFixture::track(album, 1, kReadyToFix);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    album->setCoverArtImage(image);
    // Visibility is recomputed by this explicit call after the fixture has grown.
    sidebar.updateItemsVisibility();
    QVERIFY(visibleTexts(sidebar).contains(QStringLiteral("Albums")));
    QVERIFY(visibleTexts(sidebar).contains(QStringLiteral("Incomplete")));
    // Album c has a cover, so Missing Cover stays hidden while Incomplete appears.
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Missing Cover")));
    QCOMPARE(countOf(sidebar, QStringLiteral("Incomplete")).toInt(), 1);
}

void TestSidebar::badgeIsCircleOrPill_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("circle");
    // 7 has one digit and should give a circle; 123 has three and should give a pill.
    QTest::newRow("one digit") << 7 << true;
    QTest::newRow("three digits") << 123 << false;
}

void TestSidebar::badgeIsCircleOrPill()
{
    QFETCH(int, count);
    QFETCH(bool, circle);
    Sidebar sidebar;
    const QSize size = badgeSize(sidebar, count);
    QVERIFY2(!size.isEmpty(), "no badge painted");
    if (circle) {
        // One pixel of slack for antialiased edges; a pill must be more than 4 pixels wider than
        // it is high.
        QVERIFY2(qAbs(size.width() - size.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    } else {
        QVERIFY2(size.width() > size.height() + 4,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }
}

void TestSidebar::untickingLastReadyHidesItWhileSelected()
{
    // One Ready to Fix track in album a and two Don't Fix tracks in album b.
    const QList<Track *> ready = completeAlbum(QStringLiteral("a"), 1, kReadyToFix);
    completeAlbum(QStringLiteral("b"), 2, kDontFix);
    Sidebar sidebar;
    sidebar.selectFirstVisible();
    QCOMPARE(sidebar.currentItemId(), id(SidebarItemId::ReadyToFix));
    QCOMPARE(countOf(sidebar, QStringLiteral("Don't Fix")).toInt(), 2);

    // Toggling the only Ready to Fix track drops that count to 0 and hides the row, yet the
    // current item stays Ready to Fix; Don't Fix goes from 2 to 3.
    ready.first()->toggleFix();
    settle();
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Ready to Fix")));
    QCOMPARE(sidebar.currentItemId(), id(SidebarItemId::ReadyToFix));
    QVERIFY(visibleTexts(sidebar).contains(QStringLiteral("Don't Fix")));
    QCOMPARE(countOf(sidebar, QStringLiteral("Don't Fix")).toInt(), 3);
}

// With an empty fixture and nothing selected, currentItemId() still reports Ready to Fix.
void TestSidebar::currentItemWithoutSelection()
{
    Sidebar sidebar;
    QCOMPARE(sidebar.currentItemId(), id(SidebarItemId::ReadyToFix));
}

void TestSidebar::clickingHeaderEmitsNothing()
{
    completeAlbum(QStringLiteral("a"), 2, kReadyToFix);
    Sidebar sidebar;
    // Clicks need laid out, shown geometry, since visualRect is empty for a view that was never
    // shown.
    sidebar.resize(200, 500);
    sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
    QSignalSpy changed(&sidebar, &Sidebar::itemChanged);
    QListView *list = sidebar.listView();
    const QRect header = list->visualRect(indexOf(sidebar, QStringLiteral("Tracks")));
    // A click on the Tracks header selects nothing and emits nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, header.center());
    QCOMPARE(changed.count(), 0);

    // An item emits, and so does the item already selected when clicked again.
    const QRect item = list->visualRect(indexOf(sidebar, QStringLiteral("Statistics")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(sidebar.currentItemId(), id(SidebarItemId::Statistics));
    // A second click on the already selected Statistics row changes no selection yet emits again,
    // making 2.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    QCOMPARE(changed.count(), 2);
}

// An apply moves every track: the sidebar counts once after the burst, not once per move.
void TestSidebar::recountsCoalesced()
{
    // Ten thousand tracks of one album, each toggled once, give ten thousand status changes in one
    // burst.
    constexpr int kTracks = 10000;
    Album *album =
        ReviewFixture::album(QStringLiteral("big"), QStringLiteral("Big"), QStringLiteral("B"), kTracks);
    QList<Track *> tracks;
    for (int i = 1; i <= kTracks; ++i) {
        tracks << ReviewFixture::track(album, i, kReadyToFix);
    }
    Sidebar sidebar;
    // Found by its object name "recount"; renaming that child breaks this test.
    auto *recount = sidebar.findChild<CoalescedCall *>(QStringLiteral("recount"));
    QVERIFY(recount);
    // Taken after construction, so runs made while the sidebar is built are not counted.
    const int before = recount->runs();
    for (Track *track : qAsConst(tracks)) {
        track->toggleFix();
    }
    settle();
    const int recounts = recount->runs() - before;
    // One or two runs pass; anything near one per track fails. Afterwards all 10000 tracks count
    // under Don't Fix.
    QVERIFY2(recounts >= 1 && recounts <= 2, qPrintable(QString::number(recounts)));
    QVERIFY(!visibleTexts(sidebar).contains(QStringLiteral("Ready to Fix")));
    QCOMPARE(countOf(sidebar, QStringLiteral("Don't Fix")).toInt(), kTracks);
}

void TestSidebar::arrowsChooseItems()
{
    completeAlbum(QStringLiteral("a"), 2, kReadyToFix);
    // Two Ready to Fix tracks and one Don't Fix track, so the rows run Tracks header, Ready to
    // Fix, Don't Fix, then further sections.
    completeAlbum(QStringLiteral("b"), 1, static_cast<int>(TrackStatus::DontFix));
    QWidget window;
    // The layout parents the line edit and the sidebar to the window, which deletes them when it
    // goes out of scope.
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QLineEdit;
    layout->addWidget(before);
    auto *sidebar = new Sidebar;
    layout->addWidget(sidebar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Key focus moves only within the active window, so Tab needs the window activated first.
    window.activateWindow();
    sidebar->selectFirstVisible();
    before->setFocus();
    // Tab from the line edit must land on the list view itself, not on the Sidebar around it.
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(sidebar->listView()->hasFocus());
    QSignalSpy changed(sidebar, &Sidebar::itemChanged);
    // Down from Ready to Fix goes to Don't Fix with one itemChanged.
    QTest::keyClick(sidebar->listView(), Qt::Key_Down);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(sidebar->currentItemId(), id(SidebarItemId::DontFix));
    // Headers are passed over.
    QTest::keyClick(sidebar->listView(), Qt::Key_Down);
    QCOMPARE(changed.count(), 2);
    QVERIFY(sidebar->currentItemId() != id(SidebarItemId::Header));
    QVERIFY(sidebar->currentItemId() != id(SidebarItemId::DontFix));
    QTest::keyClick(sidebar->listView(), Qt::Key_Up);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(sidebar->currentItemId(), id(SidebarItemId::DontFix));
}

// The selected item with the keys on it is marked so that it stands out from the selection: a
// frame in the selection's text colour, not a faint shade of its background.
void TestSidebar::focusIsVisible()
{
    completeAlbum(QStringLiteral("a"), 2, kReadyToFix);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit;
    layout->addWidget(other);
    auto *sidebar = new Sidebar;
    layout->addWidget(sidebar);
    window.show();
    // Waits for the window to be active, not only exposed, since the focus changes below need an
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    sidebar->selectFirstVisible();
    settle();
    QListView *list = sidebar->listView();
    // The row is taken once, so both grabs cover the same rectangle and can be compared pixel by
    // pixel.
    const QRect row = list->visualRect(list->currentIndex());
    other->setFocus();
    const QImage without = list->viewport()->grab(row).toImage();
    QTest::keyClick(other, Qt::Key_Tab);
    QVERIFY(list->hasFocus());
    const QImage with = list->viewport()->grab(row).toImage();
    QCOMPARE(with.size(), without.size());
    int marked = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QColor a = with.pixelColor(x, y);
            const QColor b = without.pixelColor(x, y);
            if (qAbs(a.lightness() - b.lightness()) > 60) {
                ++marked;
            }
        }
    }
    // At least one edge of the row's length stands out.
    QVERIFY2(marked > with.width() / 4, qPrintable(QString::number(marked)));
}

// QTEST_MAIN builds the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
