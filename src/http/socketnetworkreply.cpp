/*
 * Implements a QNetworkReply that speaks HTTP/1.1 itself over a QTcpSocket or QSslSocket, new or
 * taken from a ConnectionPool. The constructor builds the whole request up front, then either
 * reuses a pooled socket or connects a new one, and sendRequest writes the request once the
 * connection is ready. readSocket drives parseStep, a state machine that runs from the status line
 * through the headers to a plain or chunked body and then to Done. Body bytes move from m_input
 * into m_buffer, which readData hands to the reader, and the reader's read buffer size bounds how
 * much is held. succeed returns a cleanly ended connection to the pool, fail always discards it,
 * and any ending reached inside the constructor is reported a turn later.
 */
#include "http/socketnetworkreply.h"

#include "http/bodyframing.h"
#include "http/connectionpool.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// What the socket itself may hold beside the reply's own buffer.
constexpr qint64 kSocketBufferSize = 1024 * 1024;
// Bytes taken from the socket per read; the parse loop works through them before reading again, so
// m_input holds little more than one chunk plus an unfinished line.
constexpr qint64 kReadChunk = 64 * 1024;

// Framing and connection handling are this reply's own; a caller's value would contradict them.
bool isOwnHeader(const QByteArray &name)
{
    // Caller headers with these names are skipped; the constructor writes Host, Connection and,
    // for POST, Content-Length itself.
    static const char *const kOwn[] = {
        "Host", "Content-Length", "Transfer-Encoding", "Connection", "Expect", "Keep-Alive", "TE", "Upgrade"};
    for (const char *own : kOwn) {
        if (name.compare(own, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// False for empty text, so a status code field must hold actual digits.
bool isDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isDigit);
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A CR, LF or NUL in any request part would end a line early on the wire.
bool breaksLine(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// Maps socket errors to the nearest reply error; anything unlisted becomes UnknownNetworkError.
QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

SocketNetworkReply::SocketNetworkReply(const QNetworkRequest &request,
                                       QNetworkAccessManager::Operation operation, const QByteArray &body,
                                       ConnectionPool *pool, QObject *parent)
    : QNetworkReply(parent), m_pool(pool), m_url(request.url())
{
    // Filled in so the accessors inherited from QNetworkReply answer the same way they do for Qt's
    // own replies.
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, so QIODevice keeps no copy of its own: readData serves straight from m_buffer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl url = request.url();
    m_origin = ConnectionPool::originKey(url);
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) {
        target.prepend('/');
    }
    // The authority without user info, port included when given, so credentials in the URL never
    // reach the Host line.
    const QByteArray host = url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    // Collected across every part and acted on only once the head is built, so a single check
    // covers all of them.
    bool malformed = breaksLine(target) || breaksLine(host) || target.contains(' ');
    const bool post = operation == QNetworkAccessManager::PostOperation;
    // Any operation other than POST or HEAD is sent as GET.
    const QByteArray method = post                                                ? "POST"
                              : operation == QNetworkAccessManager::HeadOperation ? "HEAD"
                                                                                  : "GET";
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names) {
        if (isOwnHeader(name)) {
            continue;
        }
        const QByteArray value = request.rawHeader(name);
        // A line break in a header would let its text write headers (or a request) of its own.
        malformed = malformed || breaksLine(name) || name.contains(':') || breaksLine(value);
        head += name + ": " + value + "\r\n";
    }
    if (post) {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    // Keep-Alive is asked for only when a pool can take the connection back; canKeepConnection
    // also requires m_pool.
    head += m_pool ? "Connection: Keep-Alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // Kept until the first answer byte arrives, so that retryOnNewConnection can send it again.
    m_requestBytes = post ? head + body : head;
    // Until the caller has connected, an ending is reported on the next turn.
    m_constructing = true;
    // No socket is opened for a malformed request; the failure is reported on the next turn
    // because m_constructing is still set.
    if (malformed) {
        fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("malformed request"));
        m_constructing = false;
        return;
    }
    QTcpSocket *kept = m_pool ? m_pool->take(m_origin, post ? ConnectionPool::postIdleLimit() : -1) : nullptr;
    // A pooled socket is already connected and emits no connected or encrypted signal, so the
    // write has to be started by a timer. m_reused allows one resend if the server turns out to
    // have closed it.
    if (kept) {
        m_reused = true;
        adoptSocket(kept);
        // Written on the next turn, when the caller has connected.
        QTimer::singleShot(0, this, &SocketNetworkReply::sendRequest);
    } else {
        connectSocket();
    }
    m_constructing = false;
}

// Reparented so the socket dies with the reply. Capping its buffer at kSocketBufferSize stops
// reads from the network once the reader falls behind.
void SocketNetworkReply::adoptSocket(QTcpSocket *socket)
{
    m_socket = socket;
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketNetworkReply::readSocket);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SocketNetworkReply::socketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &SocketNetworkReply::socketClosed);
    connect(m_socket, &QIODevice::bytesWritten, this, &SocketNetworkReply::requestWritten);
}

