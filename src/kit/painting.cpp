#include "kit/painting.h"

#include "kit/fonts.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QWidget>

void drawEmptyMessage(const QString &text, QWidget *widget)
{
    QPainter painter(widget);
    painter.setFont(bigFont());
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
    painter->drawText(rect.translated(0, -1), flags, text);
    painter->setPen(Qt::white);
    painter->drawText(rect, flags, text);
    painter->restore();
}

void drawElidedText(QPainter *painter, const QRect &rect, int flags, const QString &text)
{
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width(), flags);
    painter->drawText(rect, flags, elided);
}
