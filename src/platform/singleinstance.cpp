/*
 * Keeps one instance per user over a local socket in a private folder. listen() makes the folder
 * owner-only and takes a lock file; only then does it clear any old socket and open the server.
 * acceptConnection() checks each peer's user and hands the socket to readMessage(), which reads
 * one framed message, answers with a single byte and emits messageReceived() for acceptable ones.
 * sendMessage() is the other side: it writes a 32-bit big-endian length and the UTF-8 bytes, then
 * waits for that byte, all within one time budget.
 */
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path or an option; anything longer is not a message of ours.
constexpr quint32 kMaxMessageBytes = 16384;
constexpr int kSilenceMs = 10000;
const char kAccepted = '1';
const char kRefused = '0';
const char kBusy = '2';

bool ownedPrivateFolder(const QString &path)
{
    struct stat info;
    const QByteArray local = QFile::encodeName(path);
    // lstat does not follow a symbolic link, so a link to another folder fails the S_ISDIR test.
    // The folder must also belong to the effective user and give group and others no rights.
    return lstat(local.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool peerIsThisUser(QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED gives the uid of the process at the other end of the socket; a failing call
    // counts as another user.
    return getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == geteuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : folder)
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only if it passes the same private-folder test that listen()
    // later applies.
    if (!runtime.isEmpty() && ownedPrivateFolder(runtime)) {
        return runtime + QLatin1Char('/') + QCoreApplication::applicationName().toLower();
    }
    // Never the shared temporary folder: a per-user folder that only the user may enter.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
           QCoreApplication::applicationName().toLower() + QStringLiteral("/instance");
}

QString SingleInstance::normaliseArgument(const QString &argument)
{
    if (argument.isEmpty() || argument.startsWith(QLatin1String("--"))) {
        return argument;
    }
    // Options and the empty string pass unchanged; anything else is made absolute against this
    // process's working folder and cleaned, so "a/../b" becomes "<cwd>/b".
    return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

bool SingleInstance::isAcceptableMessage(const QString &message)
{
    for (const QChar c : message) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    // Any control character rejects the message; otherwise only the empty string, an option or an
    // absolute path is accepted.
    return message.isEmpty() || message.startsWith(QLatin1String("--")) || QDir::isAbsolutePath(message);
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs, bool *refused, bool *busy)
{
    if (refused) {
        *refused = false;
    }
    if (busy) {
        *busy = false;
    }
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    const QByteArray bytes = message.toUtf8();
    QByteArray frame;
    // QDataStream writes the length big-endian by default, which matches the read in
    // readMessage().
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(bytes.size());
    frame += bytes;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        // Writing and reading share the clock started before connecting. At least 1 ms is passed,
        // because a negative wait means no timeout to Qt.
        if (!socket.waitForBytesWritten(int(qMax<qint64>(1, timeoutMs - clock.elapsed())))) {
            return false;
        }
    }
    while (socket.bytesAvailable() < 1) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left))) {
            return false;
        }
    }
    char answer = 0;
    socket.getChar(&answer);
    if (refused) {
        *refused = answer != kAccepted && answer != kBusy;
    }
    if (busy) {
        *busy = answer == kBusy;
    }
    // An unknown byte leaves refused true but returns false, as if no instance had answered.
    return answer == kAccepted || answer == kRefused || answer == kBusy;
}

bool SingleInstance::listen()
{
    if (m_server) {
        return true;
    }
    QDir().mkpath(m_folder);
    // The folder is made owner-only before the check, so a folder just created under a looser mask
    // still passes.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!ownedPrivateFolder(m_folder)) {
        qWarning("SingleInstance::listen: %s is not a private folder of this user", qPrintable(m_folder));
        return false;
    }
    auto lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/instance.lock"));
    lock->setStaleLockTime(0);
    // tryLock(0) returns at once: a lock held by another instance means this process does not
    // become the running one.
    if (!lock->tryLock(0)) {
        return false;
    }
    // Only the lock holder may clear a socket that a crashed instance left behind.
    QLocalServer::removeServer(socketPath());
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        qWarning("SingleInstance::listen: %s", qPrintable(server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    m_server = server;
    // The lock is held for as long as this object lives, which keeps later starts from clearing
    // the socket.
    m_lock = std::move(lock);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Parenting to this deletes lingering sockets with the object; a disconnect deletes each
        // one sooner.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            qWarning("SingleInstance: refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // A peer that never finishes its message does not keep the connection for ever.
        QTimer::singleShot(kSilenceMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Bytes may already be buffered before readyRead was connected.
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    // The property keeps a socket that has been answered from answering again when more bytes
    // arrive.
    if (socket->property("answered").toBool() || socket->bytesAvailable() < qint64(sizeof(quint32))) {
        return;
    }
    quint32 size = 0;
    // peek leaves the length in the buffer, so a partial frame is read whole on a later readyRead.
    // A length of 5 waits for 9 bytes.
    QDataStream(socket->peek(sizeof(quint32))) >> size;
    if (size > kMaxMessageBytes) {
        qWarning("SingleInstance: refused a message of %u bytes", size);
        socket->setProperty("answered", true);
        socket->putChar(kRefused);
        socket->disconnectFromServer();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32) + size)) {
        return;
    }
    socket->read(sizeof(quint32));
    const QByteArray bytes = socket->read(size);
    const QString message = QString::fromUtf8(bytes);
    // fromUtf8 replaces invalid sequences, so bytes that do not survive the round trip are refused
    // as malformed UTF-8.
    const bool accepted = message.toUtf8() == bytes && isAcceptableMessage(message);
    const bool busy = accepted && m_busyCheck && m_busyCheck(message);
    socket->setProperty("answered", true);
    socket->putChar(accepted ? (busy ? kBusy : kAccepted) : kRefused);
    socket->flush();
    socket->disconnectFromServer();
    if (!accepted) {
        qWarning("SingleInstance: refused a message that is neither a path nor an option");
        return;
    }
    emit messageReceived(message);
}
