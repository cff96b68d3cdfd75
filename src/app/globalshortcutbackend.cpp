/*
 * Wraps doRegister() and doUnregister(), keeping m_active true only after a registration has
 * succeeded.
 */
#include "app/globalshortcutbackend.h"

#include "app/globalshortcuts.h"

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
    m_active = false;
}
