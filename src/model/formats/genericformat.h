#pragma once

#include "model/formats/format.h"

// The one Format: TagLib's generic interface plus the readers and writers of
// the tag families it does not fully cover.
class GenericFormat : public Format
{
public:
    Tags *read(const QString &path) const override;
    bool write(const QString &path, Fix *fix) const override;

    // Files up to this size are written through a copy in memory, larger ones
    // through a copy on disk beside them; 512 MiB unless set (tests set less).
    static void setLargestInMemory(qint64 bytes);
};
