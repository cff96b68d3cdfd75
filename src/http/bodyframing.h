#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Where an answer's body ends, read strictly from its head: a reader that guesses where others
// would not takes a body cut short, or part of the next answer, for a whole one.
struct BodyFraming
{
    bool chunked = false;
    // From "Content-Length"; -1 when none is given (chunked, or the body ends with the connection).
    qint64 length = -1;
    // Why the head cannot be trusted; empty when it can.
    QString error;

    // Repeated headers count as one whose values are joined with ", ", as Qt joins them. Chunked is
    // the only transfer coding decoded; a length is decimal digits, repeated only with one value.
    static BodyFraming read(const QList<QPair<QByteArray, QByteArray>> &headers);
};