// Over TLS, sendRequest waits for the handshake (encrypted) rather than for the bare TCP
// connection.
void SocketNetworkReply::connectSocket()
{
    const bool tls = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QSslSocket *ssl = nullptr;
    QTcpSocket *socket = nullptr;
    if (tls) {
        ssl = new QSslSocket(this);
        // Verified against the host asked for; certificate errors are never ignored.
        ssl->setPeerVerifyName(m_url.host());
        connect(ssl, &QSslSocket::encrypted, this, &SocketNetworkReply::sendRequest);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, &SocketNetworkReply::sendRequest);
    }
    adoptSocket(socket);
    // The scheme's default port is used when the URL gives none.
    const quint16 port = quint16(m_url.port(tls ? 443 : 80));
    // The system may refuse the connection inside the call (no route, the broadcast address, no
    // descriptors left).
    if (ssl) {
        ssl->connectToHostEncrypted(m_url.host(), port);
    } else {
        m_socket->connectToHost(m_url.host(), port);
    }
}

// Signals are disconnected before abort so the socket's own disconnected and error signals do not
// re-enter this reply.
void SocketNetworkReply::dropSocket()
{
    if (!m_socket) {
        return;
    }
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Maybe inside one of its own signals.
    socket->deleteLater();
}

// A kept connection that the server closed while it was idle (the first write or the first read got
// nothing): no byte of the answer came, so the request is sent once more, on a new connection. That
// is no second try at a broken answer. A POST goes again only when none of it had left.
bool SocketNetworkReply::retryOnNewConnection()
{
    // A resend is allowed only on a reused connection, before any answer byte has arrived, while
    // the reply is unfinished; a POST also needs that none of it was written.
    if (!m_reused || m_answerStarted || m_state == State::Done ||
        (operation() == QNetworkAccessManager::PostOperation && m_wrote)) {
        return false;
    }
    // Every piece of parse and connection state is reset, as though the request had never been
    // sent.
    dropSocket();
    m_reused = false;
    m_wrote = false;
    m_peerClosed = false;
    m_input.clear();
    m_inputPos = 0;
    m_headBytes = 0;
    m_state = State::Connecting;
    connectSocket();
    return true;
}

// Set on any write, even a partial one, which is enough to rule out resending a POST.
void SocketNetworkReply::requestWritten()
{
    m_wrote = true;
}

// The socket has to be clean for the next request: its framing fully consumed, the peer still
// connected and nothing unread on either side.
bool SocketNetworkReply::canKeepConnection() const
{
    // Only an answer whose end its head told, read to that end and not one byte past it.
    return m_pool && m_socket && m_keepAlive && !m_peerClosed && (m_chunked || m_total >= 0) &&
           m_socket->state() == QAbstractSocket::ConnectedState && m_inputPos == m_input.size() &&
           m_socket->bytesAvailable() == 0;
}

