// From process start to the first painted window: the program's own start-up
// (single instance, style, translators, main window with its start page)
// beside a minimal QApplication that shows one QMainWindow, in the same run.
// Floor: the program at most 2 times the minimal one.
//
// Usage: bench_startup [runs]   (offscreen platform unless one is set)
// Each measurement is a fresh process of this same executable, so both sides
// load the same libraries; the median of the runs is compared.

#include "app/startup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Tells the parent once the window has been painted, then ends the loop.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After this paint has been carried out.
            QTimer::singleShot(0, qApp, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

int minimalChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaint filter;
    window.installEventFilter(&filter);
    window.resize(600, 600);
    window.show();
    return app.exec();
}

int programChild(char *program)
{
    FirstPaint *filter = new FirstPaint;
    char *argv[] = {program, nullptr};
    return runCorvalen(1, argv, [filter](QWidget *window) { window->installEventFilter(filter); });
}

double runOnce(const QString &self, const QString &mode, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(self, {mode});
    if (!child.waitForStarted(10000)) {
        return -1;
    }
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(20000)) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    const QByteArray line = child.readLine();
    child.waitForFinished(20000);
    return line.startsWith("painted") ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--minimal") == 0) {
        return minimalChild(1, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--program") == 0) {
        return programChild(argv[0]);
    }
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A home of its own: the program's settings, its instance socket, and an
    // update check that is not due, so nothing leaves the machine.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    {
        QSettings settings(home.filePath(QStringLiteral(".config/Brennick/Corvalen.conf")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("updateCheck"), uint(QDateTime::currentSecsSinceEpoch()));
        settings.setValue(QStringLiteral("productPage"), QStringLiteral("http://127.0.0.1:1/corvalen"));
    }

    const QString self = QString::fromLocal8Bit(argv[0]);
    std::vector<double> minimal;
    std::vector<double> program;
    // Alternated, so that a slow moment of the machine falls on both sides.
    for (int i = 0; i < runs; ++i) {
        const double a = runOnce(self, QStringLiteral("--minimal"), environment);
        const double b = runOnce(self, QStringLiteral("--program"), environment);
        if (a < 0 || b < 0) {
            std::printf("FAILED: a child did not paint its window\n");
            return 1;
        }
        minimal.push_back(a);
        program.push_back(b);
    }
    const double minimalMs = median(minimal);
    const double programMs = median(program);
    const double ratio = programMs / minimalMs;
    std::printf("start to first paint, median of %d: minimal QMainWindow %.1f ms, corvalen %.1f ms\n", runs,
                minimalMs, programMs);
    std::printf("ratio %.2f (floor: at most 2.00) %s\n", ratio, ratio <= 2.0 ? "ok" : "OVER");
    return 0;
}
