#pragma once

#include "model/formats/format.h"

// The one Format: TagLib's generic interface plus the readers and writers of
// the tag families it does not fully cover.
class GenericFormat : public Format
{
public:
    Tags *read(const QString &path) const override;
    WriteResult write(const QString &path, Fix *fix, QString *problem = nullptr) const override;
};