// A socket still owned here was never handed back to the pool, so it is aborted with its signals
// already cut.
SocketNetworkReply::~SocketNetworkReply()
{
    // A connection with an answer (or part of one) unread is never kept.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// Does nothing once finished; otherwise it ends the reply with OperationCanceledError and emits
// finished.
void SocketNetworkReply::abort()
{
    if (m_state == State::Done) {
        return;
    }
    fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

// QNetworkReply's own count plus the unread part of m_buffer, which the base class does not know
// about.
qint64 SocketNetworkReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (m_buffer.size() - m_bufferPos);
}

// A larger limit may free room for bytes already parked in m_input, so a read is queued.
void SocketNetworkReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    scheduleRead();
}

// Returns -1 only when finished and drained, which marks the end of the stream; it returns 0 while
// more may still come.
qint64 SocketNetworkReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, m_buffer.size() - m_bufferPos);
    if (count <= 0) {
        return m_state == State::Done ? -1 : 0;
    }
    std::memcpy(data, m_buffer.constData() + m_bufferPos, size_t(count));
    m_bufferPos += int(count);
    if (m_bufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
    }
    // Room again: what waits in the socket is taken on the next turn.
    scheduleRead();
    return count;
}

// A limit of 0 or less means unbounded. For example, a limit of 65536 with 40000 unread bytes
// leaves 25536.
qint64 SocketNetworkReply::room() const
{
    const qint64 limit = readBufferSize();
    if (limit <= 0) {
        return std::numeric_limits<qint64>::max();
    }
    return std::max<qint64>(0, limit - (m_buffer.size() - m_bufferPos));
}

// At most one queued read at a time; none while connecting, since nothing has been sent yet.
void SocketNetworkReply::scheduleRead()
{
    if (m_readScheduled || m_state == State::Done || m_state == State::Connecting) {
        return;
    }
    m_readScheduled = true;
    QTimer::singleShot(0, this, &SocketNetworkReply::readSocket);
}

// Guards against a second call from the timer or from the socket signal. The direct readSocket
// parses bytes already waiting without needing a new readyRead.
void SocketNetworkReply::sendRequest()
{
    if (m_state != State::Connecting) {
        return;
    }
    m_state = State::StatusLine;
    m_socket->write(m_requestBytes);
    readSocket();
}

// A remote close is treated like a disconnect, so whatever the socket still holds is read before
// judging.
void SocketNetworkReply::socketError()
{
    if (m_state == State::Done) {
        return;
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        socketClosed();
        return;
    }
    if (retryOnNewConnection()) {
        return;
    }
    fail(replyError(error), m_socket->errorString());
}

// While still connecting nothing was sent, so a reused connection is simply retried.
void SocketNetworkReply::socketClosed()
{
    if (m_state == State::Done) {
        return;
    }
    m_peerClosed = true;
    if (m_state == State::Connecting) {
        if (!retryOnNewConnection()) {
            fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
        }
        return;
    }
    // What the socket still holds is read first.
    scheduleRead();
}

void SocketNetworkReply::readSocket()
{
    m_readScheduled = false;
    if (m_state == State::Done || m_state == State::Connecting) {
        return;
    }
    // Progress and readyRead are emitted only when body bytes moved during this pass.
    const qint64 receivedBefore = m_received;
    bool waitsForRoom = false;
    for (;;) {
        const Step step = parseStep();
        if (step == Step::Ended) {
            return;
        }
        if (step == Step::Progress) {
            continue;
        }
        if (step == Step::NeedRoom) {
            waitsForRoom = true;
            break;
        }
        // Consumed input is cut off before appending, so m_input does not keep growing.
        if (m_inputPos > 0) {
            m_input.remove(0, m_inputPos);
            m_inputPos = 0;
        }
        const QByteArray more = m_socket->read(kReadChunk);
        if (more.isEmpty()) {
            break;
        }
        // The first byte from the server rules out a resend, so the request bytes are freed.
        m_answerStarted = true;
        m_requestBytes.clear();
        m_input += more;
    }
    // A receiver may abort inside either signal, so the state is checked again after each.
    if (m_received > receivedBefore) {
        emit downloadProgress(m_received, m_total);
        if (m_state == State::Done) {
            return;
        }
        emit readyRead();
        if (m_state == State::Done) {
            return;
        }
    }
    // Whatever is left unparsed now is an unfinished line, which a closed connection never completes.
    if (m_peerClosed && !waitsForRoom && m_socket->bytesAvailable() == 0) {
        if (retryOnNewConnection()) {
            return;
        }
        // A body with no announced length (m_left < 0) ends with the connection; any other state
        // at a close means the answer was cut short.
        if (m_state == State::Body && m_left < 0) {
            succeed();
        } else {
            fail(QNetworkReply::RemoteHostClosedError,
                 QStringLiteral("Connection closed before the answer was complete"));
        }
    }
}

