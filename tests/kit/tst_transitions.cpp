/*
 * Tests for the page transition overlays. SlideTransition and Fader are created as children of a
 * page, with a picture to show over it. They are expected to be visible, to run on their own
 * QTimeLine child and to delete themselves when it ends. frozen() pauses that time line at a
 * chosen time, and the page is grabbed to read the pixels of one frame. Tests that need motion
 * skip when transitionsEnabled() is false; switchedOff covers that case, where the overlays start
 * hidden and delete themselves.
 */
#include "kit/animations.h"
#include "kit/fader.h"
#include "kit/slidetransition.h"

#include "testenvironment.h"

#include <QPointer>
#include <QTimeLine>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

std::unique_ptr<QWidget> whitePage(const QSize &size)
{
    // Has no parent and is owned by the unique_ptr, so resetting it deletes the page together with
    // any overlays created on it.
    auto page = std::make_unique<QWidget>();
    page->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    page->resize(size);
    // Shown, so that overlays and grabs render as they would on screen.
    page->show();
    return page;
}

QPixmap filled(const QSize &size, const QColor &color)
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// Holds the overlay's time line at a given time so that a frame can be looked at.
QTimeLine *frozen(QWidget *overlay, int msec)
{
    QTimeLine *timeLine = overlay->findChild<QTimeLine *>();
    // Paused first so the time line stops advancing, then set, which fixes the frame. This needs a
    // QTimeLine child, or the pointer is null.
    timeLine->setPaused(true);
    timeLine->setCurrentTime(msec);
    return timeLine;
}

} // namespace

class TestTransitions : public QObject
{
    Q_OBJECT

private slots:
    void slide_data();
    void slide();
    void slideEndsAndDeletesItself();
    void resizedPageKeepsOverlaySize_data();
    void resizedPageKeepsOverlaySize();
    void coveredWidgetDeleted();
    void coveredWidgetKeepsRunning();
    void fade_data();
    void fade();
    void fadeOutWidgetOver();
    void switchedOff();
};

void TestTransitions::slide_data()
{
    QTest::addColumn<bool>("back");
    QTest::addColumn<int>("msec");
    QTest::addColumn<int>("frame");
    // 0 ms gives frame 1 and 350 ms gives frame 24.
    QTest::newRow("forward first") << false << 0 << 1;
    QTest::newRow("forward last") << false << 350 << 24;
    QTest::newRow("back first") << true << 0 << 1;
    QTest::newRow("back last") << true << 350 << 24;
}

void TestTransitions::slide()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    QFETCH(bool, back);
    QFETCH(int, msec);
    QFETCH(int, frame);
    auto page = whitePage(QSize(250, 100));
    // The pointer is not kept; it is found below as a child, which shows that the overlay is
    // parented to the page.
    new SlideTransition(page.get(), filled(QSize(250, 100), Qt::red), back);
    auto *overlay = page->findChild<SlideTransition *>();
    QVERIFY(overlay);
    QCOMPARE(frozen(overlay, msec)->currentFrame(), frame);
    QVERIFY(overlay->isVisible());
    const QImage image = page->grab().toImage();
    // Frame f has moved f/25 of the width: frame 1 is 10 pixels and frame 24 is 240.
    const int shift = frame * 250 / 25;
    if (!back) {
        // Forward, the red picture moves left and uncovers white. At frame 24 the last red column
        // is x 9, and white starts at x 10.
        QCOMPARE(image.pixelColor(250 - shift - 1, 50), QColor(Qt::red));
        QCOMPARE(image.pixelColor(250 - shift, 50), QColor(Qt::white));
    } else {
        // Back, white fills from the left up to the shift, and the red picture starts there. At
        // frame 1 x 9 is white and x 10 is red.
        QCOMPARE(image.pixelColor(shift - 1, 50), QColor(Qt::white));
        QCOMPARE(image.pixelColor(shift, 50), QColor(Qt::red));
    }
}

void TestTransitions::slideEndsAndDeletesItself()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    auto page = whitePage(QSize(120, 80));
    QPointer<SlideTransition> overlay =
        new SlideTransition(page.get(), filled(QSize(120, 80), Qt::red), false);
    // The QPointer becomes null when the overlay deletes itself at the end.
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), 3000);
    QCOMPARE(page->grab().toImage().pixelColor(5, 40), QColor(Qt::white));
}

void TestTransitions::resizedPageKeepsOverlaySize_data()
{
    QTest::addColumn<QSize>("newSize");
    QTest::newRow("grown") << QSize(400, 160);
    QTest::newRow("shrunk") << QSize(90, 40);
}

// Nothing of the old picture may show outside the overlay's first rectangle,
// and nothing outside the page.
void TestTransitions::resizedPageKeepsOverlaySize()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    QFETCH(QSize, newSize);
    auto page = whitePage(QSize(250, 100));
    new SlideTransition(page.get(), filled(QSize(250, 100), Qt::red), false);
    new Fader(page.get(), filled(QSize(250, 100), Qt::black));
    // Both are frozen at 100 ms, so neither ends during the checks.
    frozen(page->findChild<SlideTransition *>(), 100);
    frozen(page->findChild<Fader *>(), 100);
    page->resize(newSize);
    // Each overlay keeps the size it had when created.
    QCOMPARE(page->findChild<SlideTransition *>()->size(), QSize(250, 100));
    QCOMPARE(page->findChild<Fader *>()->size(), QSize(250, 100));
    const QImage image = page->grab().toImage();
    // The grab covers the page only, whatever the overlays' size.
    QCOMPARE(image.size(), newSize);
    if (newSize.width() > 250) {
        // On a grown page, everything past x 250 is plain white page.
        QCOMPARE(image.pixelColor(newSize.width() - 1, newSize.height() - 1), QColor(Qt::white));
        QCOMPARE(image.pixelColor(300, 50), QColor(Qt::white));
    }
}

