#pragma once

#include <QString>

class QBrush;
class QPainter;
class QPen;
class QRect;
class QWidget;

// A half-transparent message in the middle of an empty view; call from its paint event.
void drawEmptyMessage(const QString &text, QWidget *widget);
// White text over a faint dark copy one pixel higher, for text on a selection.
void drawShadowedText(QPainter *painter, const QRect &rect, int flags, const QString &text);
// The text elided at the right to the rectangle's width, in the painter's font and pen.
void drawElidedText(QPainter *painter, const QRect &rect, int flags, const QString &text);
// An antialiased rounded rectangle in the pen and a solid brush, at the painter's opacity.
// Where it falls on whole device pixels it is copied from a picture made once per look:
// list rows draw the same few badges by the thousand, and the curves cost many times a copy.
void drawRoundedBadge(QPainter *painter, const QRect &rect, qreal radius, const QPen &pen,
                      const QBrush &brush);
