#include "model/formats/taglibstring.h"

QString fromTagLibString(const TagLib::String &string)
{
    if (string.isEmpty()) {
        return QString();
    }
    // TagLib keeps UTF-16 in a wstring, whose wchar_t is 32 bits here: one
    // unit per UTF-16 code unit, so surrogate pairs come back as pairs.
    const wchar_t *units = string.toCWString();
    const int size = int(string.size());
    QString result(size, Qt::Uninitialized);
    QChar *out = result.data();
    for (int i = 0; i < size; ++i) {
        out[i] = QChar(ushort(units[i]));
    }
    return result;
}

TagLib::String toTagLibString(const QString &string)
{
    if (string.isEmpty()) {
        return TagLib::String();
    }
    return TagLib::String(string.toUtf8().constData(), TagLib::String::UTF8);
}
