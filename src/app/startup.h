#pragma once

#include <functional>

class QWidget;

// The program's entry routine; `shown`, when given, gets the main window once it is shown.
int runCorvalen(int argc, char **argv, const std::function<void(QWidget *)> &shown = {});
