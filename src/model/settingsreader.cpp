/*
 * Sends each thread's reads to the settings object of the innermost ThreadScope living on that
 * thread, found through a thread-local pointer, or to a new QSettings when no scope lives there.
 */
#include "model/settingsreader.h"

#include <QSettings>

namespace {

thread_local QSettings *t_shared = nullptr;

} // namespace

namespace SettingsReader {

QVariant value(const QString &key, const QVariant &fallback)
{
    if (t_shared) {
        return t_shared->value(key, fallback);
    }
    return QSettings().value(key, fallback);
}

QString fileName()
{
    if (t_shared) {
        return t_shared->fileName();
    }
    return QSettings().fileName();
}

ThreadScope::ThreadScope() : m_settings(new QSettings), m_previous(t_shared)
{
    t_shared = m_settings.get();
}

ThreadScope::~ThreadScope()
{
    Q_ASSERT(t_shared == m_settings.get());
    // Restoring the saved pointer unwinds nested scopes in order.
    t_shared = m_previous;
}

} // namespace SettingsReader
