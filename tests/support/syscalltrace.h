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

    // Calls that a fault was injected into.
    int injectedCount() const { return calls.filter(QStringLiteral("(INJECTED)")).size(); }
    // The index of the first call at or after from whose line matches pattern; -1 when none does.
    int find(const QString &pattern, int from = 0) const;
};

// extra: more of strace's options, such as "-P", a path, "-e", "inject=...".
SyscallTrace traceTestFunction(const QString &function, const QString &variable, const QString &value,
                               const QString &calls, const QStringList &extra = QStringList());

// The same, with only the given calls on path traced, and the fault in strace's
// words ("error=EIO", "error=EIO:when=3+", "signal=KILL:when=2") injected into them:
// how the child meets a failing disk or a kill at a chosen call.
SyscallTrace traceTestFunctionWithFault(const QString &function, const QString &variable,
                                        const QString &value, const QString &path, const QString &calls,
                                        const QString &fault);

// In a traced child: appends the given bytes to the file at path each time
// strace injects SIGPIPE ("-e inject=pwrite64:signal=PIPE:when=1"), as another
// program would at that very moment. The signal arrives as the call returns:
// the thread checker runs the handler of SIGPIPE at once, while it holds back
// SIGUSR1 to the next call it watches, which may be the write's own check.
class SignalAppender
{
public:
    // times > 0: only that many signals append, the later ones are let go.
    SignalAppender(const QString &path, const QByteArray &bytes, int times = 0);
    ~SignalAppender();
    SignalAppender(const SignalAppender &) = delete;
    SignalAppender &operator=(const SignalAppender &) = delete;

    bool isOpen() const;
    // What was appended so far.
    QByteArray appended() const;
};

// This process's environment for a child run under strace: with leak detection
// off, since LeakSanitizer does not work under ptrace and would abort the child
// at its exit, and a temporary folder that this process removes at its own exit.
QProcessEnvironment tracedChildEnvironment();
