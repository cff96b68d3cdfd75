/*
 * Checks BreadcrumbWidget, a tool bar whose first action is a Back action, followed by crumbs in
 * the order addItem added them. Triggering Back emits goneBack and deletes the last crumb, and
 * clear deletes every crumb. Neither one removes Back.
 */
#include "kit/breadcrumbwidget.h"

#include "testenvironment.h"

#include <QAction>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class TestBreadcrumbWidget : public QObject
{
    Q_OBJECT

private slots:
    void backAction();
    void crumbs();
    void backRemovesTheLastCrumb();
    void clearKeepsBack();
};

void TestBreadcrumbWidget::backAction()
{
    BreadcrumbWidget bar;
    QCOMPARE(bar.iconSize(), QSize(16, 16));
    // A new bar holds Back alone, so Back sits at index 0 of actions() and crumbs start at 1.
    QCOMPARE(bar.actions(), QList<QAction *>{bar.backAction()});
    QAction *back = bar.backAction();
    QCOMPARE(back->text(), QStringLiteral("&Back"));
    QVERIFY(!back->icon().isNull());
    QCOMPARE(back->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Left));
    QCOMPARE(back->statusTip(),
             QStringLiteral("Go back (%1)")
                 .arg(QKeySequence(Qt::ALT | Qt::Key_Left).toString(QKeySequence::NativeText)));
    QCOMPARE(bar.styleSheet(),
             QStringLiteral("QToolButton { color:white } QToolBar { background: black; border:0 }"));
}

void TestBreadcrumbWidget::crumbs()
{
    BreadcrumbWidget bar;
    bar.addItem(QStringLiteral("Music"));
    bar.addItem(QStringLiteral("Jazz"));
    const QList<QAction *> actions = bar.actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Music"));
    QCOMPARE(actions.at(2)->text(), QStringLiteral("Jazz"));
    // The newest crumb is disabled; only the last crumb's state is checked here.
    QVERIFY(!actions.at(2)->isEnabled());
}

void TestBreadcrumbWidget::backRemovesTheLastCrumb()
{
    BreadcrumbWidget bar;
    QSignalSpy goneBack(&bar, &BreadcrumbWidget::goneBack);
    bar.addItem(QStringLiteral("Music"));
    // The QPointer turns null when the crumb is deleted, which shows that Back deletes it rather
    // than only hiding it.
    QPointer<QAction> crumb = bar.actions().last();
    bar.backAction()->trigger();
    QCOMPARE(goneBack.count(), 1);
    QVERIFY(!crumb);
    QCOMPARE(bar.actions(), QList<QAction *>{bar.backAction()});
    // Back itself stays.
    bar.backAction()->trigger();
    // With no crumbs left, Back still emits goneBack and leaves the bar holding Back alone.
    QCOMPARE(goneBack.count(), 2);
    QCOMPARE(bar.actions(), QList<QAction *>{bar.backAction()});
}

void TestBreadcrumbWidget::clearKeepsBack()
{
    BreadcrumbWidget bar;
    bar.addItem(QStringLiteral("a"));
    bar.addItem(QStringLiteral("b"));
    QPointer<QAction> a = bar.actions().at(1);
    bar.clear();
    // clear deletes the crumbs too, as the nulled QPointer shows.
    QVERIFY(!a);
    QCOMPARE(bar.actions(), QList<QAction *>{bar.backAction()});
}

QTEST_MAIN(TestBreadcrumbWidget)
#include "tst_breadcrumbwidget.moc"
