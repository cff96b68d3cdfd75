#include "syscalltrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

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

namespace {

SyscallTrace runTraced(const QString &function, const QString &variable, const QString &value,
                       const QString &calls, const QStringList &filter)
{
    SyscallTrace trace;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QTemporaryDir dir;
    if (strace.isEmpty() || !dir.isValid()) {
        return trace;
    }
    trace.available = true;
    const QString log = dir.filePath(QStringLiteral("calls"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -s: paths in full; -y: the path of every descriptor; -f: the threads too.
    child.start(strace, QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                                    QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), log,
                                    QStringLiteral("-e"), QStringLiteral("trace=") + calls}
                            << filter << QCoreApplication::applicationFilePath() << function);
    const bool finished = child.waitForFinished(120000);
    trace.output = QString::fromUtf8(child.readAll());
    const QRegularExpression passed(
        QStringLiteral("^PASS   : \\w+::%1\\(\\)$").arg(QRegularExpression::escape(function)),
        QRegularExpression::MultilineOption);
    trace.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                   passed.match(trace.output).hasMatch();
    QFile file(log);
    if (file.open(QIODevice::ReadOnly)) {
        const QRegularExpression pid(QStringLiteral("^\\d+\\s+"));
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                trace.calls << QString::fromUtf8(line).remove(pid);
            }
        }
    }
    return trace;
}

} // namespace

SyscallTrace traceTestFunction(const QString &function, const QString &variable, const QString &value,
                               const QString &calls)
{
    return runTraced(function, variable, value, calls, {});
}

SyscallTrace traceTestFunctionWithFault(const QString &function, const QString &variable,
                                        const QString &value, const QString &path, const QString &calls,
                                        const QString &fault)
{
    return runTraced(
        function, variable, value, calls,
        {QStringLiteral("-P"), path, QStringLiteral("-e"), QStringLiteral("inject=%1:%2").arg(calls, fault)});
}
