#include "app/startup.h"

#include "app/mainwindow.h"
#include "kit/icons.h"
#include "kit/style.h"
#include "model/appconstants.h"
#include "platform/singleinstance.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QVector>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where installed data files would live; empty in this build (QDir reads it as the working folder).
const QString kDataFolder = QStringLiteral(CORVALEN_DATA_FOLDER);
constexpr int kHandOverTimeoutMs = 5000;

// Without a display Qt would abort with a plugin trace; say in one line what to do instead.
bool hasDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty()) {
        return x11 || wayland;
    }
    if (platform.startsWith(QLatin1String("xcb"))) {
        return x11;
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        return wayland;
    }
    // offscreen, vnc, minimal...: they need no display server.
    return true;
}

const char *s_programName = "corvalen";

void reportNoDisplay()
{
    std::fprintf(stderr,
                 "%s: no display found; start it from a desktop session, or under a virtual one "
                 "with: xvfb-run %s\n",
                 s_programName, s_programName);
}

// While the application object connects to the display, Qt's platform messages
// are held back: a display that is set but cannot be reached ends in a fatal
// message (and an abort) after several lines of plugin text. That case gets
// the one line of a missing display and exit code 1; otherwise the held
// messages are passed on once the connection stands.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler s_passOn = nullptr;
QVector<HeldMessage> s_held;

void holdPlatformMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        reportNoDisplay();
        std::_Exit(1);
    }
    const QByteArray category(context.category ? context.category : "");
    if (category.startsWith("qt.qpa")) {
        s_held.append({type, category, text});
        return;
    }
    s_passOn(type, context, text);
}

class DisplayConnection
{
public:
    DisplayConnection() { s_passOn = qInstallMessageHandler(holdPlatformMessages); }
    ~DisplayConnection()
    {
        qInstallMessageHandler(s_passOn);
        for (const HeldMessage &message : qAsConst(s_held)) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
            s_passOn(message.type, context, message.text);
        }
        s_held.clear();
    }
    DisplayConnection(const DisplayConnection &) = delete;
    DisplayConnection &operator=(const DisplayConnection &) = delete;
};

std::unique_ptr<QApplication> connectToDisplay(int &argc, char **argv)
{
    const DisplayConnection holding;
    return std::make_unique<QApplication>(argc, argv);
}

QIcon windowIcon()
{
    QString dataFolder = kDataFolder;
    QIcon icon;
    if (QFileInfo(QDir(dataFolder).absolutePath()).isDir()) {
        icon = iconByName(AppConstants::lowerName());
    } else {
        dataFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        for (int size : {16, 22, 32, 48, 64, 128, 256, 512}) {
            icon.addFile(
                QStringLiteral("%1/%2x%2/%3.png").arg(dataFolder).arg(size).arg(AppConstants::lowerName()),
                QSize(size, size));
        }
    }
    if (icon.isNull()) {
        icon.addFile(QStringLiteral(":/data/128x128/corvalen.png"));
    }
    return icon;
}

// A second start that raced this one to the lock: the winner is about to listen.
bool handOverToWinner(SingleInstance &instance, const QString &message, bool *refused, bool *busy)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kHandOverTimeoutMs) {
        if (instance.sendMessage(message, kHandOverTimeoutMs, refused, busy)) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

int s_signalPipe[2] = {-1, -1};
// A signal that came before the event loop ran (the window's set-up lets events through).
bool s_quitBeforeLoop = false;

void forwardSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop as the Quit action would, so that
// a run or an apply is stopped between files and the socket is cleared.
void quitOnSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(s_signalPipe[0], &byte, 1);
        if (QThread::currentThread()->loopLevel() == 0) {
            s_quitBeforeLoop = true;
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

// They place the settings, so they come before anything opens them, the usage's file name too.
void setApplicationNames()
{
    QCoreApplication::setApplicationName(AppConstants::name());
    QCoreApplication::setOrganizationName(AppConstants::organisationName());
    QCoreApplication::setOrganizationDomain(AppConstants::organisationDomain());
    QCoreApplication::setApplicationVersion(AppConstants::version());
}

} // namespace

void installPluralForms()
{
    static QTranslator *const plurals = [] {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral(":/i18n/plurals_en.qm"))) {
            QCoreApplication::installTranslator(translator);
        }
        return translator;
    }();
    Q_UNUSED(plurals)
}

int runCorvalen(int argc, char **argv, const std::function<void(QWidget *)> &shown)
{
    // Help needs no display and no running instance.
    const QString first = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QLatin1String("--help")) {
        setApplicationNames();
        MainWindow::printHelp();
        return 0;
    }
    if (argc >= 1 && argv[0]) {
        s_programName = argv[0];
    }
    if (!hasDisplay()) {
        reportNoDisplay();
        return 1;
    }

    const std::unique_ptr<QApplication> application = connectToDisplay(argc, argv);
    QApplication &app = *application;
    // Before the hand-over: the platform helpers name their files after the program.
    setApplicationNames();
    QGuiApplication::setDesktopFileName(AppConstants::lowerName());

    const QStringList arguments = QCoreApplication::arguments();
    const QString message =
        SingleInstance::normaliseArgument(arguments.size() >= 2 ? arguments.at(1) : QString());

    // Said here too: after a hand-over only this process's own output reaches whoever started it.
    const QString problem = MainWindow::locationProblem(message);
    SingleInstance instance;
    bool refused = false;
    bool busy = false;
    bool handedOver = instance.sendMessage(message, kHandOverTimeoutMs, &refused, &busy);
    if (!handedOver) {
        // From here on this process may be the running instance: a signal ends it cleanly.
        quitOnSignals(&app);
        handedOver = !instance.listen() && handOverToWinner(instance, message, &refused, &busy);
    }
    if (handedOver) {
        if (refused) {
            std::fprintf(stderr, "%s: the running instance refused the argument\n", argv[0]);
            return 1;
        }
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], problem.toLocal8Bit().constData());
            return 1;
        }
        if (busy) {
            std::fprintf(stderr,
                         "%s: the running instance is busy; start again when it shows its start page\n",
                         argv[0]);
            return 1;
        }
        return 0;
    }

    QApplication::setWheelScrollLines(1);
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    setupApplicationStyle(&app);

    installPluralForms();
    QTranslator qtTranslator;
    qtTranslator.load(QStringLiteral("qt_") + QLocale::system().name(),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(&qtTranslator);

    QString localeFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/locale");
    if (!QDir(localeFolder).exists()) {
        localeFolder = kDataFolder + QStringLiteral("/locale");
    }
    QTranslator translator;
    translator.load(QLocale::system(), QString(), QString(), localeFolder);
    QCoreApplication::installTranslator(&translator);

    MainWindow *window = MainWindow::instance();
    window->show();
    if (shown) {
        shown(window);
    }
    window->setWindowIcon(windowIcon());

    // A folder or list handed over while the window cannot take it is answered busy.
    instance.setBusyCheck([window](const QString &message) { return !window->acceptsMessage(message); });
    // The window handles the message first, then comes to the front.
    QObject::connect(&instance, &SingleInstance::messageReceived, window, &MainWindow::messageReceived);
    QObject::connect(&instance, &SingleInstance::messageReceived, window, [window] {
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->show();
        window->raise();
        window->activateWindow();
    });

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(QDateTime::currentDateTime().toTime_t());
    QT_WARNING_POP

    if (s_quitBeforeLoop) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
