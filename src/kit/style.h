#pragma once

class QApplication;

// The program's style sheets and its font, for the whole application.
void setupApplicationStyle(QApplication *application);
