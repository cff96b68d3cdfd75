/*
 * Paints an album tile in a 170 by 200 cell: a 150-pixel cover centred near the top, the title in
 * the strip below, a tick box in the top-left corner and an identified/total badge on the cover's
 * top-right corner. The scaled cover is cached on the album under the "gridPixmap" property, which
 * the view's cover loader also fills. It is built here only when the loader has not yet done so. A
 * missing cover shows a grey square with a half-transparent placeholder.
 */
#include "review/albumitemdelegate.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/painting.h"
#include "model/album.h"
#include "model/trackstatusinfo.h"
#include "pipeline/itempointers.h"
#include "review/coverpixmap.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>

namespace {

constexpr int kCover = 150;

// Built once for the process, kept until exit.
const QPixmap &placeholder()
{
    // Built at the application's pixel ratio on a transparent ground, with the album image centred
    // at half opacity; a missing resource leaves it blank.
    static const QPixmap *pixmap = [] {
        const qreal ratio = qApp->devicePixelRatio();
        auto *p = new QPixmap(QSize(kCover, kCover) * ratio);
        p->setDevicePixelRatio(ratio);
        p->fill(Qt::transparent);
        const QPixmap picture = hiDpiPixmap(QStringLiteral(":/images/item/album.png"));
        if (!picture.isNull()) {
            QPainter painter(p);
            painter.setOpacity(0.5);
            const QSize size = picture.size() / picture.devicePixelRatio();
            painter.drawPixmap(QRect(QPoint((kCover - size.width()) / 2, (kCover - size.height()) / 2), size),
                               picture);
        }
        return p;
    }();
    return *pixmap;
}

} // namespace

AlbumItemDelegate::AlbumItemDelegate(QObject *parent) : QStyledItemDelegate(parent)
{}

QSize AlbumItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(170, 200);
}

bool AlbumItemDelegate::showsTickBox(const Album *album)
{
    // Also beside Duplicate or Already Fixed tracks: an album unticked by a rule
    // must be ticked again with one click.
    return album->hasFixSwitch();
}

void AlbumItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
    if (!album) {
        return;
    }
    const int W = option.rect.width();
    const int H = option.rect.height();
    painter->save();
    painter->setFont(defaultFont());
    // From here on, coordinates are relative to the tile's top-left corner.
    painter->translate(option.rect.topLeft());

    QVariant cached = album->property("gridPixmap");
    if (!cached.isValid()) {
        // At the screen's density, so that a high-density screen gets a sharp cover.
        cached = QVariant::fromValue(
            scaledCoverPixmap(album, QSize(kCover, kCover), painter->device()->devicePixelRatioF()));
        album->setProperty("gridPixmap", cached);
    }
    QPixmap cover = cached.value<QPixmap>();
    // With the usual width of 170, the cover runs from x = 10 to 160.
    const int x = (W - kCover) / 2;
    if (cover.isNull()) {
        painter->fillRect(QRect(x, 8, kCover, kCover), QColor(232, 232, 232, 255));
        cover = placeholder();
    }
    painter->drawPixmap(x, 8, cover);

    painter->save();
    // The title strip starts 8 pixels below the cover's bottom edge at 158; in a 200-high tile it
    // is 34 pixels tall.
    const QRect area(0, 166, W, H - 166);
    const QString title = album->title();
    const int wrap = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    QRect bounds = painter->boundingRect(area, wrap, title);
    // The small font is tried when the title overflows in either direction; only the height
    // decides the clipping below.
    if (bounds.height() > area.height() || bounds.width() > area.width()) {
        painter->setFont(smallFont());
        bounds = painter->boundingRect(area, wrap, title);
    }
    if (bounds.height() > area.height()) {
        // Whole lines only: a line cut through the middle reads as noise.
        const int lineSpacing = painter->fontMetrics().lineSpacing();
        QRect clip = area;
        // With a line spacing of 15, the 34-pixel strip is clipped to 30, which is two whole
        // lines. qMax keeps one line when the spacing is larger than the strip.
        clip.setHeight(qMax(1, area.height() / lineSpacing) * lineSpacing);
        painter->setClipRect(clip);
        painter->drawText(area, wrap, title);
    } else {
        painter->drawText(bounds, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, title);
    }
    painter->restore();

    if (m_tickBoxesShown && showsTickBox(album)) {
        QStyleOptionButton box;
        // Both corners are inclusive, so the box is 20 by 20.
        box.rect = QRect(QPoint(0, 0), QPoint(19, 19));
        box.state = QStyle::State_Enabled | QStyle::State_Active |
                    (album->isFixEnabled() ? QStyle::State_On : QStyle::State_Off);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_CheckBox, &box, painter, widget);
    }

    const int trackCount = album->trackCount();
    if (trackCount != 0) {
        QColor brush = Qt::red;
        // The badge is red unless the album is Complete (dark green) or Excess (dark yellow).
        switch (album->completenessState()) {
        case AlbumCompleteness::Complete:
            brush = Qt::darkGreen;
            break;
        case AlbumCompleteness::Excess:
            brush = Qt::darkYellow;
            break;
        case AlbumCompleteness::Incomplete:
            break;
        }
        const QString text = QStringLiteral("%1/%2").arg(album->identifiedTrackCount()).arg(trackCount);
        painter->save();
        // (W - 1 + 151) / 2 equals (W + 150) / 2, the cover's right edge: 160 for a width of 170.
        // The badge is centred on that edge.
        painter->translate((W - 1 + 151) / 2, 0);
        painter->setClipping(false);
        painter->setFont(smallFont());
        painter->setPen(Qt::white);
        const QSize size = painter->fontMetrics().size(Qt::TextSingleLine, text);
        const int tw = size.width();
        const int th = size.height();
        // The rectangle is centred on x = 0 with 5 pixels of margin on either side: text 21 wide
        // gives -15 to 15.
        const QRect rect(QPoint(-(tw / 2) - 5, -3), QPoint(tw - tw / 2 + 4, th + 2));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(0.75);
        drawRoundedBadge(painter, rect, 5, painter->pen(), brush);
        painter->setOpacity(1);
        painter->drawText(rect, Qt::AlignCenter, text);
        painter->restore();
    }
    if (option.state & QStyle::State_HasFocus) {
        // The keyboard's tile: a frame around its title, clear of the cover and its badge.
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // The frame covers the title strip from 163, just below the cover, and is inset from the
        // tile's sides.
        painter->drawRect(QRect(2, 163, W - 5, H - 166));
    }
    painter->restore();
}
