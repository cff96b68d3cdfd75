#pragma once

// Whether a fix changes a record, for the writers that keep what no change touched.

#include "model/fix.h"
#include "model/tagchange.h"

#include <QLatin1String>

inline bool recordChanged(const Fix *fix, const char *name)
{
    const TagChange *change = fix->tagChange(QLatin1String(name));
    return change && change->isChanged();
}