// Returns Progress after consuming something, NeedInput when a line or body byte is missing,
// NeedRoom when the reader's buffer is full, and Ended when finished or failed.
SocketNetworkReply::Step SocketNetworkReply::parseStep()
{
    switch (m_state) {
    case State::StatusLine: {
        QByteArray line;
        // A false result is either an incomplete line or a failure; the state tells the two apart.
        if (!takeLine(&line, true)) {
            return m_state == State::Done ? Step::Ended : Step::NeedInput;
        }
        if (line.isEmpty()) {
            // An empty line before a status line is tolerated; the head bound still counts it.
            return Step::Progress;
        }
        // "HTTP/1.<digit> <three digits>", then a blank and the reason, or nothing.
        const bool wellFormed = line.size() >= 12 && line.startsWith("HTTP/1.") && isDigit(line.at(7)) &&
                                line.at(8) == ' ' && isDigits(line.mid(9, 3)) &&
                                (line.size() == 12 || line.at(12) == ' ');
        // For "HTTP/1.1 200 OK" the status is 200 and the reason "OK"; "HTTP/1.1 200" also passes,
        // with an empty reason. Malformed lines give 0 and fail, as do codes below 100.
        const int status = wellFormed ? line.mid(9, 3).toInt() : 0;
        if (status < 100) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed status line"));
            return Step::Ended;
        }
        m_status = status;
        // Only HTTP/1.1 starts as reusable; headEnded can only clear this flag, so an HTTP/1.0
        // answer is never kept.
        m_keepAlive = line.at(7) == '1';
        m_reason = line.mid(13);
        // Cleared for each status line, so the headers of an interim answer are discarded.
        m_headers.clear();
        m_headerLines = 0;
        m_state = State::Headers;
        return Step::Progress;
    }
    case State::Headers: {
        QByteArray line;
        if (!takeLine(&line, true)) {
            return m_state == State::Done ? Step::Ended : Step::NeedInput;
        }
        if (line.isEmpty()) {
            return headEnded() ? Step::Progress : Step::Ended;
        }
        return headLine(line) ? Step::Progress : Step::Ended;
    }
    case State::Body:
    case State::ChunkData: {
        // In Body this means the announced length is complete; in ChunkData it means the chunk is
        // complete and its CRLF is due.
        if (m_left == 0) {
            if (m_state == State::Body) {
                succeed();
                return Step::Ended;
            }
            m_state = State::ChunkEnd;
            return Step::Progress;
        }
        const qint64 pending = m_input.size() - m_inputPos;
        if (pending == 0) {
            return Step::NeedInput;
        }
        // Bounded by the unparsed input, the reader's room and, when known, the bytes still due.
        qint64 count = std::min(pending, room());
        if (count == 0) {
            return Step::NeedRoom;
        }
        if (m_left > 0) {
            count = std::min(count, m_left);
            m_left -= count;
        }
        takeBody(count);
        return Step::Progress;
    }
    case State::ChunkSize: {
        QByteArray line;
        if (!takeLine(&line, false)) {
            return m_state == State::Done ? Step::Ended : Step::NeedInput;
        }
        // For "1a;name=v" the digits are "1a", which is 26 bytes. The limit of 15 hex digits keeps
        // the value below 2^60, so it fits in qint64.
        const int semicolon = line.indexOf(';');
        QByteArray digits = semicolon < 0 ? line : line.left(semicolon);
        while (digits.endsWith(' ') || digits.endsWith('\t')) {
            digits.chop(1);
        }
        // Hexadecimal digits only: no sign, no "0x", nothing after them but an extension.
        const bool ok = !digits.isEmpty() && digits.size() <= 15 &&
                        std::all_of(digits.cbegin(), digits.cend(), isHexDigit);
        const qint64 size = ok ? digits.toLongLong(nullptr, 16) : -1;
        if (!ok || size < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed chunked body"));
            return Step::Ended;
        }
        // A zero size marks the last chunk; trailers follow, counted afresh.
        if (size == 0) {
            m_headerLines = 0;
            m_state = State::Trailer;
        } else {
            m_left = size;
            m_state = State::ChunkData;
        }
        return Step::Progress;
    }
    // The line after chunk data must be empty, or the chunk sizes and the data are out of step.
    case State::ChunkEnd: {
        QByteArray line;
        if (!takeLine(&line, false)) {
            return m_state == State::Done ? Step::Ended : Step::NeedInput;
        }
        if (!line.isEmpty()) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed chunked body"));
            return Step::Ended;
        }
        m_state = State::ChunkSize;
        return Step::Progress;
    }
    // Trailer lines are counted toward the head bounds and then discarded; they never become
    // headers.
    case State::Trailer: {
        QByteArray line;
        if (!takeLine(&line, true)) {
            return m_state == State::Done ? Step::Ended : Step::NeedInput;
        }
        if (line.isEmpty()) {
            succeed();
            return Step::Ended;
        }
        if (++m_headerLines > kMaxHeaderLines) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("too many trailer lines"));
            return Step::Ended;
        }
        return Step::Progress;
    }
    case State::Connecting:
    case State::Done:
        break;
    }
    return Step::Ended;
}

