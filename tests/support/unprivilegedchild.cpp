/*
 * Runs one function of this same test binary a second time under setpriv, as nobody and nogroup
 * and with supplementary groups cleared. makeChildTemp first gives the child a temporary folder of
 * its own, after checking that nobody can search every folder above it. The child's environment
 * drops the test-home variable, points TMPDIR at that folder and adds the one variable asked for.
 * The result is Passed only when the child exits normally with code 0 and its output holds the
 * PASS line of that function, and the folder is removed whatever happened.
 */
#include "unprivilegedchild.h"

#include "testenvironment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary folder of the child's own: the parent's may be one only root can write, and the
// child makes its home and its own temporary folders there.
QString makeChildTemp(const QTemporaryDir &dir, QString *why)
{
    const passwd *user = getpwnam("nobody");
    const group *group = getgrnam("nogroup");
    if (!user || !group) {
        *why = QStringLiteral("the machine has no user nobody or no group nogroup");
        return QString();
    }
    if (!dir.isValid()) {
        *why = QStringLiteral("cannot make a temporary folder in %1: %2")
                   .arg(QDir::tempPath(), dir.errorString());
        return QString();
    }
    // Each folder above it must let nobody through, or the child cannot reach it (nor what the
    // test made beside it).
    for (QString above = QFileInfo(dir.path()).absolutePath();; above = QFileInfo(above).absolutePath()) {
        struct stat info;
        if (stat(QFile::encodeName(above).constData(), &info) != 0) {
            *why = QStringLiteral("cannot look at %1: %2")
                       .arg(above, QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
        // Only the owner, group and other bits are weighed; supplementary groups need no check
        // because setpriv clears them in the child.
        const bool passes = (info.st_mode & S_IXOTH) ||
                            (info.st_uid == user->pw_uid && (info.st_mode & S_IXUSR)) ||
                            (info.st_gid == group->gr_gid && (info.st_mode & S_IXGRP));
        if (!passes) {
            *why = QStringLiteral("the user nobody cannot pass through %1 (TMPDIR is %2)")
                       .arg(above, QDir::tempPath());
            return QString();
        }
        // QFileInfo("/").absolutePath() is "/" again, so this stop ends the climb; for /tmp/x-AbC
        // it checks /tmp and then /.
        if (above == QLatin1String("/")) {
            break;
        }
    }
    const QByteArray path = QFile::encodeName(dir.path());
    // Giving a file to another user takes root's privilege, so this succeeds only when the suite
    // runs as root; the folder then belongs to nobody, who can create inside it.
    if (chown(path.constData(), user->pw_uid, group->gr_gid) != 0) {
        *why = QStringLiteral("cannot give %1 to nobody: %2")
                   .arg(dir.path(), QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    return dir.path();
}

} // namespace

UnprivilegedRun runTestFunctionAsNobody(const QString &function, const QString &variable,
                                        const QString &value, QString *output)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        *output = QStringLiteral("running as root without setpriv to drop privileges");
        return UnprivilegedRun::Unavailable;
    }
    QTemporaryDir childTemp;
    QString why;
    const QString temp = makeChildTemp(childTemp, &why);
    if (temp.isEmpty()) {
        *output = QStringLiteral("no temporary folder the unprivileged child can use: ") + why;
        qWarning().noquote() << *output;
        return UnprivilegedRun::Unavailable;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child makes a home of its own: this one belongs to root.
    environment.remove(QStringLiteral("CORVALEN_TEST_HOME"));
    environment.insert(QStringLiteral("TMPDIR"), temp);
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    // Started in /, which nobody can enter, whatever the parent's working folder is.
    child.setWorkingDirectory(QStringLiteral("/"));
    // The function name after the binary makes QtTest run only that function in the child.
    child.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--"),
                          QCoreApplication::applicationFilePath(), function});
    // After a minute without exit the result is Failed, and QProcess kills the child when it goes;
    // the output gathered so far is still returned.
    const bool finished = child.waitForFinished(60000);
    *output =
        QString::fromUtf8(child.readAllStandardOutput()) + QString::fromUtf8(child.readAllStandardError());
    // What a child killed on its way left behind.
    TestEnvironment::removeTree(temp);
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        return UnprivilegedRun::Failed;
    }
    // Exit code 0 alone is not enough: a skipped function also exits 0 but prints SKIP instead of
    // PASS, and so counts as Failed.
    const QRegularExpression passed(
        QStringLiteral("^PASS   : \\w+::%1\\(\\)$").arg(QRegularExpression::escape(function)),
        QRegularExpression::MultilineOption);
    return passed.match(*output).hasMatch() ? UnprivilegedRun::Passed : UnprivilegedRun::Failed;
}
