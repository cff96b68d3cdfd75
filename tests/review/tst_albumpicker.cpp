/*
 * Tests AlbumPicker, which offers a track's fix other incomplete albums to move to, shown in its
 * own AlbumListView. The first tab lists the same artist's albums and the second lists the rest;
 * the track's own album and complete albums are never offered, and the tab bar hides when the
 * first tab would be empty. A pick by click or key emits albumPicked once with the album, after
 * which the picker goes away, watched through a QPointer. Closing it emits nothing and leaves the
 * fix on its album. cleanup clears the fixture after each test.
 */
#include "review/albumpicker.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/track.h"
#include "pipeline/itempointers.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

namespace {

constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);

// An incomplete album (one track of three) by the artist.
Album *incomplete(const QString &key, const QString &artist)
{
    // Three tracks are expected, but only track 1 is created, so the album counts as incomplete.
    Album *album = ReviewFixture::album(key, QStringLiteral("Album ") + key, artist, 3);
    ReviewFixture::track(album, 1, kReadyToFix);
    return album;
}

QList<Album *> listed(AlbumPicker &picker)
{
    // These are the albums the grid's model holds now, which change with the current tab.
    return picker.albumListView()->model()->albums();
}

} // namespace

class TestAlbumPicker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameArtistFirst();
    void noSameArtistHidesTabs();
    void nothingIncomplete();
    void clicks_data();
    void clicks();
    void secondPickIgnored();
    void closeEmitsNothing();
    void keysPick_data();
    void keysPick();
};

void TestAlbumPicker::initTestCase()
{
    // Registered so that albumPicked arguments can be stored by QSignalSpy and read back with
    // value<Album *>().
    qRegisterMetaType<Album *>();
}

void TestAlbumPicker::cleanup()
{
    ReviewFixture::clear();
}

void TestAlbumPicker::sameArtistFirst()
{
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    Album *ann1 = incomplete(QStringLiteral("a1"), QStringLiteral("Ann"));
    Album *ann2 = incomplete(QStringLiteral("a2"), QStringLiteral("Ann"));
    Album *bob1 = incomplete(QStringLiteral("b1"), QStringLiteral("Bob"));
    Album *bob2 = incomplete(QStringLiteral("b2"), QStringLiteral("Bob"));
    Album *cy = incomplete(QStringLiteral("c"), QStringLiteral("Cy"));
    // A second track on the "own" album; its fix is the one the picker is loaded for.
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    auto *picker = new AlbumPicker;
    QPointer<AlbumPicker> guard(picker);
    picker->loadAlbums(track->fix());
    QCOMPARE(picker->tabBar()->currentIndex(), 0);
    // The same artist's albums come first, in creation order, without the album the fix already
    // belongs to.
    QCOMPARE(listed(*picker), (QList<Album *>{ann1, ann2}));
    picker->tabBar()->setCurrentIndex(1);
    // Switching tabs refills the model with every other artist's incomplete albums.
    QCOMPARE(listed(*picker), (QList<Album *>{bob1, bob2, cy}));
    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    QVERIFY(picker->tabBar()->isVisible());
    delete picker;
}

void TestAlbumPicker::noSameArtistHidesTabs()
{
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    Album *bob = incomplete(QStringLiteral("b"), QStringLiteral("Bob"));
    Album *cy = incomplete(QStringLiteral("c"), QStringLiteral("Cy"));
    // Complete albums are not offered.
    Album *full = ReviewFixture::album(QStringLiteral("f"), QStringLiteral("Full"), QStringLiteral("Bob"), 1);
    ReviewFixture::track(full, 1, kReadyToFix);
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    AlbumPicker picker;
    picker.loadAlbums(track->fix());
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QVERIFY(!picker.tabBar()->isVisible());
    // With no album by the same artist, the tab bar is hidden and the second tab is current.
    QCOMPARE(picker.tabBar()->currentIndex(), 1);
    QCOMPARE(listed(picker), (QList<Album *>{bob, cy}));
}

void TestAlbumPicker::nothingIncomplete()
{
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    AlbumPicker picker;
    picker.loadAlbums(track->fix());
    // The only incomplete album is the fix's own, so nothing is listed.
    QCOMPARE(picker.albumListView()->model()->rowCount(), 0);
}

void TestAlbumPicker::clicks_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("picks");
    // No tick box in the picker: its corner picks like the rest of the tile.
    QTest::newRow("corner") << QPoint(5, 5) << true;
    QTest::newRow("cover") << QPoint(80, 80) << true;
    // Five pixels left of the first tile falls outside any tile.
    QTest::newRow("between tiles") << QPoint(-5, 80) << false;
}

