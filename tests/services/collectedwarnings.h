#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The warnings a test logs, kept for its checks and passed on to the handler
// before. A test installs collectWarnings once (keeping the old handler in
// s_previous) and clears s_warnings before each test function.
inline QStringList s_warnings;
inline QtMessageHandler s_previous = nullptr;

inline void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        s_warnings << message;
    }
    s_previous(type, context, message);
}
