/*
 * Answers whether transitions run, reading the environment once per process.
 */
#include "kit/animations.h"

#include <QtGlobal>

bool transitionsEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("CORVALEN_NO_ANIMATIONS");
    return enabled;
}
