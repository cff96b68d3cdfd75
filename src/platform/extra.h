#pragma once

#include <QObject>
#include <QString>

// The few operations that differ between desktop platforms; never instantiated.
// Qt alone, without widgets, so that the core can use it. The names it gives
// files and the desktop come from the application's name.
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
};