// Consumes nothing unless a full line is present, but checks the bounds even before the LF
// arrives, so a line that never ends fails as soon as it passes a limit.
bool SocketNetworkReply::takeLine(QByteArray *line, bool countsToHead)
{
    const int end = m_input.indexOf('\n', m_inputPos);
    const int stop = end < 0 ? m_input.size() : end;
    // A CR ends a line only before its LF; one alone would make lines of its own to other readers.
    for (int cr = m_input.indexOf('\r', m_inputPos); cr >= 0 && cr < stop;
         cr = m_input.indexOf('\r', cr + 1)) {
        // A CR that is the last byte received so far is left for the next pass, since its LF may
        // still be on the way.
        if (cr + 1 < m_input.size() && m_input.at(cr + 1) != '\n') {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed answer line"));
            return false;
        }
    }
    // The length includes the LF.
    const qint64 length = (end < 0 ? m_input.size() : end + 1) - m_inputPos;
    if (countsToHead && m_headBytes + length > kMaxHeadBytes) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("answer head too large"));
        return false;
    }
    if (length > kMaxLineBytes) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("answer line too long"));
        return false;
    }
    if (end < 0) {
        return false;
    }
    *line = m_input.mid(m_inputPos, end - m_inputPos);
    if (line->endsWith('\r')) {
        line->chop(1);
    }
    m_inputPos = end + 1;
    if (countsToHead) {
        m_headBytes += length;
    }
    return true;
}

bool SocketNetworkReply::headLine(const QByteArray &line)
{
    if (++m_headerLines > kMaxHeaderLines) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("too many header lines"));
        return false;
    }
    if (line.contains('\0')) {
        // Readers that stop at a NUL would see another header than the one sent.
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed header line"));
        return false;
    }
    // A continuation line is appended to the last header's value after a single space.
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An obsolete continuation of the previous header's value.
        if (m_headers.isEmpty()) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed header line"));
            return false;
        }
        m_headers.last().second += ' ' + line.trimmed();
        return true;
    }
    const int colon = line.indexOf(':');
    // A line with no colon, or one that starts with a colon, gives no name and fails.
    const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
    if (name.isEmpty() || name.contains(' ') || name.contains('\t')) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("malformed header line"));
        return false;
    }
    m_headers.append({name, line.mid(colon + 1).trimmed()});
    return true;
}

