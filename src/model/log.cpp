/*
 * Defines the five shared level names and builds log entries that point at one of them, so levels
 * can be compared by address. Each entry also records its creation time in whole seconds and the
 * object it concerns.
 */
#include "model/log.h"

#include <QDateTime>

namespace LogLevel {

const QString &debug()
{
    static const QString name = QStringLiteral("Debug");
    return name;
}

const QString &info()
{
    static const QString name = QStringLiteral("Info");
    return name;
}

const QString &warning()
{
    static const QString name = QStringLiteral("Warning");
    return name;
}

const QString &error()
{
    static const QString name = QStringLiteral("Error");
    return name;
}

const QString &fatal()
{
    static const QString name = QStringLiteral("Fatal");
    return name;
}

} // namespace LogLevel

namespace {

// Entries refer to the process-wide names; an unknown level falls back to Info.
const QString *canonicalLevel(const QString &level)
{
    const QString *names[] = {&LogLevel::debug(), &LogLevel::info(), &LogLevel::warning(), &LogLevel::error(),
                              &LogLevel::fatal()};
    for (const QString *name : names) {
        // Matches by address first, as when a caller passes one of the LogLevel names, then by
        // text, so "Warning" passed as a separate string still maps to the shared name.
        if (name == &level) {
            return name;
        }
    }
    for (const QString *name : names) {
        if (*name == level) {
            return name;
        }
    }
    return &LogLevel::info();
}

} // namespace

Log::Log(const QString &message, const QString &level, QObject *object)
    : m_time(static_cast<uint>(QDateTime::currentSecsSinceEpoch())), m_object(object), m_message(message),
      m_level(canonicalLevel(level))
{
}
