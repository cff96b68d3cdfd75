/*
 * Draws a magnifying glass sized from the button's height and, when a menu is set, a small arrow
 * at its right. A left press with a menu pops that menu up under the parent field instead of
 * clicking the button; other presses go to the base class. The button takes no focus and keeps the
 * arrow cursor, so clicking it does not take the focus from the field's edit.
 */
#include "kit/searchbutton.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SearchButton::SearchButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("SearchButton"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SearchButton::setMenu(QMenu *menu)
{
    m_menu = menu;
    update();
}

void SearchButton::mousePressEvent(QMouseEvent *event)
{
    if (m_menu && event->button() == Qt::LeftButton) {
        QWidget *field = parentWidget() ? parentWidget() : this;
        // The menu opens at the parent's bottom-left corner, so it drops below the whole field
        // rather than below the glass alone; with no parent the button itself is the anchor.
        m_menu->popup(field->mapToGlobal(QPoint(0, field->height())));
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void SearchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int h = height();
    // Example: a 20-pixel-high button gets a 2-pixel pen; anything under 20 pixels gets 1.
    const int penWidth = qMax(1, h / 10);
    painter.setPen(QPen(palette().color(QPalette::Mid), penWidth, Qt::SolidLine, Qt::RoundCap));
    // The glass takes the left square of the button; the handle points down to the right.
    const qreal radius = h / 5.0;
    // Example for h = 30: radius 6 and centre (13, 13). The handle starts where the 45-degree ray
    // leaves the circle (0.7071 is cos 45°, about 4.24 out) and runs to 1.9 radii, about (24.4,
    // 24.4).
    const QPointF centre(h / 2.0 - radius / 3.0, h / 2.0 - radius / 3.0);
    painter.drawEllipse(centre, radius, radius);
    const qreal reach = radius * 0.7071;
    painter.drawLine(QPointF(centre.x() + reach, centre.y() + reach),
                     QPointF(centre.x() + radius * 1.9, centre.y() + radius * 1.9));
    if (m_menu) {
        QPainterPath arrow;
        // The arrow sits a quarter of the height in from the right edge, just below the middle. It
        // is a fixed 6 by 4 pixel triangle whatever the height.
        const qreal x = width() - h / 4.0;
        const qreal y = h / 2.0 + radius / 2.0;
        arrow.moveTo(x - 3, y - 2);
        arrow.lineTo(x + 3, y - 2);
        arrow.lineTo(x, y + 2);
        arrow.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.fillPath(arrow, Qt::darkGray);
    }
}
