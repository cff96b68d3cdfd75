#include "unprivilegedchild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

UnprivilegedRun runTestFunctionAsNobody(const QString &function, const QString &variable,
                                        const QString &value, QString *output)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        return UnprivilegedRun::Unavailable;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child makes a home of its own: this one belongs to root.
    environment.remove(QStringLiteral("CORVALEN_TEST_HOME"));
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(QStringLiteral("/"));
    child.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--"),
                          QCoreApplication::applicationFilePath(), function});
    const bool finished = child.waitForFinished(60000);
    *output =
        QString::fromUtf8(child.readAllStandardOutput()) + QString::fromUtf8(child.readAllStandardError());
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        return UnprivilegedRun::Failed;
    }
    const QRegularExpression passed(
        QStringLiteral("^PASS   : \\w+::%1\\(\\)$").arg(QRegularExpression::escape(function)),
        QRegularExpression::MultilineOption);
    return passed.match(*output).hasMatch() ? UnprivilegedRun::Passed : UnprivilegedRun::Failed;
}
