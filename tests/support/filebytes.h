#pragma once

#include <QByteArray>
#include <QString>

// A file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

// Writes bytes to path in place of what it held, making its folder first;
// false when any of it fails.
bool writeFile(const QString &path, const QByteArray &bytes);
