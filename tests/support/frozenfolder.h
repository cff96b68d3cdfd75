#pragma once

#include "writeblock.h"

// A folder whose entries cannot change (no file made or removed in it) while
// its files stay writable, as a folder the user may not write.
class FrozenFolder
{
public:
    explicit FrozenFolder(const QString &folder) : m_block(folder, 0555, 0755) {}

    bool isFrozen() const { return m_block.isBlocked(); }

private:
    WriteBlock m_block;
};
