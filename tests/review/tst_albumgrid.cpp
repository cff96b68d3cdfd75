/*
 * Tests AlbumListView showing AlbumListModel's albums as tiles; each test builds albums through
 * ReviewFixture, shows them in a Grid and inspects pixels, signals or track statuses. The
 * clickable corner of a tile switches its tracks between Ready to Fix and Don't Fix, and a click
 * anywhere else emits clicked. Other tests check the empty-state drawing, the model's roles, the
 * colour of the identified-count badge, reuse of a scaled cover kept on the album, and clipping of
 * long titles. cleanup clears the fixture after each test so no album carries over.
 */
#include "review/albumlistview.h"

#include "kit/fonts.h"
#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/track.h"
#include "pipeline/itempointers.h"
#include "review/albumlistmodel.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Statuses are kept as int because the data columns and Track::status() are compared as ints.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// Owns a view that is filled, sized to 600 by 500 and shown on construction; callers still wait
// for exposure before grabbing pixels.
struct Grid
{
    AlbumListView view;

    explicit Grid(const QList<Album *> &albums)
    {
        view.model()->setAlbums(albums);
        view.resize(600, 500);
        view.show();
    }

    // The tile rectangle is in viewport coordinates, which is where mouse clicks and grabs are
    // taken.
    QRect tile(int row) const { return view.visualRect(view.model()->index(row, 0)); }
    void click(int row, const QPoint &offset)
    {
        // The click lands at offset from the tile's top-left corner, with no modifiers.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, tile(row).topLeft() + offset);
    }
};

// An album of ten release tracks with `identified` of them Ready to Fix.
Album *albumWith(const QString &key, int identified, int status = kReadyToFix)
{
    Album *album = ReviewFixture::album(key, QStringLiteral("Album ") + key, QStringLiteral("Ann"), 10);
    for (int n = 1; n <= identified; ++n) {
        // Track numbers above ten are clamped to ten.
        ReviewFixture::track(album, n <= 10 ? n : 10, status);
    }
    return album;
}

} // namespace

class TestAlbumGrid : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void emptyGrid();
    void modelRoles();
    void tickZone_data();
    void tickZone();
    void badgeColours_data();
    void badgeColours();
    void coverScaledOnce();
    void longTitleStaysInTile();
};

void TestAlbumGrid::cleanup()
{
    ReviewFixture::clear();
}

void TestAlbumGrid::emptyGrid()
{
    Grid grid({});
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    const QImage image = grid.view.viewport()->grab().toImage();
    // The top-left pixel is taken as the background colour.
    const QRgb background = image.pixel(0, 0);
    bool ink = false;
    // The middle half of the centre row is scanned; with no albums something must still be drawn
    // there.
    for (int x = image.width() / 4; x < image.width() * 3 / 4 && !ink; ++x) {
        ink = image.pixel(x, image.height() / 2) != background;
    }
    QVERIFY(ink);
}

void TestAlbumGrid::modelRoles()
{
    Album *album = albumWith(QStringLiteral("a"), 1);
    AlbumListModel model;
    model.setAlbums({album});
    QCOMPARE(model.rowCount(), 1);
    // UserRole carries an AlbumPointer to the album itself, while DisplayRole carries nothing.
    QCOMPARE(model.index(0, 0).data(Qt::UserRole).value<AlbumPointer>().data(), album);
    QVERIFY(!model.index(0, 0).data(Qt::DisplayRole).isValid());
    // A row past the end gives an invalid value rather than failing.
    QVERIFY(!model.index(1, 0).data(Qt::UserRole).isValid());
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEnabled);
}

void TestAlbumGrid::tickZone_data()
{
    // Each row gives the two tracks' starting statuses, a click offset from the tile corner, the
    // first track's expected status afterwards and how many clicked signals to expect.
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<int>("firstStatusAfter");
    QTest::addColumn<int>("clicks");
    QTest::newRow("corner unticks") << kReadyToFix << kReadyToFix << QPoint(5, 5) << kDontFix << 0;
    // Offsets up to 29 in both directions fall in the tick box; at x = 30 the click opens the
    // album instead, so the box spans pixels 0 to 29.
    QTest::newRow("29,29 unticks") << kReadyToFix << kReadyToFix << QPoint(29, 29) << kDontFix << 0;
    QTest::newRow("corner ticks") << kDontFix << kDontFix << QPoint(5, 5) << kReadyToFix << 0;
    QTest::newRow("x=30 opens") << kReadyToFix << kReadyToFix << QPoint(30, 5) << kReadyToFix << 1;
    QTest::newRow("lower opens") << kReadyToFix << kReadyToFix << QPoint(80, 100) << kReadyToFix << 1;
    // A box is drawn whenever some track can be ticked, whatever the others are,
    // so that an album a rule unticked is ticked again with one click.
    QTest::newRow("beside a duplicate") << static_cast<int>(TrackStatus::Duplicate) << kDontFix
                                        << QPoint(5, 5) << static_cast<int>(TrackStatus::Duplicate) << 0;
    // Only the switchable track changes: the Don't Fix track becomes Ready to Fix, and the other
    // one keeps its own status.
    QTest::newRow("unticked beside a duplicate")
        << kDontFix << static_cast<int>(TrackStatus::Duplicate) << QPoint(5, 5) << kReadyToFix << 0;
    QTest::newRow("unticked beside an already fixed track")
        << kDontFix << static_cast<int>(TrackStatus::AlreadyFixed) << QPoint(5, 5) << kReadyToFix << 0;
    QTest::newRow("unticked beside a cannot fix track")
        << kDontFix << static_cast<int>(TrackStatus::CannotFix) << QPoint(5, 5) << kReadyToFix << 0;
    // Nothing to switch: no box, and its corner is a plain part of the tile.
    QTest::newRow("nothing to switch")
        << static_cast<int>(TrackStatus::AlreadyFixed) << static_cast<int>(TrackStatus::Duplicate)
        << QPoint(5, 5) << static_cast<int>(TrackStatus::AlreadyFixed) << 1;
}

