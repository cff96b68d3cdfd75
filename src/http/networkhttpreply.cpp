#include "http/networkhttpreply.h"

#include "http/bodydecoder.h"
#include "http/bodyframing.h"
#include "http/http.h"
#include "http/redactedurl.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaMethod>
#include <QNetworkRequest>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace {

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeader(QHash<QByteArray, QByteArray> &headers, const QByteArray &name)
{
    for (auto it = headers.begin(); it != headers.end();) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameHostAndPort(const QUrl &a, const QUrl &b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

} // namespace

// A child of the thread's manager, so that a reply still waiting when its thread ends goes with the
// manager instead of being left behind on a thread that no longer runs events. It releases itself
// after finished().
NetworkHttpReply::NetworkHttpReply(const HttpRequest &request, Http *client)
    : HttpReply(Http::threadManager()), m_request(request),
      m_headers(request.headers.isEmpty() ? client->requestHeaders() : request.headers),
      m_readTimeoutTimer(new QTimer(this)), m_retryTimer(new QTimer(this)), m_deadlineTimer(new QTimer(this)),
      m_stallTimer(new QTimer(this)), m_retryDelay(client->retryDelay()),
      m_maxRetryAfter(client->maxRetryAfter()), m_maxAttempts(client->maxAttempts()),
      m_maxBodySize(client->maxBodySize()), m_minBodyRate(client->minBodyRate()),
      m_stallWindow(client->stallWindow()),
      m_credentialHeaders(client->credentialHeaders() + request.credentialHeaders), m_url(request.url)
{
    if (request.url.isEmpty()) {
        qWarning() << "Empty URL";
    }
    m_readTimeoutTimer->setSingleShot(true);
    m_readTimeoutTimer->setInterval(client->readTimeout());
    connect(m_readTimeoutTimer, &QTimer::timeout, this, &NetworkHttpReply::readTimeout);
    m_retryTimer->setSingleShot(true);
    // A coarse timer may fire early, and the wait a server asked for is a minimum.
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, &NetworkHttpReply::nextAttempt);
    // A body that trickles, or never ends, restarts the read time-out on every byte.
    m_deadlineTimer->setSingleShot(true);
    connect(m_deadlineTimer, &QTimer::timeout, this, &NetworkHttpReply::deadlinePassed);
    m_deadlineTimer->start(std::max(0, client->deadline()));
    // The read time-out waits for silence, and a byte now and then keeps it from ever firing: a
    // service can hold a caller for the whole deadline that way.
    m_stallTimer->setInterval(std::max(1, m_stallWindow));
    connect(m_stallTimer, &QTimer::timeout, this, &NetworkHttpReply::checkBodyRate);

    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // Addresses can come from web answers; Qt would happily read file: or
        // data: addresses, so only the web's own schemes are fetched.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("unsupported scheme")); });
    } else if (hasSupportedOperation()) {
        issue();
    } else {
        Http::startNetworkReply(m_request, m_headers); // warns
        // The caller has not connected yet.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("unknown operation")); });
    }
}

NetworkHttpReply::~NetworkHttpReply()
{
    dropNetworkReply(true);
}

void NetworkHttpReply::deadlinePassed()
{
    if (m_done) {
        return;
    }
    if (m_networkReply) {
        captureAttempt();
        m_unansweredAttempts += m_statusCode == 0 ? 1 : 0;
    }
    dropNetworkReply(true);
    fail(QStringLiteral("took too long"));
}

bool NetworkHttpReply::hasSupportedOperation() const
{
    return m_request.operation == QNetworkAccessManager::GetOperation ||
           m_request.operation == QNetworkAccessManager::PostOperation ||
           m_request.operation == QNetworkAccessManager::HeadOperation;
}

QUrl NetworkHttpReply::url() const
{
    return m_url;
}

int NetworkHttpReply::statusCode() const
{
    return m_statusCode;
}

