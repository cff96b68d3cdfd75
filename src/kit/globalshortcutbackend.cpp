/*
 * Records whether the subclass's doRegister succeeded; subclasses supply the actual registration.
 */
#include "kit/globalshortcutbackend.h"

#include "kit/globalshortcuts.h"

GlobalShortcutBackend::GlobalShortcutBackend(GlobalShortcuts *owner) : QObject(owner), m_owner(owner)
{}

bool GlobalShortcutBackend::registerShortcuts()
{
    m_active = doRegister();
    return m_active;
}

void GlobalShortcutBackend::unregisterShortcuts()
{
    doUnregister();
    // Inactive afterwards regardless of doUnregister.
    m_active = false;
}
