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

QProcessEnvironment tracedChildEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), options.isEmpty()
                                                           ? QStringLiteral("detect_leaks=0")
                                                           : options + QStringLiteral(":detect_leaks=0"));
    return environment;
}

SyscallTrace traceTestFunction(const QString &function, const QString &variable, const QString &value,
                               const QString &calls)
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
    QProcessEnvironment environment = tracedChildEnvironment();
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // -s: paths in full; -y: the path of every descriptor; -f: the threads too.
    child.start(strace,
                {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-s"),
                 QStringLiteral("4096"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                 QStringLiteral("trace=") + calls, QCoreApplication::applicationFilePath(), function});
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