QString NetworkHttpReply::reasonPhrase() const
{
    return m_reasonPhrase;
}

QList<QPair<QByteArray, QByteArray>> NetworkHttpReply::headers() const
{
    return m_rawHeaders;
}

QByteArray NetworkHttpReply::header(const QByteArray &name) const
{
    for (const auto &pair : m_rawHeaders) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return pair.second;
        }
    }
    return QByteArray();
}

QByteArray NetworkHttpReply::body() const
{
    return m_bytes;
}

bool NetworkHttpReply::unanswered() const
{
    return m_done && m_attempts > 0 && m_unansweredAttempts == m_attempts;
}

void NetworkHttpReply::nextAttempt()
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&NetworkHttpReply::attemptDue))) {
        issue();
        return;
    }
    dropNetworkReply(true);
    m_readTimeoutTimer->stop();
    emit attemptDue();
}

void NetworkHttpReply::startAttempt()
{
    if (!m_done) {
        issue();
    }
}

void NetworkHttpReply::issue()
{
    dropNetworkReply(true);
    m_bytesSeen = 0;
    m_url = m_request.url;
    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_rawHeaders.clear();
    m_decoder.reset();
    m_bytes.clear();
    m_headChecked = false;
    m_expectedLength = -1;
    m_bodyBytes = 0;
    m_errorBodyBytes = 0;
    m_errorBodyEnded = false;

    m_networkReply = Http::startNetworkReply(m_request, m_headers);
    if (!m_networkReply) {
        fail(QStringLiteral("unknown operation"));
        return;
    }
    connect(m_networkReply, &QNetworkReply::finished, this, &NetworkHttpReply::replyFinished,
            Qt::UniqueConnection);
    connect(m_networkReply, &QNetworkReply::downloadProgress, this, &NetworkHttpReply::downloadProgress,
            Qt::UniqueConnection);
    // Taken as it comes, so that only the decoded body, within its bound, is ever held.
    connect(m_networkReply, &QNetworkReply::readyRead, this, &NetworkHttpReply::readBody,
            Qt::UniqueConnection);
    connect(m_networkReply, &QNetworkReply::metaDataChanged, this, &NetworkHttpReply::checkHead,
            Qt::UniqueConnection);
    // The reader holds no more of the body than this before it stops reading from the socket, so
    // that the body bound is checked as the body comes instead of after all of it was buffered.
    m_networkReply->setReadBufferSize(Http::kReadBufferSize);
    ++m_attempts;
    m_attemptLeft = false;
    emit attemptStarted();
    m_readTimeoutTimer->start();
}

void NetworkHttpReply::headReceived()
{
    if (!m_attemptLeft) {
        m_attemptLeft = true;
        emit attemptLeft();
    }
}

void NetworkHttpReply::checkHead()
{
    headReceived();
    if (!m_networkReply || m_done || m_headChecked) {
        return;
    }
    const int status = m_networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        return;
    }
    m_headChecked = true;
    if (m_request.operation == QNetworkAccessManager::HeadOperation || status < 200 || status == 204 ||
        status == 304) {
        return;
    }
    // Checked here too, so that no network reply, whoever reads it, is taken at a lenient word.
    const BodyFraming framing = BodyFraming::read(m_networkReply->rawHeaderPairs());
    if (!framing.error.isEmpty()) {
        captureAttempt();
        dropNetworkReply(true);
        fail(framing.error);
        return;
    }
    m_expectedLength = framing.length;
    if (m_minBodyRate > 0 && m_stallWindow > 0) {
        m_windowStartBytes = m_bodyBytes + m_errorBodyBytes;
        m_stallTimer->start();
    }
}

void NetworkHttpReply::dropNetworkReply(bool abort)
{
    if (!m_networkReply) {
        return;
    }
    QNetworkReply *reply = m_networkReply;
    m_networkReply = nullptr;
    m_stallTimer->stop();
    reply->disconnect(this);
    headReceived();
    if (abort && reply->isRunning()) {
        reply->abort();
    }
    reply->deleteLater();
}

