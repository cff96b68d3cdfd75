#pragma once

#include <QObject>

class QApplication;
class QWidget;

// Operations that depend on the platform or the whole application; never instantiated.
class Extra : public QObject
{
    Q_OBJECT

public:
    Extra() = delete;

    // The style sheets and the application font; once, before any window exists.
    static void setupApplicationStyle(QApplication *application);
    // Lays a fading picture of the source's current look over the target.
    static void fadeOutWidgetOver(QWidget *source, QWidget *target);
};