void TestAlbumPicker::clicks()
{
    QFETCH(QPoint, offset);
    QFETCH(bool, picks);
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    Album *other = incomplete(QStringLiteral("b"), QStringLiteral("Bob"));
    // Kept so that the picked album's own fix can be checked after the pick.
    Track *otherTrack = other->tracks().first();
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    auto *picker = new AlbumPicker;
    QPointer<AlbumPicker> guard(picker);
    picker->loadAlbums(track->fix());
    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    QSignalSpy picked(picker, &AlbumPicker::albumPicked);
    AlbumListView *grid = picker->albumListView();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 0)).topLeft() + offset);
    QCOMPARE(picked.count(), picks ? 1 : 0);
    if (picks) {
        QCOMPARE(picked.first().first().value<Album *>(), other);
        // The picker is gone after a pick; QTRY_VERIFY allows for that happening only once the
        // event loop runs.
        QTRY_VERIFY(!guard);
    } else {
        QVERIFY(guard->isVisible());
        // Without a pick the picker stays open, so the test deletes it itself.
        delete picker;
    }
    // The album's fixes stay as they were either way.
    QCOMPARE(otherTrack->status(), kReadyToFix);
}

void TestAlbumPicker::secondPickIgnored()
{
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    incomplete(QStringLiteral("b"), QStringLiteral("Bob"));
    incomplete(QStringLiteral("c"), QStringLiteral("Cy"));
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    AlbumPicker picker;
    // The picker lives on the stack here, so closing it after the pick must not delete it.
    picker.setAttribute(Qt::WA_DeleteOnClose, false);
    picker.loadAlbums(track->fix());
    QSignalSpy picked(&picker, &AlbumPicker::albumPicked);
    // A handler that clicks again while the first pick is handled.
    connect(&picker, &AlbumPicker::albumPicked, &picker,
            [&picker] { picker.itemActivated(picker.albumListView()->model()->index(1, 0)); });
    picker.itemActivated(picker.albumListView()->model()->index(0, 0));
    // A further pick after the first has finished must also be ignored.
    picker.itemActivated(picker.albumListView()->model()->index(1, 0));
    QCOMPARE(picked.count(), 1);
}

void TestAlbumPicker::closeEmitsNothing()
{
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    incomplete(QStringLiteral("b"), QStringLiteral("Bob"));
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    auto *picker = new AlbumPicker;
    QPointer<AlbumPicker> guard(picker);
    picker->loadAlbums(track->fix());
    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    QSignalSpy picked(picker, &AlbumPicker::albumPicked);
    QToolButton *close = nullptr;
    // Only widgets whose class is exactly QToolButton count, which rules out subclasses; the last
    // visible one found is clicked.
    for (QToolButton *button : picker->findChildren<QToolButton *>()) {
        if (button->isVisible() && qstrcmp(button->metaObject()->className(), "QToolButton") == 0) {
            close = button;
        }
    }
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(picked.count(), 0);
    QTRY_VERIFY(!guard);
    // The fix still belongs to the album it started on.
    QCOMPARE(track->fix()->album(), own);
}

void TestAlbumPicker::keysPick_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
    QTest::newRow("space") << int(Qt::Key_Space);
}

void TestAlbumPicker::keysPick()
{
    QFETCH(int, key);
    Album *own = incomplete(QStringLiteral("own"), QStringLiteral("Ann"));
    incomplete(QStringLiteral("b1"), QStringLiteral("Bob"));
    Album *second = incomplete(QStringLiteral("b2"), QStringLiteral("Bob"));
    Track *track = ReviewFixture::track(own, 2, kReadyToFix);
    auto *picker = new AlbumPicker;
    QPointer<AlbumPicker> guard(picker);
    picker->loadAlbums(track->fix());
    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    // Activation gives the window keyboard focus, so that key clicks reach the grid.
    picker->activateWindow();
    QSignalSpy picked(picker, &AlbumPicker::albumPicked);
    // The albums take the keys from the start, on the first album.
    AlbumListView *grid = picker->albumListView();
    QVERIFY(grid->hasFocus());
    QCOMPARE(grid->currentIndex().row(), 0);
    // Right moves from the first album, b1, to the second, b2, which the key then picks.
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key(key));
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().value<Album *>(), second);
    QTRY_VERIFY(!guard);
}

QTEST_MAIN(TestAlbumPicker)
#include "tst_albumpicker.moc"
