/*
 * Tests NavigationBar, which keeps one button on each side in its layout plus an optional centre
 * widget that the bar places itself, centred over its whole area. Page builds the usual setting:
 * the bar inside a tool bar of a main window, with Back on the left and Settings on the right.
 * expectCentred checks the centre widget's placement, and sendMouse delivers mouse events straight
 * to a widget. The tests cover the buttons, re-centring on resize and on action changes, the size
 * hint, dragging a frameless window, and keyboard activation.
 */
#include "kit/navigationbar.h"

#include "testenvironment.h"

#include <QAction>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QApplication>
#include <QtTest>

namespace {

struct Page
{
    // Declared first so it is built before the members that use it and destroyed last. Its
    // destructor deletes the tool bar, the bar and the actions, which are held as raw pointers.
    QMainWindow window;
    QToolBar *toolBar = new QToolBar(&window);
    // Created without a parent; toolBar->addWidget in the constructor reparents it.
    NavigationBar *bar = new NavigationBar;
    QAction *back = new QAction(QStringLiteral("Back"), &window);
    QAction *settings = new QAction(QStringLiteral("Settings"), &window);

    explicit Page(Qt::WindowFlags flags = {})
    {
        // Extra flags are added to the window's own, e.g. FramelessWindowHint for the drag test.
        window.setWindowFlags(window.windowFlags() | flags);
        window.addToolBar(toolBar);
        bar->setIconSize(QSize(24, 24));
        toolBar->addWidget(bar);
        bar->addLeftAction(back);
        bar->addRightAction(settings);
        window.setCentralWidget(new QWidget);
        window.setGeometry(100, 100, 600, 300);
    }
};

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The global position is derived from the widget, and sendEvent delivers the event
    // synchronously without going through the window system.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void expectCentred(const NavigationBar *bar)
{
    const QWidget *centre = bar->centerWidget();
    QCOMPARE(centre->parentWidget(), bar);
    // The centre widget sits at its size hint, not stretched.
    QCOMPARE(centre->size(), centre->sizeHint());
    // Allows one pixel for rounding. For example, a bar 301 wide has its rect centre at x 150,
    // while a 100-wide widget at x 100 has its centre at 149.
    QVERIFY2(qAbs(centre->geometry().center().x() - bar->rect().center().x()) <= 1,
             qPrintable(QStringLiteral("centre x %1, bar width %2")
                            .arg(centre->geometry().center().x())
                            .arg(bar->width())));
    QVERIFY(qAbs(centre->geometry().center().y() - bar->rect().center().y()) <= 1);
}

} // namespace

class TestNavigationBar : public QObject
{
    Q_OBJECT

private slots:
    void withoutCentreWidget();
    void buttons();
    void centredInBar();
    void actionChangeRecentres();
    void sizeHintWithCentre();
    void drag_data();
    void drag();
    void keysPressFocusedButton_data();
    void keysPressFocusedButton();
};

void TestNavigationBar::withoutCentreWidget()
{
    NavigationBar bar;
    // With no icon size set, iconSize() is the invalid (-1,-1).
    QCOMPARE(bar.iconSize(), QSize(-1, -1));
    // With no centre widget, the bar's hint is just its layout's, both before and after showing.
    QCOMPARE(bar.sizeHint(), bar.layout()->sizeHint());
    bar.resize(300, 40);
    bar.show();
    QCOMPARE(bar.centerWidget(), nullptr);
    QCOMPARE(bar.sizeHint(), bar.layout()->sizeHint());
}

void TestNavigationBar::buttons()
{
    Page page;
    auto *left = qobject_cast<QToolButton *>(page.bar->leftWidget());
    auto *right = qobject_cast<QToolButton *>(page.bar->rightWidget());
    QVERIFY(left && right);
    QCOMPARE(left->defaultAction(), page.back);
    QCOMPARE(right->defaultAction(), page.settings);
    // The bar's icon size is passed on to its buttons.
    QCOMPARE(left->iconSize(), QSize(24, 24));
    QVERIFY(left->autoRaise());
    // Reached with Tab, never taken by a click.
    QCOMPARE(left->focusPolicy(), Qt::TabFocus);
    // Only the two side buttons are in the layout: left at index 0 and right at index 1.
    QCOMPARE(page.bar->layout()->indexOf(left), 0);
    QCOMPARE(page.bar->layout()->indexOf(right), 1);
}

