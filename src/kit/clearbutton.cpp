/*
 * Draws a disc with a cross in the field's base colour, shown only while the connected text is
 * non-empty.
 */
#include "kit/clearbutton.h"

#include <QPainter>

ClearButton::ClearButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setToolTip(tr("Clear"));
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void ClearButton::textChanged(const QString &text)
{
    setVisible(!text.isEmpty());
}

void ClearButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int side = qMin(width(), height());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(isDown() ? palette().color(QPalette::Dark) : palette().color(QPalette::Mid));
    painter.setPen(painter.brush().color());
    // The disc spans three fifths of the shorter side: a 20 x 30 button gets a centred 12-pixel
    // disc.
    const int circle = side * 3 / 5;
    const QRect disc((width() - circle) / 2, (height() - circle) / 2, circle, circle);
    painter.drawEllipse(disc);
    painter.setPen(QPen(palette().color(QPalette::Base), 2));
    // The cross sits a quarter of the disc in from each edge, 3 pixels for a 12-pixel disc.
    const int inset = circle / 4;
    const QRect cross = disc.adjusted(inset, inset, -inset, -inset);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.bottomLeft(), cross.topRight());
}
