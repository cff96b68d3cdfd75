#pragma once

#include <QFont>

// Fonts derived from the application font at their first request; they do not
// follow later changes of it.
const QFont &smallFont();
const QFont &smallBoldFont();
const QFont &mediumFont();
const QFont &bigFont();

// The font the main window records once it is set up (the album grid reads it).
void setDefaultFont(const QFont &font);
const QFont &defaultFont();
