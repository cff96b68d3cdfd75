#include "kit/screenfit.h"

#include <QtTest>

Q_DECLARE_METATYPE(QMargins)

class TestScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void fitsWithItsFrame_data();
    void fitsWithItsFrame();
};

void TestScreenFit::fitsWithItsFrame_data()
{
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QMargins>("reported");
    QTest::addColumn<bool>("managed");
    QTest::addColumn<QSize>("size");
    // A screen of 1600 by 1000 pixels at 200%: 800 by 500.
    const QRect doubled(0, 0, 800, 500);
    const QRect first(100, 100, 600, 600);
    const QMargins frame(4, 30, 4, 4);
    QTest::newRow("at 200%, framed") << doubled << first << frame << true << QSize(600, 466);
    // Shown but not yet framed by the window manager: room is left for a frame like any.
    QTest::newRow("at 200%, frame to come") << doubled << first << QMargins() << true << QSize();
    // Nothing frames the window: all the room is its own.
    QTest::newRow("no window manager") << doubled << first << QMargins() << false << QSize(600, 500);
    QTest::newRow("fits as it is") << QRect(0, 0, 1600, 1000) << first << frame << true << first.size();
    QTest::newRow("off the screen") << QRect(0, 0, 1600, 1000) << QRect(5000, 4000, 500, 400) << frame << true
                                    << QSize(500, 400);
}

void TestScreenFit::fitsWithItsFrame()
{
    QFETCH(QRect, room);
    QFETCH(QRect, geometry);
    QFETCH(QMargins, reported);
    QFETCH(bool, managed);
    QFETCH(QSize, size);
    const QMargins frame = expectedFrame(reported, managed);
    if (!reported.isNull()) {
        QCOMPARE(frame, reported);
    }
    const QRect fitted = fittedGeometry(room, geometry, frame, QSize(200, 150));
    if (size.isValid()) {
        QCOMPARE(fitted.size(), size);
    }
    // All of the window, its title bar too, is on the screen.
    const QRect framed = fitted.marginsAdded(frame);
    QVERIFY2(room.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(framed.x())
                                                   .arg(framed.y())
                                                   .arg(framed.width())
                                                   .arg(framed.height())));
    if (managed) {
        // A title bar takes at least some twenty pixels.
        QVERIFY2(fitted.top() - room.top() >= 20, qPrintable(QString::number(fitted.top())));
    }
    if (room.contains(geometry.marginsAdded(frame))) {
        QCOMPARE(fitted, geometry);
    }
}

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
