/*
 * Checks MessageBar's two ways of going away: its close button only hides it, so show() brings it
 * back with its text, while close() through the close event deletes it. It also checks that
 * setMessage updates both message() and the label.
 */
#include "kit/messagebar.h"

#include "testenvironment.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

class TestMessageBar : public QObject
{
    Q_OBJECT

private slots:
    void closeHidesAndShowBringsBack();
    void setMessage();
    void closeEventDeletes();
};

void TestMessageBar::closeHidesAndShowBringsBack()
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    QPointer<MessageBar> bar = new MessageBar(QStringLiteral("Select the folders you'd like to be fixed."));
    layout->addWidget(bar);
    page.show();
    QVERIFY(bar->isVisible());
    auto *button = bar->findChild<QToolButton *>();
    QVERIFY(button);
    QVERIFY(!button->icon().isNull());
    // The click hides the bar.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!bar->isVisible());
    // Pending events are handled before the guard is checked, so the bar must survive them.
    QCoreApplication::processEvents();
    QVERIFY(!bar.isNull());
    bar->show();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->findChild<QLabel *>()->text(),
             QStringLiteral("Select the folders you'd like to be fixed."));
}

void TestMessageBar::setMessage()
{
    MessageBar bar{QString()};
    // Starting from an empty message, the new text must reach both the getter and the label.
    bar.setMessage(QStringLiteral("Scanning"));
    QCOMPARE(bar.message(), QStringLiteral("Scanning"));
    QCOMPARE(bar.findChild<QLabel *>()->text(), QStringLiteral("Scanning"));
}

void TestMessageBar::closeEventDeletes()
{
    QWidget page;
    // Parented to page, yet close() alone makes it vanish; QTRY_VERIFY lets the deletion happen
    // later from the event loop.
    QPointer<MessageBar> bar = new MessageBar(QStringLiteral("x"), &page);
    page.show();
    bar->close();
    QTRY_VERIFY(bar.isNull());
}

QTEST_MAIN(TestMessageBar)
#include "tst_messagebar.moc"
