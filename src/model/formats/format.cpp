/*
 * Every path gets the same GenericFormat, built on the first call and never freed.
 */
#include "model/formats/format.h"

#include "model/formats/genericformat.h"

Format::~Format() = default;

Format *formatForFile(const QString &path)
{
    Q_UNUSED(path)
    static GenericFormat format;
    return &format;
}
