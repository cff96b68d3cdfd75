#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The room the screen of a window offers it (the screen's available geometry: without panels),
// from the screen under the widget's window, else the primary screen.
QRect screenRoom(const QWidget *widget);

// Shrinks and moves a top-level window so that all of it, its frame included, lies on its
// screen: a window saved at another scale or on a larger screen keeps its controls in reach.
void fitToScreen(QWidget *window);