void NetworkHttpReply::captureAttempt()
{
    if (!m_networkReply) {
        return;
    }
    m_url = m_networkReply->url();
    m_statusCode = m_networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reasonPhrase = m_networkReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    m_rawHeaders = m_networkReply->rawHeaderPairs();
}

void NetworkHttpReply::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal);
    // The time-out measures silence, not the whole transfer: a slow body that keeps coming is never
    // cut, and one that stops half-way does not hang the caller.
    if (bytesReceived > m_bytesSeen) {
        m_bytesSeen = bytesReceived;
        if (m_readTimeoutTimer->isActive()) {
            m_readTimeoutTimer->start();
        }
    }
}

void NetworkHttpReply::readBody()
{
    if (!m_networkReply || m_done) {
        return;
    }
    checkHead();
    if (!m_networkReply || m_done) {
        return;
    }
    const QByteArray bytes = m_networkReply->readAll();
    const int status = m_networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        // Not an answer anyone reads: dropped as it comes, and one that goes on and on is taken as
        // ended, so that its status is acted on now rather than when the deadline cuts it.
        m_errorBodyBytes += bytes.size();
        if (m_errorBodyBytes > Http::kMaxErrorBodySize && !m_errorBodyEnded) {
            m_errorBodyEnded = true;
            replyFinished();
        }
        return;
    }
    m_bodyBytes += bytes.size();
    if (!m_decoder) {
        m_decoder.reset(
            new BodyDecoder(m_networkReply->rawHeader(QByteArrayLiteral("Content-Encoding")), m_maxBodySize));
    }
    if (!m_decoder->add(bytes)) {
        captureAttempt();
        dropNetworkReply(true);
        fail(m_decoder->errorString());
    }
}

void NetworkHttpReply::readTimeout()
{
    if (!m_networkReply || m_done) {
        return;
    }
    captureAttempt();
    // No status yet: the head has not come whole, so the service has not answered at all.
    m_unansweredAttempts += m_statusCode == 0 ? 1 : 0;
    dropNetworkReply(true);
    if (!retryLater(-1)) {
        fail(QStringLiteral("timed out"));
    }
}

void NetworkHttpReply::checkBodyRate()
{
    if (!m_networkReply || m_done) {
        m_stallTimer->stop();
        return;
    }
    const qint64 bytes = m_bodyBytes + m_errorBodyBytes;
    const qint64 received = bytes - m_windowStartBytes;
    m_windowStartBytes = bytes;
    // A window without any byte is silence, which the read time-out judges.
    if (received == 0 || received * 1000 >= qint64(m_minBodyRate) * m_stallWindow) {
        return;
    }
    captureAttempt();
    // Bytes this slow are no answer either: an exchange of nothing else tells of a service that is
    // not there for us, as one that never answers does.
    ++m_unansweredAttempts;
    dropNetworkReply(true);
    if (!retryLater(-1)) {
        fail(QStringLiteral("stalled: %1 bytes in %2 s, below %3 bytes a second")
                 .arg(received)
                 .arg(m_stallWindow / 1000.0)
                 .arg(m_minBodyRate));
    }
}

bool NetworkHttpReply::retryLater(qint64 retryAfterMs)
{
    if (m_retryCount + 1 >= m_maxAttempts) {
        return false;
    }
    // A service that is failing or rate-limiting us gets time to recover: 1 s, 2 s, 4 s, 8 s by default.
    qint64 delay = qint64(m_retryDelay) << m_retryCount;
    if (retryAfterMs >= 0) {
        delay = std::max(delay, retryAfterMs);
    }
    ++m_retryCount;
    m_readTimeoutTimer->stop();
    m_retryTimer->start(int(std::min<qint64>(delay, std::numeric_limits<int>::max())));
    return true;
}

