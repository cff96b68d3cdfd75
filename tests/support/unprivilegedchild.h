#pragma once

#include <QString>

// Root reads and writes through any permission bits, so tests of those run
// one test function again in a child process as the unprivileged user
// "nobody". The child gets a home of its own and one extra environment
// variable that tells it what to work on.
enum class UnprivilegedRun
{
    Passed,
    Failed,
    Unavailable
};

// Unavailable when the machine has no setpriv to drop privileges or nobody
// cannot reach a temporary folder (*output says which); Failed when the child
// did not run or its function did not pass (see *output).
UnprivilegedRun runTestFunctionAsNobody(const QString &function, const QString &variable,
                                        const QString &value, QString *output);
