/*
 * Tests for the pie chart widget. The Chart helper builds a sized chart over slices it owns and
 * sets the chart's total. Tests then grab the widget to paint it and read each slice's shownSpan.
 * Pixels and hit tests are probed with points from at(), and hover, tool tips and animation are
 * driven through real events. Spans are in sixteenths of a degree, so a full turn is 5760. The
 * animation tests find the chart's QTimeLine child and wait on isAnimating() through the event
 * loop, because animate() only asks for a start.
 */
#include "kit/piechart.h"

#include "app/startup.h"

#include "kit/pieslice.h"
#include "pipeline/core.h"

#include "testenvironment.h"

#include <QHelpEvent>
#include <QTimeLine>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// A chart with slices that the test owns, as the pages own theirs.
struct Chart
{
    PieChart chart;
    // chart.slices holds pointers into this vector, so it must not grow or reallocate once the
    // constructor has filled it.
    std::vector<PieSlice> slices;

    Chart(const QList<int> &values, const QSize &size = QSize(300, 300))
    {
        // Sized once, before any address is taken, so that the pointers appended below stay valid.
        slices.resize(values.size());
        const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int i = 0; i < values.size(); ++i) {
            slices[i].name = QStringLiteral("S%1").arg(i);
            // The colours repeat every four slices, so slice 4 is red again.
            slices[i].color = colors[i % 4];
            slices[i].value = values[i];
            chart.slices << &slices[i];
            // The chart's total is kept by hand and is summed from the values here. Tests that
            // change values later set it again where the spans are checked.
            chart.total += values[i];
        }
        // The chart is resized but not shown; grab() still lays it out and paints it.
        chart.resize(size);
    }

    // Returns the chart's animation timer; findChild gives null if the chart has no QTimeLine
    // child.
    QTimeLine *timeLine() { return chart.findChild<QTimeLine *>(); }

    // Counts the animations that start.
    int *countStarts()
    {
        // Adds one only on a change into Running. A pause or stop adds nothing, but a restart of
        // the same time line counts as a second start.
        QObject::connect(timeLine(), &QTimeLine::stateChanged, &chart,
                         [this](QTimeLine::State state) { starts += state == QTimeLine::Running; });
        return &starts;
    }
    int starts = 0;
};

// A point at a given angle (counter-clockwise from three o'clock) and radius.
QPoint at(const PieChart &chart, double degrees, double radius)
{
    // The y offset is subtracted because widget y grows downwards. For example, 90 degrees at
    // radius 100 on a 300 square lands at (150, 50).
    const double rad = degrees * M_PI / 180.0;
    return QPoint(chart.width() / 2 + qRound(radius * std::cos(rad)),
                  chart.height() / 2 - qRound(radius * std::sin(rad)));
}

// True when every pixel equals the top-left one, which means nothing was painted over a filled
// background.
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

class TestPieChart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installPluralForms(); }
    void emptyTotal();
    void spans_data();
    void spans();
    void hits_data();
    void hits();
    void wideChartOutsideCircle();
    void hover();
    void toolTip();
    void animateCoalesces();
    void animationJoinsRunningOne();
    void clearValues();
    void oneSliceHasNoSeam();
    void tenThousandStatusChanges();
};

void TestPieChart::emptyTotal()
{
    Chart c({0, 0});
    c.chart.total = 0;
    // With the background filled, a uniform grab means no sector, outline or label was drawn for a
    // zero total.
    c.chart.setAutoFillBackground(true);
    QVERIFY(uniform(c.chart.grab().toImage()));
    // Nothing is hit where nothing is drawn, and the size hint does not depend on the values.
    QCOMPARE(c.chart.sliceAt(QPoint(200, 150)), nullptr);
    QCOMPARE(c.chart.sizeHint(), QSize(300, 300));
}

void TestPieChart::spans_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("spans");
    // Three equal values: 5760 / 3 = 1920 each.
    QTest::newRow("thirds") << QList<int>{1, 1, 1} << QList<int>{1920, 1920, 1920};
    QTest::newRow("zero slice") << QList<int>{1, 0, 2} << QList<int>{1920, 0, 3840};
    // 1/7 of 5760 is 822.86 and 6/7 is 4937.14. Both are cut down rather than rounded, so the
    // spans add up to 5759.
    QTest::newRow("truncated") << QList<int>{1, 6} << QList<int>{822, 4937};
    QTest::newRow("one") << QList<int>{5} << QList<int>{5760};
}

void TestPieChart::spans()
{
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, spans);
    Chart c(values);
    // The grab paints the chart, and painting is what sets shownSpan.
    const QImage image = c.chart.grab().toImage();
    for (int i = 0; i < spans.size(); ++i) {
        QCOMPARE(c.slices[i].shownSpan, spans[i]);
    }
    // Only the thirds row checks colours: 60, 180 and 300 degrees are the middles of the three
    // sectors.
    if (values == QList<int>{1, 1, 1}) {
        // The first sector starts at three o'clock and runs counter-clockwise.
        QCOMPARE(image.pixelColor(at(c.chart, 60, 100)).red() > 200, true);
        QCOMPARE(image.pixelColor(at(c.chart, 180, 100)).green() > 200, true);
        QCOMPARE(image.pixelColor(at(c.chart, 300, 100)).blue() > 200, true);
    }
}

