#pragma once

#include <QString>

class QPainter;
class QRect;
class QWidget;

// A half-transparent message in the middle of an empty view; call from its paint event.
void drawEmptyMessage(const QString &text, QWidget *widget);
// White text over a faint dark copy one pixel higher, for text on a selection.
void drawShadowedText(QPainter *painter, const QRect &rect, int flags, const QString &text);
// The text elided at the right to the rectangle's width, in the painter's font and pen.
void drawElidedText(QPainter *painter, const QRect &rect, int flags, const QString &text);
