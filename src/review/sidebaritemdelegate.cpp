/*
 * Draws each sidebar row according to its kind, which is read from the SidebarRole::kItemId role,
 * where a header holds the Header mark. paint hands a row to paintHeader or paintItem, and
 * sizeHint makes header rows taller. An item row lets the style paint only its selection and hover
 * background. It then draws its own focus frame, its text and, when the kCount role holds a value,
 * a rounded count badge near the right edge. Both painters keep their changes between save and
 * restore, so the view's painter comes back unchanged.
 */
#include "review/sidebaritemdelegate.h"

#include "kit/fonts.h"
#include "review/sidebar.h"

#include <QApplication>
#include <QPainter>

namespace {

bool isHeader(const QModelIndex &index)
{
    // The mark is 1. A row with no kItemId data gives 0 from toInt and is painted as an item.
    return index.data(SidebarRole::kItemId).toInt() == static_cast<int>(SidebarItemId::Header);
}

} // namespace

QSize SidebarItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // A width of 0 leaves the width to the view. Header rows are 30 pixels high and items 25.
    return isHeader(index) ? QSize(0, 30) : QSize(0, 25);
}

void SidebarItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    if (isHeader(index)) {
        paintHeader(painter, option, index);
    } else {
        paintItem(painter, option, index);
    }
}

void SidebarItemDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    painter->save();
    painter->translate(option.rect.topLeft());
    // After the translate, drawing is in the row's own coordinates. r is the row shrunk by one
    // pixel at the right and bottom edges.
    const QRect r(0, 0, option.rect.width() - 1, option.rect.height() - 1);

    QFont font = option.font;
    font.setWeight(QFont::Bold);
    // pointSizeF is -1 for a font set in pixels, so this test picks the unit to scale by 0.9. For
    // example, 13 points gives 11, because the int cast truncates 11.7.
    if (option.font.pointSizeF() > 0) {
        font.setPointSize(static_cast<int>(option.font.pointSizeF() * 0.9));
    } else {
        // A style sheet may have given the font in pixels.
        font.setPixelSize(static_cast<int>(option.font.pixelSize() * 0.9));
    }
    painter->setFont(font);

    const QString text = index.data(Qt::DisplayRole).toString();
    // The text's box is placed at the row's bottom left, then moved 10 pixels right and 5 pixels
    // up.
    const QRect textRect = painter->boundingRect(r, Qt::AlignLeft | Qt::AlignBottom, text).translated(10, -5);
    // Black at half opacity, so the caption takes a grey over whatever background lies beneath.
    painter->setPen(QColor(0, 0, 0, 127));
    painter->drawText(textRect, 0, text);
    painter->restore();
}

void SidebarItemDelegate::paintItem(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    painter->save();
    // The option as given carries no text: the style paints only the selection and hover background.
    const QWidget *widget = option.widget;
    // The application style is used when the option names no widget.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, painter, widget);

    painter->translate(option.rect.topLeft());
    const QRect r(0, 0, option.rect.width() - 1, option.rect.height() - 1);
    if (option.state & QStyle::State_HasFocus) {
        // The style's own focus frame is a shade of the selection, which hides it: the keys' item
        // is framed as the track rows are.
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        const QPen textPen = painter->pen();
        // The colour is the highlighted-text colour on a selected row and the highlight colour
        // otherwise. Either way it stands out against that row's background.
        painter->setPen(
            QPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Highlight), 1,
                 Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // The dotted frame sits one pixel inside r.
        painter->drawRect(r.adjusted(1, 1, -1, -1));
        // The previous pen is put back so that the text below does not take the dotted frame pen.
        painter->setPen(textPen);
    }

    const QString text = index.data(Qt::DisplayRole).toString();
    // The text is left-aligned and vertically centred, with a 20-pixel indent.
    const QRect textRect = painter->boundingRect(r, Qt::AlignLeft | Qt::AlignVCenter, text).translated(20, 0);
    // Only selected rows change the pen. Other rows draw with whatever pen the painter was given.
    if (option.state & QStyle::State_Selected) {
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->setPen(option.palette.color(group, QPalette::HighlightedText));
    }
    painter->drawText(textRect, 0, text);

    const QVariant countValue = index.data(SidebarRole::kCount);
    // A row without kCount data gets no badge. A stored count of 0 still shows as "0", because
    // only a missing value gives an empty string.
    const QString count = countValue.isValid() ? QString::number(countValue.toInt()) : QString();
    if (!count.isEmpty()) {
        const QRect cr = painter->boundingRect(r, Qt::AlignCenter, count);
        // tw and th are right minus left and bottom minus top, which is one less than the text
        // box's width and height.
        const int tw = cr.right() - cr.left();
        const int th = cr.bottom() - cr.top();
        // top centres the badge vertically in r. left puts the badge's left edge tw plus 20 pixels
        // short of r's right end.
        const int top = (r.bottom() - r.top() - th) / 2;
        const int height = th + 1;
        const int left = (r.right() - r.left()) - tw - 20;
        int width = tw + 11;
        // A one-digit count, or a text much taller than it is wide, gets a circle: width equals
        // height. For "128" with tw 20 and th 15, the badge is 31 by 16; for "7" with th 15, it is
        // 16 by 16.
        if (th > tw + 10 || count.size() == 1) {
            width = height;
        }
        const QRect badge(left, top, width, height);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 128));
        painter->setRenderHint(QPainter::Antialiasing);
        // A radius of half the height makes both ends fully round.
        painter->drawRoundedRect(badge, height / 2.0, height / 2.0, Qt::AbsoluteSize);
        painter->setFont(smallFont());
        painter->setPen(Qt::white);
        // The count text is lifted one pixel only when the device pixel ratio is exactly 1.
        if (qApp->devicePixelRatio() == 1.0) {
            painter->translate(0, -1);
        }
        painter->drawText(badge, Qt::AlignCenter, count);
    }
    // This restore undoes the translate, pens, brush, font and antialiasing set above.
    painter->restore();
}
