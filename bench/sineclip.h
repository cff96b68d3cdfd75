#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Writes a one-second 440 Hz mono clip with sox (the format follows the
// path's ending); false when sox fails.
inline bool makeSineClip(const QString &path)
{
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                              QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"),
                              QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("440")}) == 0;
}
