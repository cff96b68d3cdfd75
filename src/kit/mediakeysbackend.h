#pragma once

#include "kit/globalshortcutbackend.h"

#include <QString>

// The desktop's media keys through the GNOME settings daemon on the session bus.
class MediaKeysBackend : public GlobalShortcutBackend
{
    Q_OBJECT

public:
    explicit MediaKeysBackend(GlobalShortcuts *owner);

    static bool isAvailable();

protected:
    bool doRegister() override;
    void doUnregister() override;

private slots:
    void keyPressed(const QString &application, const QString &key);
};