void TestTransitions::coveredWidgetDeleted()
{
    auto page = whitePage(QSize(200, 100));
    QPointer<SlideTransition> slide = new SlideTransition(page.get(), filled(QSize(200, 100), Qt::red), true);
    QPointer<Fader> fader = new Fader(page.get(), filled(QSize(200, 100), Qt::red));
    QTest::qWait(60);
    // Deleting the page deletes its child overlays at once.
    page.reset();
    QVERIFY(slide.isNull());
    QVERIFY(fader.isNull());
    // Lets pending timer events run after the overlays are gone.
    QTest::qWait(400);
}

// The page beneath an overlay still repaints; the overlay only blends over it.
void TestTransitions::coveredWidgetKeepsRunning()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    auto page = whitePage(QSize(100, 60));
    auto *content = new QWidget(page.get());
    content->setAutoFillBackground(true);
    content->resize(100, 60);
    content->show();
    new Fader(page.get(), filled(QSize(100, 60), Qt::white));
    // Frozen at 125 ms. The opacity is the frame out of 15, the same scale the fade test uses.
    QTimeLine *timeLine = frozen(page->findChild<Fader *>(), 125);
    const double opacity = timeLine->currentFrame() / 15.0;
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::blue);
    // The content turns blue after the overlay exists, and the grab must still show blue beneath
    // it.
    content->setPalette(palette);
    const QColor seen = page->grab().toImage().pixelColor(50, 30);
    QCOMPARE(seen.blue(), 255);
    // A white overlay at opacity a over blue leaves blue at 255 and gives red 255 * a.
    const int expectedRed = qRound(255 * opacity);
    QVERIFY2(qAbs(seen.red() - expectedRed) <= 2, qPrintable(QString::number(seen.red())));
}

void TestTransitions::fade_data()
{
    QTest::addColumn<int>("msec");
    QTest::addColumn<int>("frame");
    // Frame 14 at 0 ms and frame 1 at 250 ms. A black overlay over white gives grey 255 * (1 - f /
    // 15), which is 17 and then 238.
    QTest::newRow("start") << 0 << 14;
    QTest::newRow("end") << 250 << 1;
}

void TestTransitions::fade()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    QFETCH(int, msec);
    QFETCH(int, frame);
    auto page = whitePage(QSize(100, 60));
    new Fader(page.get(), filled(QSize(100, 60), Qt::black));
    auto *fader = page->findChild<Fader *>();
    QVERIFY(fader->isVisible());
    QCOMPARE(frozen(fader, msec)->currentFrame(), frame);
    const int grey = qGray(page->grab().toImage().pixel(50, 30));
    const int expected = qRound(255 * (1.0 - frame / 15.0));
    QVERIFY2(qAbs(grey - expected) <= 2, qPrintable(QString::number(grey)));
}

void TestTransitions::fadeOutWidgetOver()
{
    if (!transitionsEnabled()) {
        QSKIP("transitions are switched off");
    }
    auto page = whitePage(QSize(100, 60));
    auto *source = new QWidget(page.get());
    source->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::black);
    source->setPalette(palette);
    source->resize(100, 60);
    source->show();
    ::fadeOutWidgetOver(source, page.get());
    // Hidden right away; the fader still shows the picture taken of it.
    source->hide();
    auto *fader = page->findChild<Fader *>();
    QVERIFY(fader);
    frozen(fader, 0);
    // At 0 ms the black picture still covers the page almost fully.
    QVERIFY(qGray(page->grab().toImage().pixel(50, 30)) < 40);
    // Resumed, so the fader runs to its end and deletes itself.
    fader->findChild<QTimeLine *>()->setPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(!page->findChild<Fader *>(), 3000);
    QCOMPARE(page->grab().toImage().pixelColor(50, 30), QColor(Qt::white));
}

void TestTransitions::switchedOff()
{
    if (transitionsEnabled()) {
        QSKIP("transitions are on (CORVALEN_NO_ANIMATIONS not set)");
    }
    auto page = whitePage(QSize(100, 60));
    QPointer<SlideTransition> slide = new SlideTransition(page.get(), filled(QSize(100, 60), Qt::red), false);
    QPointer<Fader> fader = new Fader(page.get(), filled(QSize(100, 60), Qt::red));
    // With transitions off, both overlays are created hidden.
    QVERIFY(!slide->isVisible());
    QVERIFY(!fader->isVisible());
    QCOMPARE(page->grab().toImage().pixelColor(50, 30), QColor(Qt::white));
    // They delete themselves soon after, through the event loop.
    QTRY_VERIFY(slide.isNull() && fader.isNull());
}

QTEST_MAIN(TestTransitions)
#include "tst_transitions.moc"
