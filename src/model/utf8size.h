#pragma once

#include <QString>

// The UTF-8 size of a text, counted without converting it, for the bounds set in
// bytes: a UTF-16 unit is 1 to 3 bytes, each unit of a surrogate pair 2.
inline qint64 utf8Size(const QString &text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : (u < 0x800 || c.isSurrogate()) ? 2 : 3;
    }
    return bytes;
}