void TestAlbumGrid::tickZone()
{
    QFETCH(int, firstStatus);
    QFETCH(int, secondStatus);
    QFETCH(QPoint, offset);
    QFETCH(int, firstStatusAfter);
    QFETCH(int, clicks);
    // Two of the album's ten tracks exist, numbered 1 and 2, and only the first track's status is
    // checked afterwards.
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 10);
    Track *first = ReviewFixture::track(album, 1, firstStatus);
    ReviewFixture::track(album, 2, secondStatus);
    Grid grid({album});
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    // A click on the tick box toggles statuses without emitting clicked; elsewhere it emits
    // clicked and leaves statuses alone.
    QSignalSpy clicked(&grid.view, &QAbstractItemView::clicked);
    grid.click(0, offset);
    QCOMPARE(first->status(), firstStatusAfter);
    QCOMPARE(clicked.count(), clicks);
}

void TestAlbumGrid::badgeColours_data()
{
    QTest::addColumn<int>("identified");
    QTest::addColumn<QColor>("colour");
    // Nine of ten identified gives a red badge; all ten gives dark green.
    QTest::newRow("9/10 red") << 9 << QColor(Qt::red);
    QTest::newRow("10/10 dark green") << 10 << QColor(Qt::darkGreen);
}

void TestAlbumGrid::badgeColours()
{
    QFETCH(int, identified);
    QFETCH(QColor, colour);
    Album *album = albumWith(QStringLiteral("a"), identified);
    Grid grid({album});
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    const QImage image = grid.view.viewport()->grab().toImage();
    const QRect tile = grid.tile(0);
    const QString text = QStringLiteral("%1/10").arg(identified);
    const int tw = QFontMetrics(smallFont()).horizontalAdvance(text);
    // Just inside the badge's left end, below the text's top.
    const QPoint probe(tile.left() + (tile.width() - 1 + 151) / 2 - tw / 2 - 3, tile.top() + 4);
    const QColor seen = image.pixelColor(probe);
    // Drawn at opacity 0.75 over the light tile: the hue is what tells them apart.
    QVERIFY2(qAbs(seen.hsvHue() - colour.hsvHue()) < 15 && seen.hsvSaturation() > 100,
             qPrintable(QStringLiteral("%1 for %2").arg(seen.name(), colour.name())));
}

void TestAlbumGrid::coverScaledOnce()
{
    Album *album = albumWith(QStringLiteral("a"), 1);
    // A 600 by 600 blue cover is set on the album, and painting it must leave a 150 by 150 pixmap
    // stored in the album's gridPixmap property.
    QImage cover(600, 600, QImage::Format_RGB32);
    cover.fill(Qt::blue);
    album->setCoverArtImage(cover);
    Grid grid({album});
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    grid.view.viewport()->grab();
    QCOMPARE(album->property("gridPixmap").value<QPixmap>().size(), QSize(150, 150));
    // Once the cover file is deleted, a second grid can show blue only by reusing the pixmap
    // stored on the album.
    QVERIFY(QFile::remove(album->coverArtPath()));
    Grid again({album});
    QVERIFY(QTest::qWaitForWindowExposed(&again.view));
    const QImage image = again.view.viewport()->grab().toImage();
    const QColor seen = image.pixelColor(again.tile(0).topLeft() + QPoint(85, 80));
    // The sampled point lies inside the cover area of the tile and must be almost pure blue.
    QVERIFY2(seen.blue() > 240 && seen.red() < 16, qPrintable(seen.name()));
}

void TestAlbumGrid::longTitleStaysInTile()
{
    Album *album = albumWith(QStringLiteral("a"), 1);
    album->setTitle(QStringLiteral("A very long album title that goes on and on over many lines of the tile "
                                   "and further still than any tile could ever hold"));
    // A second album with an empty title stands next to the first, so the tested title is not the
    // last tile.
    Album *neighbour = albumWith(QStringLiteral("b"), 1);
    neighbour->setTitle(QString());
    Grid grid({album, neighbour});
    QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
    const QImage image = grid.view.viewport()->grab().toImage();
    const QRect tile = grid.tile(0);
    // Below the tile, between the rows, nothing of the title is drawn.
    const QRgb background = image.pixel(tile.left() + 2, tile.bottom() + 4);
    for (int x = tile.left(); x <= tile.right(); ++x) {
        QCOMPARE(image.pixel(x, tile.bottom() + 4), background);
    }
}

QTEST_MAIN(TestAlbumGrid)
#include "tst_albumgrid.moc"
