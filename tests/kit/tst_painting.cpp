/*
 * Checks the drawing helpers of kit/painting.h by rendering to images and measuring pixels.
 * EmptyView paints drawEmptyMessage over white, and inkBox finds the bounding box of everything
 * that is not background. The message's position, clipping and darkness are then compared with the
 * size bigFont gives the text. Elided and shadowed text are drawn into plain images, and
 * drawRoundedBadge is compared through largestDifference with the same rounded rectangle drawn
 * directly by QPainter.
 */
#include "kit/painting.h"

#include "kit/fonts.h"

#include "testenvironment.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QtTest>

namespace {

class EmptyView : public QWidget
{
public:
    explicit EmptyView(const QString &text) : m_text(text)
    {
        // Filled white with black text, so background pixels are exactly white and inkBox sees
        // only the message.
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent *) override { drawEmptyMessage(m_text, this); }

private:
    QString m_text;
};

// The box of pixels that differ from the background.
QRect inkBox(const QImage &image, QRgb background)
{
    // Starts as a null QRect and grows by union, so an image with nothing drawn gives an invalid
    // box.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The largest difference of one colour channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // b must be at least as large as a, because only a's size is walked.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Alpha counts too, e.g. two pixels that differ only by 2 in alpha give 2.
            largest = qMax(largest, qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                                         qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q)))));
        }
    }
    return largest;
}

} // namespace

class TestPainting : public QObject
{
    Q_OBJECT

private slots:
    void emptyMessageCentred_data();
    void emptyMessageCentred();
    void emptyMessageNarrowView();
    void elidedTextStaysInside();
    void shadowedText();
    void badgeAsDrawnStraight_data();
    void badgeAsDrawnStraight();
};

void TestPainting::emptyMessageCentred_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("square") << QSize(300, 300);
    QTest::newRow("wide") << QSize(640, 120);
    QTest::newRow("odd") << QSize(301, 151);
}

void TestPainting::emptyMessageCentred()
{
    QFETCH(QSize, size);
    EmptyView view(QStringLiteral("No Tracks"));
    view.resize(size);
    // Converted to RGB32 so that pixels compare as opaque colours against qRgb white.
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect ink = inkBox(image, qRgb(255, 255, 255));
    QVERIFY(ink.isValid());
    const QSize text = QFontMetrics(bigFont()).size(Qt::TextSingleLine, QStringLiteral("No Tracks"));
    // Where the text box would sit if centred, e.g. 120x30 text in a 300x300 view starts at
    // (90,135).
    const QRect expected(QPoint((size.width() - text.width()) / 2, (size.height() - text.height()) / 2),
                         text);
    // One pixel of slack on each side for antialiasing and rounding.
    QVERIFY2(expected.adjusted(-1, -1, 1, 1).contains(ink),
             qPrintable(
                 QStringLiteral("%1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    QVERIFY(qAbs(ink.center().x() - size.width() / 2) <= 3);
    // Half transparent: black text on white never gets darker than mid grey.
    int darkest = 255;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x) {
            darkest = qMin(darkest, qGray(image.pixel(x, y)));
        }
    }
    // Black at half opacity over white gives about 127 or 128; the range leaves a few steps either
    // way.
    QVERIFY(darkest >= 120 && darkest <= 135);
}

void TestPainting::emptyMessageNarrowView()
{
    EmptyView view(QStringLiteral("No Albums"));
    const int textWidth = QFontMetrics(bigFont()).horizontalAdvance(QStringLiteral("No Albums"));
    // A third of the text width, so the centred text overflows by about one text width on each
    // side.
    view.resize(textWidth / 3, 100);
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect ink = inkBox(image, qRgb(255, 255, 255));
    // Clipped at both sides: the text runs past both edges.
    QCOMPARE(ink.left(), 0);
    QCOMPARE(ink.right(), image.width() - 1);
}

void TestPainting::elidedTextStaysInside()
{
    QImage image(400, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    // 80 pixels wide, far too narrow for the text, so the text must be cut short.
    const QRect rect(10, 5, 80, 30);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        drawElidedText(&painter, rect, Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("A title far too long for the room it is given"));
    }
    const QRect ink = inkBox(image, qRgb(255, 255, 255));
    QVERIFY(ink.isValid());
    QVERIFY(ink.left() >= rect.left());
    // Only the horizontal bounds are checked.
    QVERIFY(ink.right() <= rect.right());
}

void TestPainting::shadowedText()
{
    QImage image(200, 40, QImage::Format_RGB32);
    // A blue background with a red pen, so the text, shadow and pen colours can be told apart.
    image.fill(QColor(0, 0, 200));
    {
        QPainter painter(&image);
        painter.setPen(Qt::red);
        drawShadowedText(&painter, QRect(5, 5, 190, 30), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Title"));
        // The painter's own pen is kept.
        QCOMPARE(painter.pen().color(), QColor(Qt::red));
    }
    bool white = false;
    bool darker = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pure white pixels show that the text is drawn white whatever the pen.
            white |= c == QColor(Qt::white);
            // Pixels with less blue than the 200 background and almost no red are the darker
            // shadow; pixels in the red pen colour would fail the red test.
            darker |= c.blue() < 190 && c.red() < 10;
        }
    }
    QVERIFY(white);
    QVERIFY(darker);
}

void TestPainting::badgeAsDrawnStraight_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("stroked");
    QTest::addColumn<qreal>("opacity");
    QTest::addColumn<qreal>("scale");
    // Columns: badge position, whether the white pen outlines the badge, painter opacity, and
    // painter scale.
    QTest::newRow("filled") << QPoint(3, 4) << false << 0.5 << 1.0;
    QTest::newRow("pen over brush") << QPoint(7, 2) << true << 0.75 << 1.0;
    QTest::newRow("faint") << QPoint(5, 5) << true << 0.25 << 1.0;
    QTest::newRow("double density") << QPoint(3, 4) << true << 0.75 << 2.0;
    // Half pixels: drawn straight, as nothing copied would land alike.
    QTest::newRow("between pixels") << QPoint(3, 4) << true << 0.75 << 1.5;
}

// A badge looks as the same rounded rectangle drawn straight onto what lies under it, at its
// first paint and when drawn again from its picture.
void TestPainting::badgeAsDrawnStraight()
{
    QFETCH(QPoint, at);
    QFETCH(bool, stroked);
    QFETCH(qreal, opacity);
    QFETCH(qreal, scale);
    // A 31x13 badge; at (3,4) it spans x 3 to 33.
    const QRect rect(at, QSize(31, 13));
    const QPen pen = stroked ? QPen(Qt::white) : QPen(Qt::NoPen);
    const QBrush brush(Qt::darkGreen);
    const auto paint = [&](bool badge) {
        // Twice 48x24 so that the badge still fits at scale 2, where its right edge reaches x 68;
        // the fill is opaque, so opacity only affects the badge.
        QImage image(QSize(48, 24) * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(200, 60, 30));
        QPainter painter(&image);
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        // Both paths get the same pen, brush, radius and painter state.
        if (badge) {
            drawRoundedBadge(&painter, rect, 4, pen, brush);
        } else {
            painter.setPen(pen);
            painter.setBrush(brush);
            painter.drawRoundedRect(rect, 4, 4);
        }
        return image;
    };
    const QImage straight = paint(false);
    // At most one step per channel between the helper's output and the direct drawing.
    QVERIFY(largestDifference(straight, paint(true)) <= 1);
    // A second badge paint on a fresh painter must match just as closely.
    QVERIFY(largestDifference(straight, paint(true)) <= 1);
}

QTEST_MAIN(TestPainting)
#include "tst_painting.moc"
