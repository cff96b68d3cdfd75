#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The room the screen of a window offers it (the screen's available geometry: without panels),
// from the screen under the widget's window, else the primary screen.
QRect screenRoom(const QWidget *widget);

// Shrinks and moves a top-level window so that all of it, its frame included, lies on its
// screen: a window saved at another scale or on a larger screen keeps its controls in reach.
void fitToScreen(QWidget *window);

// The same for a dialog that is placed when it is shown (over its parent window): it is fitted
// only once shown. Fitted before, it would count as placed by hand and open where it was fitted.
void fitToScreenWhenShown(QWidget *window);

// The geometry fitToScreen gives a window of this geometry and least size, framed by these
// margins, in this room: no larger than the room less the frame, and moved back from whichever
// edge of the room it crosses.
QRect fittedGeometry(const QRect &room, const QRect &geometry, const QMargins &frame, const QSize &minimum);

// The frame to fit a window by: the margins the window system reports; while a window
// manager has yet to frame the window (managed, none reported), a typical frame's.
QMargins expectedFrame(const QMargins &reported, bool managed);
