#pragma once

#include <functional>

class QWidget;

// Installs the English singular and plural forms of the counted texts ("1 track",
// "2 tracks"); catalogues installed after it take precedence. Once per process.
void installPluralForms();

// The program's entry routine; `shown`, when given, gets the main window once it is shown.
int runCorvalen(int argc, char **argv, const std::function<void(QWidget *)> &shown = {});
