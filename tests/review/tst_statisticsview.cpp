/*
 * Tests StatisticsView's pie chart and per-status legend labels against the tracks in
 * ReviewFixture. Each test fills the fixture, builds a view, calls refresh and reads the chart's
 * total and slices and the legend labels. Slices are matched to statuses through the label that
 * trackStatusInfo gives. Plural forms are installed once, before any view exists.
 */
#include "review/statisticsview.h"

#include "app/startup.h"

#include "model/release.h" // album.h needs the complete type
#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/album.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QLabel>
#include <QtTest>

namespace {

// Matches by label, not by position; gives nullptr when no slice bears the status's label.
PieSlice *sliceOf(StatisticsView &view, int status)
{
    const TrackStatusInfo *info = trackStatusInfo(status);
    for (PieSlice *slice : qAsConst(view.pieChart()->slices)) {
        if (slice->name == info->label) {
            return slice;
        }
    }
    return nullptr;
}

// True when every pixel equals the top-left one; tells an empty chart from a drawn one.
bool uniform(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestStatisticsView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installPluralForms(); }
    void init();
    void cleanup();

    void legendAndSlicesFollowCounts();
    void emptyRunShowsNothing();
    void countsOfTheMoment();
};

void TestStatisticsView::init()
{
    ReviewFixture::clear();
}

void TestStatisticsView::cleanup()
{
    ReviewFixture::clear();
}

void TestStatisticsView::legendAndSlicesFollowCounts()
{
    // An album of five with three tracks in one status and two in another.
    Album *album = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("Ann"), 5);
    for (int n = 1; n <= 3; ++n) {
        ReviewFixture::track(album, n, static_cast<int>(TrackStatus::ReadyToFix));
    }
    for (int n = 4; n <= 5; ++n) {
        ReviewFixture::track(album, n, static_cast<int>(TrackStatus::Duplicate));
    }
    StatisticsView view;
    // Counts are taken from the fixture when refresh runs, before the view is shown.
    view.refresh();
    view.resize(500, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QCOMPARE(view.pieChart()->total, 5);
    // One slice per status, even for statuses with no tracks, which keep a slice of value 0.
    QCOMPARE(view.pieChart()->slices.size(), trackStatusCount());
    QCOMPARE(sliceOf(view, 8)->value, 3);
    QCOMPARE(sliceOf(view, 2048)->value, 2);
    // The chart sets the opacity it draws with; the colour is the status's.
    QCOMPARE(sliceOf(view, 2048)->color.rgb(), QColor(255, 102, 0).rgb());
    QCOMPARE(sliceOf(view, 32)->value, 0);

    QLabel *ready = view.legend(8);
    QVERIFY(ready->isVisible());
    QVERIFY2(ready->text().contains(QStringLiteral("Ready to Fix: 3 tracks")), qPrintable(ready->text()));
    QVERIFY(view.legend(2048)->text().contains(QStringLiteral("Duplicate: 2 tracks")));
    // A status with no tracks keeps its slice but hides its legend.
    QVERIFY(!view.legend(32)->isVisible());
    // The slices are final at once: no animation runs on this page.
    QVERIFY(!view.pieChart()->isAnimating());
    QVERIFY(!uniform(view.pieChart()->grab().toImage()));
}

// With an empty fixture the total is 0, every legend is hidden and the chart grab is one flat
// colour.
void TestStatisticsView::emptyRunShowsNothing()
{
    StatisticsView view;
    view.refresh();
    view.resize(500, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.pieChart()->total, 0);
    for (int index = 0; index < trackStatusCount(); ++index) {
        QVERIFY(!view.legend(trackStatusInfoAt(index)->value)->isVisible());
    }
    QVERIFY(uniform(view.pieChart()->grab().toImage()));
}

// Shows the counts as of the last refresh: after toggleFix and an event pass, the slice for the
// track's first status still holds 1 and another status's legend stays hidden.
void TestStatisticsView::countsOfTheMoment()
{
    Album *album = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("Ann"), 2);
    Track *track = ReviewFixture::track(album, 1, static_cast<int>(TrackStatus::ReadyToFix));
    StatisticsView view;
    view.refresh();
    track->toggleFix();
    QCoreApplication::processEvents();
    QCOMPARE(sliceOf(view, 8)->value, 1);
    QVERIFY(view.legend(256)->isHidden());
}

QTEST_MAIN(TestStatisticsView)
#include "tst_statisticsview.moc"