void TestPieChart::hits_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("radius");
    QTest::addColumn<int>("slice");
    // With {1, 2}, slice 0 covers 0 to 120 degrees counter-clockwise and slice 1 covers 120 to
    // 360. The next two rows sit two degrees either side of that border.
    QTest::newRow("first third") << QList<int>{1, 2} << 60.0 << 80.0 << 0;
    QTest::newRow("just before 120") << QList<int>{1, 2} << 118.0 << 100.0 << 0;
    QTest::newRow("just after 120") << QList<int>{1, 2} << 122.0 << 100.0 << 1;
    QTest::newRow("below") << QList<int>{1, 2} << 270.0 << 100.0 << 1;
    // A slice of -1 means no hit: the exact centre, and radius 160, which lies outside the pie
    // drawn in a 300 square.
    QTest::newRow("centre") << QList<int>{1, 2} << 0.0 << 0.0 << -1;
    QTest::newRow("outside") << QList<int>{1, 2} << 45.0 << 160.0 << -1;
    // With {1, 0, 2}, slice 0 covers 0 to 90 degrees and the zero slice has no width, so 150
    // degrees falls in slice 2.
    QTest::newRow("zero slice skipped") << QList<int>{1, 0, 2} << 150.0 << 100.0 << 2;
}

void TestPieChart::hits()
{
    QFETCH(QList<int>, values);
    QFETCH(double, degrees);
    QFETCH(double, radius);
    QFETCH(int, slice);
    Chart c(values);
    PieSlice *found = c.chart.sliceAt(at(c.chart, degrees, radius));
    // A negative index in the data stands for a null result.
    QCOMPARE(found, slice < 0 ? nullptr : &c.slices[slice]);
}

void TestPieChart::wideChartOutsideCircle()
{
    // On a 500 by 300 chart the centre is at x 250. The point at x 30 is 220 pixels left of it,
    // past a pie that must fit the 300 height. x 150 is 100 pixels left, at 180 degrees, which is
    // expected to hit the second slice.
    Chart c({1, 1}, QSize(500, 300));
    const QPoint left(30, 150);
    QCOMPARE(c.chart.sliceAt(left), nullptr);
    QCOMPARE(c.chart.sliceAt(QPoint(250 - 100, 150)), &c.slices[1]);
    c.chart.show();
    // A tool tip request outside the circle must show nothing.
    QHelpEvent event(QEvent::ToolTip, left, c.chart.mapToGlobal(left));
    QCoreApplication::sendEvent(&c.chart, &event);
    QVERIFY(!QToolTip::isVisible());
}

void TestPieChart::hover()
{
    // Slice 0 covers 0 to 90 degrees and slice 2 covers 90 to 360, so moving from 60 to 200
    // degrees goes straight past the zero slice to slice 2.
    Chart c({1, 0, 2});
    c.chart.show();
    QTest::mouseMove(&c.chart, at(c.chart, 60, 100));
    QTRY_COMPARE(c.chart.hovered(), &c.slices[0]);
    QTest::mouseMove(&c.chart, at(c.chart, 200, 100));
    QTRY_COMPARE(c.chart.hovered(), &c.slices[2]);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&c.chart, &leave);
    QCOMPARE(c.chart.hovered(), nullptr);
    // The hovered slice is drawn stronger.
    const QPoint inFirst = at(c.chart, 60, 100);
    // Taken while nothing is hovered. It reads the green channel inside the red sector, which is
    // expected to drop once that sector is hovered.
    const int plain = c.chart.grab().toImage().pixelColor(inFirst).green();
    QTest::mouseMove(&c.chart, inFirst);
    QTRY_COMPARE(c.chart.hovered(), &c.slices[0]);
    QVERIFY(c.chart.grab().toImage().pixelColor(inFirst).green() < plain);
}

void TestPieChart::toolTip()
{
    // With {3, 2}, slice 1 covers 216 to 360 degrees, so the point at 300 degrees is inside it.
    Chart c({3, 2});
    c.slices[1].name = QStringLiteral("Ready to Fix");
    c.chart.show();
    const QPoint pos = at(c.chart, 300, 100);
    QHelpEvent event(QEvent::ToolTip, pos, c.chart.mapToGlobal(pos));
    // sendEvent returns true when the chart handles the event, and the tool tip also sets the
    // hovered slice.
    QVERIFY(QCoreApplication::sendEvent(&c.chart, &event));
    QCOMPARE(c.chart.hovered(), &c.slices[1]);
    QTRY_VERIFY(QToolTip::isVisible());
    // The text joins the slice name and its value, counted in tracks.
    QCOMPARE(QToolTip::text(), QStringLiteral("Ready to Fix: 2 tracks"));
    QToolTip::hideText();
}

