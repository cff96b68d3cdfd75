// Renders named widgets or pages offscreen at device pixel ratio 1 and 2:
//   screenshot [--out folder] [--list] [name...]   (no name: all of them)
// writes <folder>/<name>@1x.png and <name>@2x.png. Each ratio runs in a
// process of its own, since Qt fixes the ratio when the application starts.
// With --on-screen the windows open on the X display that DISPLAY names, framed by its window
// manager, and the whole screen is taken (<name>@<n>x-screen.png):
//   xvfb-run -s '-screen 0 1600x1000x24' sh -c 'openbox & sleep 1; screenshot --on-screen mainwindow'

#include "shots.h"

#include "app/startup.h"
#include "kit/style.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

// The window shown for real, once its window manager has framed it and it has been fitted.
QPixmap grabScreen(QWidget *widget)
{
    widget->show();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000 &&
           (!widget->windowHandle() || widget->windowHandle()->frameMargins().isNull())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    waited.restart();
    while (waited.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const QRect frame = widget->frameGeometry();
    std::printf("window %d,%d %dx%d, frame %d,%d %dx%d\n", widget->x(), widget->y(), widget->width(),
                widget->height(), frame.x(), frame.y(), frame.width(), frame.height());
    return widget->screen()->grabWindow(0);
}

int renderAll(const QStringList &names, const QString &outDir, int ratio, bool onDisplay)
{
    int failures = 0;
    for (const QString &name : names) {
        const ShotFactory factory = Shots::factory(name);
        if (!factory) {
            std::fprintf(stderr, "screenshot: no widget named %s\n", qPrintable(name));
            ++failures;
            continue;
        }
        QWidget *widget = factory();
        if (onDisplay) {
            const QString path =
                QDir(outDir).filePath(QStringLiteral("%1@%2x-screen.png").arg(name).arg(ratio));
            if (!grabScreen(widget).save(path)) {
                std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
                ++failures;
            } else {
                std::printf("%s\n", qPrintable(path));
            }
            delete widget;
            continue;
        }
        if (const std::function<void()> focus = Shots::takeFocusStep(widget)) {
            // Focus is painted only in the active window: this one is shown for real, offscreen.
            widget->show();
            widget->activateWindow();
            QElapsedTimer waited;
            waited.start();
            while (!widget->isActiveWindow() && waited.elapsed() < 3000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            if (!widget->isActiveWindow()) {
                std::fprintf(stderr, "screenshot: %s did not become the active window\n", qPrintable(name));
                ++failures;
            }
            QCoreApplication::processEvents();
            focus();
            // Past the fades a focus change starts.
            waited.restart();
            while (waited.elapsed() < 400) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        } else {
            widget->setAttribute(Qt::WA_DontShowOnScreen);
            widget->show();
            QCoreApplication::processEvents();
        }
        const QString path = QDir(outDir).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(ratio));
        const QPixmap picture = widget->grab();
        if (!picture.save(path)) {
            std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
        }
        delete widget;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    QString outDir = QStringLiteral(".");
    int ratio = 0;
    bool list = false;
    bool onDisplay = false;
    QStringList names;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size()) {
            outDir = args[++i];
        } else if (args[i] == QLatin1String("--ratio") && i + 1 < args.size()) {
            ratio = args[++i].toInt();
        } else if (args[i] == QLatin1String("--on-screen")) {
            onDisplay = true;
        } else if (args[i] == QLatin1String("--list")) {
            list = true;
        } else {
            names << args[i];
        }
    }
    if (list) {
        for (const QString &name : Shots::names()) {
            std::printf("%s\n", qPrintable(name));
        }
        return 0;
    }
    if (ratio == 0) {
        int status = 0;
        for (int r : {1, 2}) {
            QStringList childArgs = args;
            childArgs << QStringLiteral("--ratio") << QString::number(r);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), childArgs);
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                status = 1;
            }
        }
        return status;
    }
    if (!onDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
    qputenv("CORVALEN_NO_ANIMATIONS", "1");
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    setupApplicationStyle(&app);
    installPluralForms();
    QDir().mkpath(outDir);
    return renderAll(names.isEmpty() ? Shots::names() : names, outDir, ratio, onDisplay);
}
