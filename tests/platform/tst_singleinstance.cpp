/*
 * Tests a local-socket handover in which one SingleInstance listens in a folder and another, built
 * on the same folder, sends it a string and learns whether it was refused or whether the listener
 * was busy. Messages reach the listener through the messageReceived signal, which QSignalSpy
 * records. Because sendMessage blocks, each send runs on a worker thread while the main thread
 * turns the event loop for the listener. The remaining checks cover the listener's lock on its
 * folder, reuse of a socket file left behind, owner-only permissions, a refused oversized frame,
 * argument normalisation and where the default folder lies.
 */
#include "platform/singleinstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The sender blocks; run it on a thread of its own so that the receiver's loop turns.
bool sendFromThread(const QString &folder, const QString &message, bool *refused, bool *busy = nullptr)
{
    // Written by the worker thread and read here only after the thread has finished.
    bool sent = false;
    // Thread checkers do not see the order QThread::wait() gives; this atomic shows it.
    std::atomic<bool> done{false};
    // The lambda captures by reference, which holds only because this function waits for the
    // thread before it returns.
    QThread *thread = QThread::create([&] {
        {
            // The sender is scoped inside the block so that it is destroyed, closing its socket,
            // before done is set.
            SingleInstance sender(folder);
            // The sender gets a 5000 ms timeout, and refused and busy are passed through
            // unchanged, so they may be null.
            sent = sender.sendMessage(message, 5000, refused, busy);
        }
        done.store(true, std::memory_order_release);
    });
    thread->start();
    // Waiting in 5 ms slices and handling events in between lets the listener on this thread
    // accept and answer the connection; a plain wait() would leave both sides stuck until the
    // timeout.
    while (!thread->wait(5)) {
        QCoreApplication::processEvents();
    }
    delete thread;
    (void)done.load(std::memory_order_acquire);
    return sent;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void handsOverTheArgument_data();
    void handsOverTheArgument();
    void busyInstanceSaysSo_data();
    void busyInstanceSaysSo();
    void noInstanceNoHandOver();
    void secondListenerIsRefusedWhileTheFirstHoldsTheLock();
    void staleSocketIsReplaced();
    void socketIsPrivate();
    void oversizedFrameIsRefused();
    void normaliseArgument_data();
    void normaliseArgument();
    void defaultFolderIsNotTheSharedTemporaryFolder();
};

// Rows list whether the listener should accept each message: empty, absolute, option-like and
// non-Latin strings are accepted, while a relative path or one holding a newline is refused.
void TestSingleInstance::handsOverTheArgument_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("folder") << QStringLiteral("/music/My Songs") << true;
    QTest::newRow("option") << QStringLiteral("--HELP") << true;
    QTest::newRow("unicode") << QStringLiteral("/music/Bj\u00f6rk \u6771\u4eac") << true;
    QTest::newRow("relative") << QStringLiteral("music") << false;
    QTest::newRow("control") << QStringLiteral("/music\n--help") << false;
}

void TestSingleInstance::handsOverTheArgument()
{
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // The folder does not exist yet; listen() is relied on to make it.
    SingleInstance running(dir.path() + QStringLiteral("/instance"));
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    // Starting at true lets the accepted rows prove that the sender actually cleared the flag.
    bool refused = true;
    // Taking the section up to the second-to-last slash drops the socket's own file name, leaving
    // the folder the listener was built on, which is what a sender is given. The send succeeds
    // even for refused rows, because refusal is reported through the flag.
    QVERIFY(sendFromThread(running.socketPath().section(QLatin1Char('/'), 0, -2), message, &refused));
    QCOMPARE(refused, !accepted);
    if (accepted) {
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), message);
    } else {
        // A short wait gives a wrongly delivered message time to arrive before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(received.count(), 0);
    }
}

void TestSingleInstance::busyInstanceSaysSo_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("busy");
    QTest::newRow("folder while busy") << QStringLiteral("/music/My Songs") << true;
    QTest::newRow("raise only") << QString() << false;
    QTest::newRow("option") << QStringLiteral("--version") << false;
}

void TestSingleInstance::busyInstanceSaysSo()
{
    QFETCH(QString, message);
    QFETCH(bool, busy);
    QTemporaryDir dir;
    SingleInstance running(dir.path() + QStringLiteral("/instance"));
    QVERIFY(running.listen());
    // As the window answers while a run is under way: only a location waits.
    running.setBusyCheck([](const QString &text) { return QDir::isAbsolutePath(text); });
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    bool refused = true;
    // The flag starts opposite to the expected value, so the comparison below proves the sender
    // wrote it.
    bool wasBusy = !busy;
    QVERIFY(
        sendFromThread(running.socketPath().section(QLatin1Char('/'), 0, -2), message, &refused, &wasBusy));
    QVERIFY(!refused);
    QCOMPARE(wasBusy, busy);
    // Delivered either way, so that the window comes to the front.
    QTRY_COMPARE(received.count(), 1);
}