// The tool bar puts the bar at an offset of its own; the centre widget is
// still in the middle of the bar.
void TestNavigationBar::centredInBar()
{
    Page page;
    auto *apply = new QPushButton(QStringLiteral("Apply Changes"));
    page.bar->setCenterWidget(apply);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    // Keeps the test meaningful: with a zero offset, centring in the window and centring in the
    // bar would be the same.
    QVERIFY(page.bar->x() > 0 || page.bar->y() > 0);
    expectCentred(page.bar);
    page.window.resize(800, 300);
    // Waits for the tool bar to widen the bar after the resize before checking again.
    QTRY_COMPARE(page.bar->width() > 600, true);
    expectCentred(page.bar);
}

void TestNavigationBar::actionChangeRecentres()
{
    Page page;
    auto *action = new QAction(QStringLiteral("Go"), &page.window);
    page.bar->setCenterAction(action);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    // setCenterAction builds the centre widget from the action.
    const int before = page.bar->centerWidget()->width();
    action->setText(QStringLiteral("A much longer label than before"));
    // Changing the text resizes the widget at once, without waiting for events.
    QVERIFY(page.bar->centerWidget()->width() > before);
    expectCentred(page.bar);
}

void TestNavigationBar::sizeHintWithCentre()
{
    NavigationBar bar;
    auto *centre = new QPushButton(QStringLiteral("Centre"));
    bar.setCenterWidget(centre);
    const QSize layoutHint = bar.layout()->sizeHint();
    // The width adds 50 to the centre widget and layout widths, e.g. 80 and 60 give 190; the
    // height is the larger of the two.
    QCOMPARE(bar.sizeHint().width(), centre->sizeHint().width() + layoutHint.width() + 50);
    QCOMPARE(bar.sizeHint().height(), qMax(centre->sizeHint().height(), layoutHint.height()));
}

void TestNavigationBar::drag_data()
{
    QTest::addColumn<bool>("frameless");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    // Only a frameless window dragged with the left button follows the mouse.
    QTest::newRow("frameless left") << true << int(Qt::LeftButton) << true;
    QTest::newRow("frameless right") << true << int(Qt::RightButton) << false;
    QTest::newRow("decorated left") << false << int(Qt::LeftButton) << false;
}

void TestNavigationBar::drag()
{
    QFETCH(bool, frameless);
    QFETCH(int, button);
    QFETCH(bool, moves);
    Page page(frameless ? Qt::FramelessWindowHint : Qt::WindowFlags());
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    const QPoint start = page.window.pos();
    // The free area between the side buttons.
    const QPoint press(page.bar->width() / 3, page.bar->height() / 2);
    // The press must land on the bar itself, not on a button.
    QCOMPARE(page.bar->childAt(press), nullptr);
    const auto pressed = Qt::MouseButton(button);
    sendMouse(page.bar, QEvent::MouseButtonPress, press, pressed, pressed);
    // The move carries the held button in buttons and NoButton as the changed button, as a real
    // drag does.
    sendMouse(page.bar, QEvent::MouseMove, press + QPoint(30, 20), Qt::NoButton, pressed);
    sendMouse(page.bar, QEvent::MouseButtonRelease, press + QPoint(30, 20), pressed, Qt::NoButton);
    // A moving window shifts by the mouse delta, 30 right and 20 down.
    QCOMPARE(page.window.pos(), moves ? start + QPoint(30, 20) : start);
}

void TestNavigationBar::keysPressFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
    QTest::newRow("space") << int(Qt::Key_Space);
}

void TestNavigationBar::keysPressFocusedButton()
{
    QFETCH(int, key);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"));
    layout->addWidget(before);
    auto *bar = new NavigationBar;
    QAction back(QStringLiteral("Back"));
    QSignalSpy triggered(&back, &QAction::triggered);
    bar->addLeftAction(&back);
    layout->addWidget(bar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Keyboard focus needs an active window.
    window.activateWindow();
    before->setFocus();
    // Tab from the push button reaches the left tool button, which takes focus only by Tab.
    QTest::keyClick(before, Qt::Key_Tab);
    auto *button = qobject_cast<QToolButton *>(QApplication::focusWidget());
    QVERIFY(button);
    QCOMPARE(button->defaultAction(), &back);
    QTest::keyClick(button, Qt::Key(key));
    // Return, Enter and Space must each trigger the action exactly once.
    QTRY_COMPARE(triggered.count(), 1);
}

QTEST_MAIN(TestNavigationBar)
#include "tst_navigationbar.moc"
