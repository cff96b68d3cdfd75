#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs one test function of this test program again in a child process under
// strace, which logs the given system calls ("fsync,renameat") with the paths
// of their descriptors ("fsync(3</tmp/x/entry.k2>) = 0"). The child gets one
// extra environment variable that tells it what to work on. Shows the order
// in which a write reaches the disk, which no test can see from outside short
// of cutting the power.
struct SyscallTrace
{
    bool available = false; // strace is installed
    bool passed = false;    // the child's function passed
    QStringList calls;      // one line per call, the process id left out
    QString output;         // the child's own output, for failure messages

    // The index of the first call at or after from whose line matches pattern; -1 when none does.
    int find(const QString &pattern, int from = 0) const;
};

SyscallTrace traceTestFunction(const QString &function, const QString &variable, const QString &value,
                               const QString &calls);

// This process's environment for a child run under strace: with leak detection
// off, since LeakSanitizer does not work under ptrace and would abort the child
// at its exit.
QProcessEnvironment tracedChildEnvironment();
