#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The answers these tests serve or read: written ones beside this file, and
// the services' real ones kept under tests/fixtures/real-answers.
inline QByteArray serviceFixture(const QString &name)
{
    QFile file(QStringLiteral(CORVALEN_SERVICE_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray realAnswer(const QString &name)
{
    QFile file(QStringLiteral(CORVALEN_REAL_ANSWERS "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
