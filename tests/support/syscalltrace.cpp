/*
 * Runs one function of this test program again as a child under strace and collects what strace
 * logs. traceTestFunction() builds the child's environment, starts strace with the program and
 * function name, waits, and fills a SyscallTrace with the merged output, a pass flag and the
 * logged calls. traceTestFunctionWithFault() only adds path and inject options. SignalAppender
 * keeps its state in file-level statics that the SIGPIPE handler reads, so a second appender would
 * overwrite the first one's descriptor, bytes and count.
 */
#include "syscalltrace.h"

#include "temporaryfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

int SyscallTrace::find(const QString &pattern, int from) const
{
    const QRegularExpression expression(pattern);
    for (int i = qMax(from, 0); i < calls.size(); ++i) {
        if (expression.match(calls.at(i)).hasMatch()) {
            return i;
        }
    }
    return -1;
}

QProcessEnvironment tracedChildEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A child killed on purpose leaves its own temporary folders behind: they go with this
    // process's, at its exit.
    static const TemporaryFolder s_childTemp;
    // Being static, the folder is made on the first call and shared by every later child. It is
    // removed only when statics are destroyed at this process's exit.
    if (s_childTemp.isValid()) {
        environment.insert(QStringLiteral("TMPDIR"), s_childTemp.path());
    }
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Leak detection is added after any options already set: "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    environment.insert(QStringLiteral("ASAN_OPTIONS"), options.isEmpty()
                                                           ? QStringLiteral("detect_leaks=0")
                                                           : options + QStringLiteral(":detect_leaks=0"));
    return environment;
}

SyscallTrace traceTestFunction(const QString &function, const QString &variable, const QString &value,
                               const QString &calls, const QStringList &extra)
{
    SyscallTrace trace;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QTemporaryDir dir;
    // Without strace or a log folder, available stays false and the trace is empty, which a caller
    // can check before asserting.
    if (strace.isEmpty() || !dir.isValid()) {
        return trace;
    }
    trace.available = true;
    const QString log = dir.filePath(QStringLiteral("calls"));
    QProcess child;
    QProcessEnvironment environment = tracedChildEnvironment();
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -s: paths in full; -y: the path of every descriptor; -f: the threads too.
    child.start(strace, QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                                    QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), log,
                                    QStringLiteral("-e"), QStringLiteral("trace=") + calls}
                            << extra << QCoreApplication::applicationFilePath() << function);
    const bool finished = child.waitForFinished(120000);
    trace.output = QString::fromUtf8(child.readAll());
    const QRegularExpression passed(
        QStringLiteral("^PASS   : \\w+::%1\\(\\)$").arg(QRegularExpression::escape(function)),
        QRegularExpression::MultilineOption);
    // Passing needs a normal exit with code 0 and the function's own "PASS   :
    // <Class>::<function>()" line. A child that exited 0 without running that function does not
    // count as passed.
    trace.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                   passed.match(trace.output).hasMatch();
    QFile file(log);
    if (file.open(QIODevice::ReadOnly)) {
        // With -f, strace starts each line with a process id: "1234  fsync(3</tmp/x>) = 0" becomes
        // "fsync(3</tmp/x>) = 0".
        const QRegularExpression pid(QStringLiteral("^\\d+\\s+"));
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                trace.calls << QString::fromUtf8(line).remove(pid);
            }
        }
    }
    return trace;
}

SyscallTrace traceTestFunctionWithFault(const QString &function, const QString &variable,
                                        const QString &value, const QString &path, const QString &calls,
                                        const QString &fault)
{
    return traceTestFunction(
        function, variable, value, calls,
        {QStringLiteral("-P"), path, QStringLiteral("-e"), QStringLiteral("inject=%1:%2").arg(calls, fault)});
}

namespace {

// What the handler uses: set before it is installed.
int s_appending = -1;
QByteArray s_bytes;
std::atomic<int> s_appends{0};
int s_times = 0;
struct sigaction s_previous = {};

void appendOnSignal(int)
{
    const int saved = errno;
    // With times at 0 or below, every signal appends; otherwise appending stops once s_appends
    // reaches times. Only a complete write is counted, and errno is restored so the interrupted
    // call sees its own error.
    if ((s_times <= 0 || s_appends.load() < s_times) &&
        ::write(s_appending, s_bytes.constData(), size_t(s_bytes.size())) == s_bytes.size()) {
        ++s_appends;
    }
    errno = saved;
}

} // namespace

SignalAppender::SignalAppender(const QString &path, const QByteArray &bytes, int times)
{
    s_bytes = bytes;
    s_appends = 0;
    s_times = times;
    // The file is opened here, so the handler only writes to a descriptor that is already open. A
    // failed open leaves -1, which isOpen() reports.
    s_appending = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct sigaction action = {};
    action.sa_handler = appendOnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, &s_previous);
}

SignalAppender::~SignalAppender()
{
    sigaction(SIGPIPE, &s_previous, nullptr);
    if (s_appending >= 0) {
        ::close(s_appending);
    }
    s_appending = -1;
}

bool SignalAppender::isOpen() const
{
    return s_appending >= 0;
}

QByteArray SignalAppender::appended() const
{
    // Each counted append wrote all of the bytes, so the result is the bytes repeated s_appends
    // times.
    return s_bytes.repeated(s_appends.load());
}