void TestSingleInstance::noInstanceNoHandOver()
{
    QTemporaryDir dir;
    SingleInstance sender(dir.path());
    // Nobody listens in this folder, so the send fails within its 500 ms timeout and no refused
    // flag is asked for.
    QVERIFY(!sender.sendMessage(QStringLiteral("/music"), 500));
}

void TestSingleInstance::secondListenerIsRefusedWhileTheFirstHoldsTheLock()
{
    QTemporaryDir dir;
    // Kept on the heap so that it can be destroyed part way through, which must free the folder
    // for the second instance.
    auto first = std::make_unique<SingleInstance>(dir.path() + QStringLiteral("/i"));
    QVERIFY(first->listen());
    SingleInstance second(dir.path() + QStringLiteral("/i"));
    // While the first instance listens, the second cannot, and the failed attempt must not disturb
    // the first.
    QVERIFY(!second.listen());
    QVERIFY(first->isListening());
    first.reset();
    QVERIFY(second.listen());
}

void TestSingleInstance::staleSocketIsReplaced()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/i");
    QVERIFY(QDir().mkpath(folder));
    // The hand-made folder gets owner-only access, the 0700 mode that socketIsPrivate expects of a
    // listening instance's folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A socket left behind by a killed instance: bound, then never removed.
    const QByteArray path = QFile::encodeName(SingleInstance(folder).socketPath());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy is bounded by the size of sun_path and always ends with a terminator.
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // Closing without unlinking leaves a socket file on disk that nothing accepts on.
    close(fd);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));

    SingleInstance running(folder);
    // Listening must succeed despite the leftover file, and the delivered message below shows that
    // the new socket really answers.
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    QVERIFY(sendFromThread(folder, QStringLiteral("/music"), nullptr));
    QTRY_COMPARE(received.count(), 1);
}

void TestSingleInstance::socketIsPrivate()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/i");
    SingleInstance running(folder);
    QVERIFY(running.listen());
    struct stat info;
    QCOMPARE(stat(QFile::encodeName(folder).constData(), &info), 0);
    // The folder must have exactly owner read, write and search permission.
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QCOMPARE(stat(QFile::encodeName(running.socketPath()).constData(), &info), 0);
    // Only the group and other bits are checked on the socket: none may be set.
    QCOMPARE(int(info.st_mode & 077), 0);
}

void TestSingleInstance::oversizedFrameIsRefused()
{
    QTemporaryDir dir;
    SingleInstance running(dir.path() + QStringLiteral("/i"));
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    QLocalSocket socket;
    socket.connectToServer(running.socketPath());
    QVERIFY(socket.waitForConnected(1000));
    QByteArray frame;
    // QDataStream writes the 32-bit length big-endian; 0x7fffffff announces about 2 GiB, and no
    // payload follows.
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(0x7fffffff);
    socket.write(frame);
    socket.flush();
    // Waits until the listener either answers or drops the connection; bytes already received stay
    // readable after a disconnect.
    QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState);
    // The listener answers with the single character '0' and emits nothing.
    QCOMPARE(socket.read(1), QByteArray("0"));
    QCOMPARE(received.count(), 0);
}

// Empty strings and options pass unchanged; anything else becomes an absolute, cleaned path, for
// example "/a/./b/../c/" becomes "/a/c", and "Music/" becomes the current folder plus "/Music"
// without the trailing slash.
void TestSingleInstance::normaliseArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    const QString here = QDir::currentPath();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("option") << QStringLiteral("--help") << QStringLiteral("--help");
    QTest::newRow("relative") << QStringLiteral("Music/") << here + QStringLiteral("/Music");
    QTest::newRow("dots") << QStringLiteral("/a/./b/../c/") << QStringLiteral("/a/c");
    QTest::newRow("list") << QStringLiteral("list.txt") << here + QStringLiteral("/list.txt");
}

void TestSingleInstance::normaliseArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    QCOMPARE(SingleInstance::normaliseArgument(argument), expected);
}

void TestSingleInstance::defaultFolderIsNotTheSharedTemporaryFolder()
{
    // This check assumes XDG_RUNTIME_DIR is set in the test's environment.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY(SingleInstance::defaultFolder().startsWith(runtime + QLatin1Char('/')));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = SingleInstance::defaultFolder();
    // The variable is restored before any check that follows, because a failing QVERIFY returns at
    // once and would leave it unset for later tests.
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // The test's home lies in the temporary folder itself; what matters is that
    // the fallback is the user's own and not a name anyone could take first.
    QVERIFY(fallback.startsWith(QDir::homePath() + QLatin1Char('/')));
    // The fallback's parent folder must differ from the system temporary folder, even though the
    // home path itself may lie inside it.
    QVERIFY(QFileInfo(fallback).path() != QDir::tempPath());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