void NetworkHttpReply::replyFinished()
{
    if (!m_networkReply || m_done) {
        return;
    }
    m_readTimeoutTimer->stop();
    checkHead();
    if (!m_networkReply || m_done) {
        return;
    }
    captureAttempt();
    // An error page cut off on purpose is as good as a whole one.
    const QNetworkReply::NetworkError networkError =
        m_errorBodyEnded ? QNetworkReply::NoError : m_networkReply->error();

    if (m_statusCode >= 300 && m_statusCode <= 399) {
        const QByteArray location = m_networkReply->rawHeader(QByteArrayLiteral("Location"));
        if (!isFollowedRedirect(m_statusCode) || location.isEmpty()) {
            fail(QStringLiteral("no redirect target"));
            return;
        }
        if (!m_request.redirectsFollowed) {
            fail(QStringLiteral("redirect not followed"));
            return;
        }
        QString why;
        const QUrl target = redirectTarget(m_url, location, &why);
        if (!target.isValid()) {
            fail(why);
            return;
        }
        if (m_request.redirectsStayOnHost && !sameHostAndPort(m_url, target)) {
            fail(QStringLiteral("redirect to another host refused"));
            return;
        }
        if (++m_redirectCount > Http::kMaxRedirects) {
            fail(QStringLiteral("too many redirects"));
            return;
        }
        if (m_statusCode == 303 && m_request.operation != QNetworkAccessManager::HeadOperation) {
            // "See other": the answer is elsewhere, to be fetched, whatever was asked.
            m_request.operation = QNetworkAccessManager::GetOperation;
            m_request.body.clear();
            removeHeader(m_headers, QByteArrayLiteral("Content-Type"));
        }
        if (!sameOrigin(m_url, target)) {
            // Credentials and form data were meant for the origin that was asked, not for whoever it
            // points at.
            removeHeader(m_headers, QByteArrayLiteral("Authorization"));
            removeHeader(m_headers, QByteArrayLiteral("Proxy-Authorization"));
            removeHeader(m_headers, QByteArrayLiteral("Cookie"));
            for (const QByteArray &name : qAsConst(m_credentialHeaders)) {
                removeHeader(m_headers, name);
            }
            if (m_request.operation == QNetworkAccessManager::PostOperation) {
                if (m_statusCode == 307 || m_statusCode == 308) {
                    fail(QStringLiteral("redirect would send the request body to another origin"));
                    return;
                }
                m_request.operation = QNetworkAccessManager::GetOperation;
                m_request.body.clear();
                removeHeader(m_headers, QByteArrayLiteral("Content-Type"));
            }
        }
        m_request.url = target;
        nextAttempt();
        return;
    }

    if (m_statusCode >= 500 && m_statusCode <= 599) {
        qint64 retryAfter = -1;
        const QByteArray value = m_networkReply->rawHeader(QByteArrayLiteral("Retry-After"));
        if (!value.isEmpty()) {
            retryAfter = retryAfterMilliseconds(value, QDateTime::currentDateTimeUtc());
        }
        if (retryAfter > m_maxRetryAfter) {
            // Asking again sooner than the service wants is no use, and waiting longer than this
            // would hold every lookup behind this one.
            fail(QStringLiteral("the service asks to be left alone for longer than %1 s")
                     .arg(QString::number(m_maxRetryAfter / 1000.0)));
            return;
        }
        if (retryLater(retryAfter)) {
            dropNetworkReply(true);
            return;
        }
        fail(QString());
        return;
    }

    if (networkError == QNetworkReply::NoError && m_statusCode >= 200 && m_statusCode <= 299) {
        readBody();
        if (m_done) {
            return;
        }
        if (!m_decoder) {
            m_decoder.reset(new BodyDecoder(m_networkReply->rawHeader(QByteArrayLiteral("Content-Encoding")),
                                            m_maxBodySize));
        }
        if (m_expectedLength >= 0 && m_bodyBytes != m_expectedLength) {
            // Counted here, whatever the network reply made of it.
            fail(QStringLiteral("transfer broken: %1 of %2 body bytes")
                     .arg(m_bodyBytes)
                     .arg(m_expectedLength));
            return;
        }
        if (!m_decoder->finish()) {
            fail(m_decoder->errorString());
            return;
        }
        m_bytes = m_decoder->bytes();
        m_decoder.reset();
        succeed();
        return;
    }

    if (networkError != QNetworkReply::NoError && m_statusCode >= 200 && m_statusCode <= 299) {
        fail(QStringLiteral("transfer broken: %1").arg(m_networkReply->errorString()));
    } else if (m_statusCode == 0) {
        fail(m_networkReply->errorString());
    } else {
        fail(QString());
    }
}

