// The program itself, started as a user would start it.

#include "platform/singleinstance.h"

#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Only against a program that hangs: a sanitizer build on a loaded machine starts and ends slowly,
// and each wait ends as soon as its event comes.
constexpr int kChildWait = 120000;

// The usage line, then where the settings live and which of them a new user must set.
QByteArray usage()
{
    // Where the program keeps them; this process's own settings sit in Qt's test folder instead.
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Brennick/Corvalen.conf");
    return QByteArrayLiteral("Corvalen 1.2\n\nUsage: corvalen [directory]\n\nSettings file: ") +
           QFile::encodeName(file) +
           QByteArrayLiteral("\nThe web-service keys acoustIdClientKey, lastFmApiKey, discogsKey and "
                             "discogsSecret are set there or in Preferences.\n");
}

QString program()
{
    return QStringLiteral(CORVALEN_BINARY);
}

} // namespace

class TestCorvalen : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void help();
    void noDisplay_data();
    void noDisplay();
    void laterStartsHandOver_data();
    void laterStartsHandOver();
    void ownArgumentIsHandled();
    void locationNotTakenSaysWhy_data();
    void locationNotTakenSaysWhy();
    void cleanEndOnTerminate();

private:
    // The running instance; its standard output shows what its window was told.
    bool startRunning(const QStringList &arguments = {});
    int runSecond(const QStringList &arguments, QByteArray *output = nullptr, QByteArray *errors = nullptr);
    bool waitForOutput(const QByteArray &expected);

    std::unique_ptr<QProcess> m_running;
};

void TestCorvalen::init()
{
    m_running.reset();
    // The programs share this process's settings: no update check leaves loopback.
    QSettings settings;
    settings.setValue(QStringLiteral("productPage"), QStringLiteral("http://127.0.0.1:1/corvalen"));
    settings.setValue(QStringLiteral("updateCheck"), uint(QDateTime::currentSecsSinceEpoch()));
}

void TestCorvalen::cleanup()
{
    if (m_running && m_running->state() != QProcess::NotRunning) {
        m_running->terminate();
        QVERIFY(m_running->waitForFinished(kChildWait));
        m_running.reset();
    }
}

bool TestCorvalen::startRunning(const QStringList &arguments)
{
    // A socket left by a killed instance must not pass for the new one's.
    const QString socket = SingleInstance().socketPath();
    QFile::remove(socket);
    m_running = std::make_unique<QProcess>();
    m_running->setProcessChannelMode(QProcess::SeparateChannels);
    m_running->start(program(), arguments);
    if (!m_running->waitForStarted(kChildWait)) {
        return false;
    }
    // Ready once its socket takes hand-overs.
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(socket) && m_running->state() == QProcess::Running &&
           clock.elapsed() < kChildWait) {
        QTest::qWait(20);
    }
    return QFileInfo::exists(socket);
}

int TestCorvalen::runSecond(const QStringList &arguments, QByteArray *output, QByteArray *errors)
{
    QProcess second;
    second.start(program(), arguments);
    if (!second.waitForFinished(kChildWait)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    if (output) {
        *output = second.readAllStandardOutput();
    }
    if (errors) {
        *errors = second.readAllStandardError();
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

bool TestCorvalen::waitForOutput(const QByteArray &expected)
{
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (output.size() < expected.size() && clock.elapsed() < kChildWait) {
        m_running->waitForReadyRead(100);
        output += m_running->readAllStandardOutput();
    }
    if (output != expected) {
        qWarning("running instance wrote: %s", output.constData());
    }
    return output == expected;
}

void TestCorvalen::cleanEndOnTerminate()
{
    QVERIFY(startRunning());
    const QString socket = SingleInstance().socketPath();
    m_running->terminate();
    QVERIFY(m_running->waitForFinished(kChildWait));
    QCOMPARE(m_running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_running->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    m_running.reset();
}

void TestCorvalen::help()
{
    QByteArray output;
    QCOMPARE(runSecond({QStringLiteral("--help")}, &output), 0);
    QCOMPARE(output, usage());

    // Also while another instance runs, which hears nothing of it.
    QVERIFY(startRunning());
    QCOMPARE(runSecond({QStringLiteral("--help")}, &output), 0);
    QCOMPARE(output, usage());
    QTest::qWait(300);
    QCOMPARE(m_running->readAllStandardOutput(), QByteArray());
}

void TestCorvalen::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("none") << QString();
    // A display number with no server behind it.
    int number = 937;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
        ++number;
    }
    QTest::newRow("unreachable") << QStringLiteral(":%1").arg(number);
}

void TestCorvalen::noDisplay()
{
    QFETCH(QString, display);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    process.setProcessEnvironment(environment);
    // No core file is left behind should the program abort.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -c 0; exec \"$0\""), program()});
    QVERIFY(process.waitForFinished(kChildWait));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray message = process.readAllStandardError();
    QCOMPARE(message.count('\n'), 1);
    QVERIFY(message.startsWith(program().toLocal8Bit() + ": no display found;"));
    QVERIFY(message.contains("xvfb-run"));
}

void TestCorvalen::laterStartsHandOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("printsUsage");
    QTest::newRow("no argument") << QStringList() << false;
    QTest::newRow("other option") << QStringList{QStringLiteral("--foo")} << true;
    QTest::newRow("help in other case") << QStringList{QStringLiteral("--HELP")} << true;
    QTest::newRow("only the first counts")
        << QStringList{QStringLiteral("--a"), QStringLiteral("--b")} << true;
}

void TestCorvalen::laterStartsHandOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, printsUsage);
    QVERIFY(startRunning());
    QByteArray output;
    QCOMPARE(runSecond(arguments, &output), 0);
    QCOMPARE(output, QByteArray());
    if (printsUsage) {
        QVERIFY(waitForOutput(usage()));
    }
    QTest::qWait(200);
    QCOMPARE(m_running->readAllStandardOutput(), QByteArray());
    QCOMPARE(m_running->state(), QProcess::Running);
}

void TestCorvalen::ownArgumentIsHandled()
{
    QVERIFY(startRunning({QStringLiteral("--version")}));
    QVERIFY(waitForOutput(usage()));
}

void TestCorvalen::locationNotTakenSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("why");
    QTest::newRow("missing folder") << QStringLiteral("gone") << false
                                    << QStringLiteral("there is no such folder.");
    QTest::newRow("audio file") << QStringLiteral("song.mp3") << false
                                << QStringLiteral("it is not a folder.");
    // Named as the running instance would look for it.
    QTest::newRow("relative folder") << QStringLiteral("gone-relative") << true
                                     << QStringLiteral("there is no such folder.");
}

void TestCorvalen::locationNotTakenSaysWhy()
{
    // The first start and a later one both say on standard error why the location was not taken.
    QFETCH(QString, name);
    QFETCH(bool, relative);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QFile song(dir.filePath(QStringLiteral("song.mp3")));
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.close();
    const QString path = relative ? name : dir.filePath(name);
    const QString shown = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray expected = (shown + QStringLiteral(" was not opened: ") + why).toLocal8Bit();
    QVERIFY(startRunning({path}));
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    while (!errors.contains(expected) && clock.elapsed() < kChildWait) {
        m_running->waitForReadyRead(100);
        errors += m_running->readAllStandardError();
    }
    QVERIFY2(errors.contains(expected), errors.constData());

    QByteArray output;
    errors.clear();
    QCOMPARE(runSecond({path}, &output, &errors), 1);
    QVERIFY2(errors.contains(expected), errors.constData());
    QCOMPARE(m_running->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestCorvalen)
#include "tst_corvalen.moc"