void TestPieChart::animateCoalesces()
{
    Chart c({1, 1});
    // The grab settles the shown spans on the current values before counting starts.
    c.chart.grab();
    c.countStarts();
    // Only the value changes; the total stays 2, and only the number of starts is checked.
    c.slices[0].value = 3;
    for (int i = 0; i < 100; ++i) {
        c.chart.animate();
    }
    // Nothing runs from inside animate(); the start waits for the event loop.
    QVERIFY(!c.chart.isAnimating());
    QTRY_VERIFY(c.chart.isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!c.chart.isAnimating(), 3000);
    // A hundred calls to animate() made one start.
    QCOMPARE(c.starts, 1);
}

void TestPieChart::animationJoinsRunningOne()
{
    Chart c({1, 1});
    c.chart.show();
    c.chart.grab();
    // Slice 0 becomes 2 of 3, a target the first animation heads for.
    c.slices[0].value = 2;
    c.chart.total = 3;
    c.chart.animate();
    QTRY_VERIFY(c.chart.isAnimating());
    // Lets the time line run so that the elapsed time is above zero.
    QTest::qWait(100);
    const int elapsed = c.timeLine()->currentTime();
    c.slices[1].value = 4;
    c.chart.total = 6;
    c.chart.animate();
    QCoreApplication::processEvents();
    // The time did not go back to zero: the new target joins the running animation instead of
    // restarting it.
    QVERIFY(c.timeLine()->currentTime() >= elapsed);
    QVERIFY(c.chart.isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!c.chart.isAnimating(), 3000);
    c.chart.grab();
    // The final spans follow the latest values: 2/6 and 4/6 of 5760 are 1920 and 3840.
    QCOMPARE(c.slices[0].shownSpan, 1920);
    QCOMPARE(c.slices[1].shownSpan, 3840);
}

void TestPieChart::clearValues()
{
    Chart c({2, 3});
    c.chart.show();
    c.chart.grab();
    // The total is left at 5 while the slices are animated down to nothing.
    c.chart.clearValues();
    QCOMPARE(c.chart.total, 5);
    c.chart.animate();
    QTRY_VERIFY(c.chart.isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!c.chart.isAnimating(), 3000);
    c.chart.setAutoFillBackground(true);
    // After the animation nothing is drawn, and both spans are zero.
    QVERIFY(uniform(c.chart.grab().toImage()));
    QCOMPARE(c.slices[0].shownSpan, 0);
    QCOMPARE(c.slices[1].shownSpan, 0);
}

// A burst of track moves reaches the pie through the core's signal, queued;
// each change asks for an animation, and only one may start.
// A slice that is the whole pie is one even disc: no radius is drawn across it.
void TestPieChart::oneSliceHasNoSeam()
{
    // A single slice of value 5 spans the full 5760.
    Chart c({5});
    const QImage image = c.chart.grab().toImage();
    const int middle = image.height() / 2;
    int worst = 0;
    // The radius at three o'clock against the one at nine o'clock, on the rows either side.
    for (int y = middle - 1; y <= middle; ++y) {
        for (int d = 10; d < middle - 10; ++d) {
            const QColor right = image.pixelColor(image.width() / 2 + d, y);
            const QColor left = image.pixelColor(image.width() / 2 - d, y);
            // The worst difference, over both rows, between mirrored pixels in the green and blue
            // channels.
            worst = qMax(worst, qAbs(right.green() - left.green()) + qAbs(right.blue() - left.blue()));
        }
    }
    // On failure the message shows the worst difference found.
    QVERIFY2(worst < 12, qPrintable(QString::number(worst)));
}

void TestPieChart::tenThousandStatusChanges()
{
    // Both values start at 0 and the total is fixed at 10000, matching the sum after all 10000
    // increments.
    Chart c({0, 0});
    c.chart.total = 10000;
    c.chart.show();
    int calls = 0;
    // Queued, so each emit only posts an event, and every call runs later from the event loop
    // rather than inside the loop below.
    connect(
        Core::instance(), &Core::statusChanged, &c.chart,
        [&] {
            ++calls;
            // calls % 2 alternates between slice 1 and slice 0, so after 10000 calls each holds
            // 5000.
            ++c.slices[calls % 2].value;
            c.chart.animate();
        },
        Qt::QueuedConnection);
    c.countStarts();
    for (int i = 0; i < 10000; ++i) {
        emit Core::instance()->statusChanged();
    }
    QTRY_COMPARE(calls, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(c.starts == 1 && !c.chart.isAnimating(), 3000);
    QCOMPARE(c.starts, 1);
    c.chart.grab();
    // Each slice is 5000/10000 of 5760, which is 2880, so the two spans sum to a full turn.
    QCOMPARE(c.slices[0].shownSpan + c.slices[1].shownSpan, 5760);
}

QTEST_MAIN(TestPieChart)
#include "tst_piechart.moc"
