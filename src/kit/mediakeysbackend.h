#pragma once

#include "kit/globalshortcutbackend.h"

#include <QString>

// The desktop's media keys through the GNOME settings daemon on the session bus.
class MediaKeysBackend : public GlobalShortcutBackend
{
    Q_OBJECT

public:
    // The only way to make one: see the .cpp for why.
    static MediaKeysBackend *create(GlobalShortcuts *owner);

    static bool isAvailable();

protected:
    explicit MediaKeysBackend(GlobalShortcuts *owner);

    bool doRegister() override;
    void doUnregister() override;

private slots:
    void keyPressed(const QString &application, const QString &key);
};
