#pragma once

// Tab through a panel that lives inside another widget: its own stops first, then on past its host.

#include <QList>

class QWidget;

// Whether Tab stops at the widget as things are: it takes Tab focus, shows in its window and is enabled.
bool takesTab(const QWidget *widget);

// The container's descendants that Tab stops at, in the order of the window's focus chain.
QList<QWidget *> tabStopsWithin(const QWidget *container);

// Puts the container right after before (when there is one) in the window's focus chain, and its
// descendants that take the focus right after the container, in their present order. A widget
// whose focus goes to a child of its own moves with that child.
void chainAfter(QWidget *before, QWidget *container);

// Gives the focus to the container's next (or previous) stop after the focused widget, or to its
// first (last) one when the focus is elsewhere; false, with the focus left alone, past the end.
bool focusNextPrevWithin(QWidget *container, bool next);

// Gives the focus to the first widget after the area in the window's focus chain that Tab stops
// at and that is not inside the area; false when there is none.
bool focusFirstAfter(QWidget *area);

// Gives the focus to the last widget before the area in the window's focus chain that Tab stops
// at and that is not inside the area, as Shift+Tab from the area itself would; false when there
// is none.
bool focusLastBefore(QWidget *area);
