#pragma once

#include "writeblock.h"

// A file that cannot be opened for writing, as a file the user may not write.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &path) : m_block(path, 0444, 0644) {}

    bool isReadOnly() const { return m_block.isBlocked(); }

private:
    WriteBlock m_block;
};