void NetworkHttpReply::succeed()
{
    m_done = true;
    m_readTimeoutTimer->stop();
    m_retryTimer->stop();
    m_deadlineTimer->stop();
    m_stallTimer->stop();
    emit data(m_bytes);
    emit finished(*this);
    dropNetworkReply(false);
    deleteLater();
}

void NetworkHttpReply::fail(const QString &detail)
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_readTimeoutTimer->stop();
    m_retryTimer->stop();
    m_deadlineTimer->stop();
    m_stallTimer->stop();
    m_decoder.reset();
    m_bytes.clear();
    QString message = errorMessage();
    if (!detail.isEmpty()) {
        // Qt's own texts may name the URL too.
        QString safeDetail = detail;
        safeDetail.replace(m_url.toString(), redactedUrl(m_url));
        message += QStringLiteral(" (") + safeDetail + QLatin1Char(')');
    }
    // A transfer that broke after a 2xx status must not look like a success to the layers that
    // store answers by their status.
    if (m_statusCode >= 200 && m_statusCode <= 299) {
        m_statusCode = 0;
    }
    emit error(message);
    emit finished(*this);
    dropNetworkReply(true);
    deleteLater();
}

// Callers log this text, and service URLs carry API keys in their queries.
QString NetworkHttpReply::errorMessage() const
{
    return redactedUrl(m_url) + QLatin1Char(' ') + QString::number(m_statusCode) + QLatin1Char(' ') +
           m_reasonPhrase;
}

QUrl NetworkHttpReply::redirectTarget(const QUrl &from, const QByteArray &location, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why) {
            *why = reason;
        }
        return QUrl();
    };
    const QByteArray trimmed = location.trimmed();
    if (trimmed.isEmpty()) {
        return refuse(QStringLiteral("no redirect target"));
    }
    const QUrl relative = QUrl::fromEncoded(trimmed, QUrl::TolerantMode);
    if (!relative.isValid()) {
        return refuse(QStringLiteral("invalid redirect target"));
    }
    const QUrl target = from.resolved(relative);
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return refuse(QStringLiteral("redirect to an unsupported scheme"));
    }
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        scheme == QLatin1String("http")) {
        return refuse(QStringLiteral("redirect from https to http refused"));
    }
    if (target.host().isEmpty() || !target.isValid()) {
        return refuse(QStringLiteral("invalid redirect target"));
    }
    return target;
}

bool NetworkHttpReply::sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && sameHostAndPort(a, b);
}

qint64 NetworkHttpReply::retryAfterMilliseconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray trimmed = value.trimmed();
    bool ok = false;
    const qint64 seconds = trimmed.toLongLong(&ok);
    if (!ok && !trimmed.isEmpty() &&
        std::all_of(trimmed.cbegin(), trimmed.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Too many digits for a number: longer than anyone waits.
        return std::numeric_limits<qint64>::max();
    }
    if (ok) {
        if (seconds < 0) {
            return -1;
        }
        return std::min<qint64>(seconds, std::numeric_limits<qint64>::max() / 1000) * 1000;
    }
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(trimmed),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!date.isValid()) {
        return -1;
    }
    date.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, now.msecsTo(date));
}