bool SocketNetworkReply::headEnded()
{
    if (m_status < 200) {
        // Interim answers ("100 Continue", "103 Early Hints") precede the real one; a switch of
        // protocols was never asked for.
        if (m_status == 101 || ++m_interimAnswers > kMaxInterimAnswers) {
            fail(QNetworkReply::ProtocolFailure, m_status == 101
                                                     ? QStringLiteral("unexpected protocol switch")
                                                     : QStringLiteral("too many interim answers"));
            return false;
        }
        m_state = State::StatusLine;
        return true;
    }

    // Repeated headers are joined as Qt's own client joins them.
    QList<QPair<QByteArray, QByteArray>> joined;
    for (const auto &header : qAsConst(m_headers)) {
        auto it =
            std::find_if(joined.begin(), joined.end(), [&header](const QPair<QByteArray, QByteArray> &seen) {
                return seen.first.compare(header.first, Qt::CaseInsensitive) == 0;
            });
        if (it == joined.end()) {
            joined.append(header);
        } else {
            it->second += ", " + header.second;
        }
    }
    for (const auto &header : qAsConst(joined)) {
        setRawHeader(header.first, header.second);
    }
    // Set before metaDataChanged, so listeners see the status along with the headers.
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));

    for (const auto &header : qAsConst(joined)) {
        if (header.first.compare("Connection", Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Any "close" token in any Connection header rules out reuse.
        for (const QByteArray &token : header.second.split(',')) {
            m_keepAlive = m_keepAlive && token.trimmed().compare("close", Qt::CaseInsensitive) != 0;
        }
    }

    m_left = -1;
    if (m_status == 204 || m_status == 304 || operation() == QNetworkAccessManager::HeadOperation) {
        // The head of an answer to HEAD tells the body a GET would get, and none follows.
        m_left = 0;
    } else {
        // Without chunks or a length, the body ends with the connection.
        const BodyFraming framing = BodyFraming::read(joined);
        if (!framing.error.isEmpty()) {
            fail(QNetworkReply::ProtocolFailure, framing.error);
            return false;
        }
        m_chunked = framing.chunked;
        m_left = framing.length;
    }
    // The total is -1 for chunked bodies or unknown lengths, and is reported that way in
    // downloadProgress.
    m_total = m_chunked ? -1 : m_left;
    m_state = m_chunked ? State::ChunkSize : State::Body;
    emit metaDataChanged();
    // A metaDataChanged receiver may abort, in which case parsing has to stop.
    return m_state != State::Done;
}

// m_buffer is compacted when fully read, or when at least half has been read (100 bytes with 60
// read drops those 60), so it neither grows without bound nor shifts on every small read.
void SocketNetworkReply::takeBody(qint64 count)
{
    if (m_bufferPos > 0 && m_bufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
    } else if (m_bufferPos > 0 && m_bufferPos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_bufferPos);
        m_bufferPos = 0;
    }
    m_buffer.append(m_input.constData() + m_inputPos, int(count));
    m_inputPos += int(count);
    m_received += count;
}

void SocketNetworkReply::succeed()
{
    m_state = State::Done;
    m_requestBytes.clear();
    // The connection is judged while the socket is still held, because dropping it first would
    // make it look closed.
    if (canKeepConnection()) {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        m_pool->put(m_origin, socket);
    } else {
        dropSocket();
    }
    emit downloadProgress(m_received, m_received);
    // readyRead is emitted only if unread bytes remain for the reader.
    if (m_buffer.size() > m_bufferPos) {
        emit readyRead();
    }
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

void SocketNetworkReply::fail(NetworkError code, const QString &text)
{
    m_state = State::Done;
    m_requestBytes.clear();
    // Never kept after an error: what is left on it is out of step.
    dropSocket();
    setError(code, text);
    setFinished(true);
    // Inside the constructor the caller cannot have connected yet, so errorOccurred and finished
    // are queued for the next turn; the error and finished flag are already set.
    if (m_constructing) {
        QTimer::singleShot(0, this, [this, code] {
            emit errorOccurred(code);
            emit finished();
        });
        return;
    }
    emit errorOccurred(code);
    emit finished();
}
