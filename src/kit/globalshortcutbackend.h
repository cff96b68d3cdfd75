#pragma once

#include <QObject>

class GlobalShortcuts;

// A way of hearing the registry's keys while another program has the focus.
class GlobalShortcutBackend : public QObject
{
    Q_OBJECT

public:
    explicit GlobalShortcutBackend(GlobalShortcuts *owner);

    GlobalShortcuts *owner() const { return m_owner; }
    bool isActive() const { return m_active; }

    bool registerShortcuts();
    void unregisterShortcuts();

protected:
    virtual bool doRegister() = 0;
    virtual void doUnregister() = 0;

private:
    GlobalShortcuts *m_owner;
    bool m_active = false;
};
