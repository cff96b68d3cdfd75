/*
 * Tests for the segmented control. The Bar helper adds three actions to a SegmentedControl that is
 * the central widget of a shown main window with a status bar. Tests locate segments with
 * segmentRect(). Checking goes by index or by action, and the tests expect at most one checked
 * action afterwards. Mouse moves set the hovered action and a press sets the pressed action. A
 * release on the same segment checks and triggers it unless it is already checked, and a Leave
 * event clears both hover and press.
 */
#include "kit/segmentedcontrol.h"

#include "kit/fonts.h"

#include "testenvironment.h"

#include <QAction>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

namespace {

struct Bar
{
    QMainWindow window;
    // Created without a parent; setCentralWidget gives it to the window, which then deletes it.
    SegmentedControl *control = new SegmentedControl;
    // The actions belong to the window and are deleted with it.
    QAction *tracks = new QAction(QStringLiteral("Tracks"), &window);
    QAction *albums = new QAction(QStringLiteral("Albums"), &window);
    QAction *log = new QAction(QStringLiteral("Log"), &window);

    Bar()
    {
        // Only the albums action has a status tip, which the hover test reads.
        albums->setStatusTip(QStringLiteral("The albums"));
        control->addAction(tracks);
        control->addAction(albums);
        control->addAction(log);
        window.setCentralWidget(control);
        // statusBar() creates the bar on its first call, so a status tip has somewhere to show.
        window.statusBar();
        // 301 is not a multiple of 3, so the segment widths involve rounding.
        window.resize(301, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QPoint middleOf(int index) const { return control->segmentRect(index).center(); }
};

} // namespace

class TestSegmentedControl : public QObject
{
    Q_OBJECT

private slots:
    void segmentsShareTheWidth();
    void minimumSize();
    void checkedActionByIndex_data();
    void checkedActionByIndex();
    void hoverShowsTheStatusTip();
    void clickChecksAndTriggers();
    void clickOnTheCheckedSegmentDoesNotTrigger();
    void leavingClearsHoverAndPress();
    void paintsTheBarColours();
};

void TestSegmentedControl::segmentsShareTheWidth()
{
    Bar bar;
    const int width = bar.control->width();
    // Each segment starts at a multiple of width / 3, rounded down, yet the last one ends at the
    // control's last pixel. So the pixels lost to rounding still belong to a segment.
    QCOMPARE(bar.control->segmentRect(0).width(), width / 3);
    QCOMPARE(bar.control->segmentRect(1).left(), width / 3);
    QCOMPARE(bar.control->segmentRect(2).right(), width - 1);
    QVERIFY(bar.tracks->isCheckable());
}

void TestSegmentedControl::minimumSize()
{
    Bar bar;
    const QFontMetrics metrics(smallBoldFont());
    const int widest = qMax(metrics.horizontalAdvance(QStringLiteral("Tracks")),
                            metrics.horizontalAdvance(QStringLiteral("Albums")));
    // The widest label times three segments plus 20 percent, by 1.9 text lines, each cut to an
    // int.
    QCOMPARE(bar.control->minimumSizeHint(), QSize(int(widest * 3 * 1.2), int(metrics.height() * 1.9)));
}

void TestSegmentedControl::checkedActionByIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("checked");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("negative clears") << -1 << -1;
}

void TestSegmentedControl::checkedActionByIndex()
{
    QFETCH(int, index);
    QFETCH(int, checked);
    Bar bar;
    // Starts with albums checked, so each row shows what setCheckedAction(index) changes.
    bar.control->setCheckedAction(1);
    QVERIFY(bar.albums->isChecked());
    bar.control->setCheckedAction(index);
    const QList<QAction *> segments = bar.control->segments();
    QCOMPARE(bar.control->checkedAction(), checked < 0 ? nullptr : segments.at(checked));
    for (int i = 0; i < segments.size(); ++i) {
        // Only the expected action is checked; a negative index leaves none checked.
        QCOMPARE(segments.at(i)->isChecked(), i == checked);
    }
}

void TestSegmentedControl::hoverShowsTheStatusTip()
{
    Bar bar;
    QSignalSpy hovered(bar.albums, &QAction::hovered);
    QTest::mouseMove(bar.control, bar.middleOf(1));
    QTRY_COMPARE(bar.control->hoveredAction(), bar.albums);
    // hovered fires once, and the status bar shows that action's status tip.
    QCOMPARE(hovered.count(), 1);
    QCOMPARE(bar.window.statusBar()->currentMessage(), QStringLiteral("The albums"));
}

void TestSegmentedControl::clickChecksAndTriggers()
{
    Bar bar;
    QSignalSpy triggered(bar.log, &QAction::triggered);
    QList<QAction *> changed;
    connect(bar.control, &SegmentedControl::checkedActionChanged, this,
            [&changed](QAction &action) { changed.append(&action); });
    QTest::mouseMove(bar.control, bar.middleOf(2));
    QTRY_COMPARE(bar.control->hoveredAction(), bar.log);
    QTest::mousePress(bar.control, Qt::LeftButton, {}, bar.middleOf(2));
    // A press alone marks the action as pressed but does not check it.
    QCOMPARE(bar.control->pressedAction(), bar.log);
    QTest::mouseRelease(bar.control, Qt::LeftButton, {}, bar.middleOf(2));
    QCOMPARE(bar.control->checkedAction(), bar.log);
    QCOMPARE(triggered.count(), 1);
    // checkedActionChanged passes the action by reference; it fired once, for log.
    QCOMPARE(changed, QList<QAction *>{bar.log});
    QCOMPARE(bar.control->pressedAction(), nullptr);
}

void TestSegmentedControl::clickOnTheCheckedSegmentDoesNotTrigger()
{
    Bar bar;
    bar.control->setCheckedAction(bar.tracks);
    QSignalSpy triggered(bar.tracks, &QAction::triggered);
    QTest::mouseMove(bar.control, bar.middleOf(0));
    QTRY_COMPARE(bar.control->hoveredAction(), bar.tracks);
    QTest::mouseClick(bar.control, Qt::LeftButton, {}, bar.middleOf(0));
    // Clicking the segment that is already checked neither triggers it nor unchecks it.
    QCOMPARE(triggered.count(), 0);
    QCOMPARE(bar.control->checkedAction(), bar.tracks);
}

void TestSegmentedControl::leavingClearsHoverAndPress()
{
    Bar bar;
    QTest::mouseMove(bar.control, bar.middleOf(1));
    QTRY_COMPARE(bar.control->hoveredAction(), bar.albums);
    QTest::mousePress(bar.control, Qt::LeftButton, {}, bar.middleOf(1));
    QEvent leave(QEvent::Leave);
    // A Leave during a press clears the pressed action as well as the hovered one.
    QCoreApplication::sendEvent(bar.control, &leave);
    QCOMPARE(bar.control->hoveredAction(), nullptr);
    QCOMPARE(bar.control->pressedAction(), nullptr);
}

void TestSegmentedControl::paintsTheBarColours()
{
    Bar bar;
    bar.control->setCheckedAction(bar.tracks);
    const QImage image = bar.control->grab().toImage();
    // The border of the unchecked middle segment, and the checked segment darker than the bar.
    QCOMPARE(image.pixelColor(bar.control->segmentRect(1).left(), 20), QColor(38, 38, 38));
    const int y = image.height() - 3;
    // Three rows above the bottom, the checked first segment at x 5 is darker than a point just
    // inside segment 1.
    QVERIFY(image.pixelColor(5, y).lightness() <
            image.pixelColor(bar.control->segmentRect(1).left() + 5, y).lightness());
}

QTEST_MAIN(TestSegmentedControl)
#include "tst_segmentedcontrol.moc"
