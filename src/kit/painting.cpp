/*
 * Painting helpers for views and list rows. Three of them draw text straight through the painter.
 * drawRoundedBadge either draws its rectangle outright, or, when the rectangle lies on whole
 * device pixels with a plain pen, a solid brush, antialiasing and source-over, renders it once
 * into a pixmap keyed by BadgeLook and copies that pixmap afterwards. The pixmaps live in one
 * function-static hash, which is emptied whole once it holds kMaxBadgeLooks entries.
 */
#include "kit/painting.h"

#include "kit/fonts.h"

#include <QColor>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <QtMath>

#include <tuple>

void drawEmptyMessage(const QString &text, QWidget *widget)
{
    QPainter painter(widget);
    painter.setFont(bigFont());
    // Measured in the same font the painter uses, so the rectangle fits the line: a 200×40 text in
    // a 600×400 widget starts at (200, 180).
    const QSize size = QFontMetrics(bigFont()).size(Qt::TextSingleLine, text);
    const QRect rect(QPoint((widget->width() - size.width()) / 2, (widget->height() - size.height()) / 2),
                     size);
    painter.setOpacity(0.5);
    painter.drawText(rect, Qt::AlignCenter, text);
}

void drawShadowedText(QPainter *painter, const QRect &rect, int flags, const QString &text)
{
    painter->save();
    painter->setPen(QColor(0, 0, 0, 96));
    // The dark copy is drawn first so the white text lies over it, one pixel lower.
    painter->drawText(rect.translated(0, -1), flags, text);
    painter->setPen(Qt::white);
    painter->drawText(rect, flags, text);
    painter->restore();
}

void drawElidedText(QPainter *painter, const QRect &rect, int flags, const QString &text)
{
    // Elided in the painter's current font, so the font must be set before the call.
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width(), flags);
    painter->drawText(rect, flags, elided);
}

namespace {

// What makes two badges look alike, pixel for pixel.
struct BadgeLook
{
    QSize size;
    qreal radius;
    QRgb pen;
    qreal penWidth;
    QRgb brush;
    qreal opacity;
    // The whole device pixel ratio, so the same rectangle at 2x gets its own picture.
    int ratio;

    bool operator==(const BadgeLook &o) const
    {
        return std::tie(size, radius, pen, penWidth, brush, opacity, ratio) ==
               std::tie(o.size, o.radius, o.pen, o.penWidth, o.brush, o.opacity, o.ratio);
    }
};

// Hashes the same fields that operator== compares, so equal looks always share a bucket.
uint qHash(const BadgeLook &look, uint seed = 0)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, look.size.width());
    seed = combine(seed, look.size.height());
    seed = combine(seed, look.radius);
    seed = combine(seed, look.pen);
    seed = combine(seed, look.penWidth);
    seed = combine(seed, look.brush);
    seed = combine(seed, look.opacity);
    return combine(seed, look.ratio);
}

// Past this count the whole cache is dropped at once rather than entries being evicted one by one.
constexpr int kMaxBadgeLooks = 256;
// Larger rectangles are drawn directly, which keeps each cached picture small.
constexpr int kMaxBadgeSide = 256;

} // namespace

void drawRoundedBadge(QPainter *painter, const QRect &rect, qreal radius, const QPen &pen,
                      const QBrush &brush)
{
    const bool stroked = pen.style() != Qt::NoPen;
    // A pen as wide as one device pixel at most, solid, in a solid colour, stays within one
    // pixel around the rectangle.
    const bool plainPen =
        !stroked || (pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
                     pen.widthF() <= 1 && !pen.isCosmetic());
    const QTransform device = painter->deviceTransform();
    const qreal ratio = device.m11();
    const QPointF origin = device.map(QPointF(rect.topLeft()));
    // Only a pure scale with equal whole factors of at least 1 and an origin on a whole device
    // pixel lets a copy match direct drawing. A ratio of 2 with the origin at (10, 7) qualifies,
    // and a ratio of 1.5 does not.
    const bool aligned = device.type() <= QTransform::TxScale && ratio == device.m22() && ratio >= 1 &&
                         ratio == qRound(ratio) && origin.x() == qRound(origin.x()) &&
                         origin.y() == qRound(origin.y());
    if (!aligned || !plainPen || brush.style() != Qt::SolidPattern || rect.width() > kMaxBadgeSide ||
        rect.height() > kMaxBadgeSide || !painter->testRenderHint(QPainter::Antialiasing) ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
        painter->save();
        painter->setPen(pen);
        painter->setBrush(brush);
        painter->drawRoundedRect(rect, radius, radius);
        painter->restore();
        return;
    }
    // One extra pixel on each side holds the stroke, which straddles the rectangle's edge.
    const int margin = stroked ? 1 : 0;
    const BadgeLook look{rect.size(),
                         radius,
                         stroked ? pen.color().rgba() : 0u,
                         stroked ? pen.widthF() : 0,
                         brush.color().rgba(),
                         painter->opacity(),
                         qRound(ratio)};
    // Kept until exit, past the application object that pixmaps need.
    static auto *const s_pictures = new QHash<BadgeLook, QPixmap>;
    QHash<BadgeLook, QPixmap> &pictures = *s_pictures;
    auto found = pictures.find(look);
    if (found == pictures.end()) {
        if (pictures.size() >= kMaxBadgeLooks) {
            pictures.clear();
        }
        // A stroked 20×12 badge at ratio 2 gives a 44×28 pixmap with device ratio 2, which draws
        // as 22×14 logical pixels.
        QPixmap picture((rect.size() + QSize(2 * margin, 2 * margin)) * look.ratio);
        picture.setDevicePixelRatio(look.ratio);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        // The opacity goes into the picture, which is then copied whole: the pen over the brush
        // blends as it would straight onto the row.
        p.setOpacity(look.opacity);
        p.setPen(pen);
        p.setBrush(brush);
        p.drawRoundedRect(QRect(QPoint(margin, margin), rect.size()), radius, radius);
        p.end();
        found = pictures.insert(look, picture);
    }
    painter->save();
    // The opacity is already baked into the picture, and applying it again would fade the badge
    // twice.
    painter->setOpacity(1);
    painter->drawPixmap(rect.topLeft() - QPoint(margin, margin), *found);
    painter->restore();
}
