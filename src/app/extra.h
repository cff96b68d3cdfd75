#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QWidget;

// The few operations that differ between desktop platforms; never instantiated.
// The platform half builds without widgets so that the core can use it; the style
// set-up and the fade belong to the widget kit.
class Extra : public QObject
{
    Q_OBJECT

public:
    Extra() = delete;

    // Holds off system sleep until allowSystemSleep(), from whichever thread.
    static bool keepSystemAwake(const QString &reason);
    static bool allowSystemSleep();
    static QString executableFileName();
    // Empty when no https download area is configured: no update is offered then.
    static QString installerDownloadUrl();
    static void setupWindow();
    static void notify(const QString &message, const QString &title = QString(),
                       const QString &icon = QString());

    // Widget kit.
    static void setupApplicationStyle(QApplication *application);
    static void fadeOutWidgetOver(QWidget *source, QWidget *target);
};
