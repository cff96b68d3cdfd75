#pragma once

#include "http/httprequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

class ConnectionPool;
class QNetworkReply;
class QObject;

// The asynchronous HTTP client. Http::request returns at once an object that emits
// "data(QByteArray)", "error(QString)" and "finished(HttpReply)"; layers (throttling, caches)
// subclass Http and override the virtual request(const HttpRequest &). A layer that overrides it
// should add `using Http::request;` so that the convenience overload stays visible.
//
// Requests may be made from any thread with an event loop; each thread gets its own network
// manager (the owner of its replies) and its own kept connections, and a reply lives on (and signals
// on) the thread that made the request.
class Http
{
public:
    Http();
    virtual ~Http() = default;

    // The shared default client, created on first use and never deleted.
    static Http *instance();

    // "Accept-Charset" = "utf-8" and "Connection" = "Keep-Alive"; copied by every new client.
    static const QHash<QByteArray, QByteArray> &defaultRequestHeaders();

    // The read time-out copied by clients constructed afterwards (10000 ms initially).
    static void setDefaultReadTimeout(int milliseconds);
    static int defaultReadTimeout();

    virtual QObject *request(const HttpRequest &request);
    QObject *request(const QUrl &url, int operation = QNetworkAccessManager::GetOperation,
                     const QByteArray &body = QByteArray(), quint32 offset = 0);
    QObject *get(const QUrl &url);
    // An empty contentType sends "application/x-www-form-urlencoded".
    QObject *post(const QUrl &url, const QByteArray &body, const QByteArray &contentType = QByteArray());
    QObject *post(const QUrl &url, const QMap<QString, QString> &params);
    // The request that post(url, params) sends.
    HttpRequest formPost(const QUrl &url, const QMap<QString, QString> &params) const;

    // The stored answer to the request, read at once from a cache of this layer: empty when it has
    // none (or none fresh). Never sends anything. A caller that rejects what it got calls
    // dropCached(), as a reply's rejectAnswer() drops an answer that came through a reply.
    virtual QByteArray cachedBody(const HttpRequest &request);
    virtual void dropCached(const HttpRequest &request);

    // Starts one network exchange on the calling thread, read by our own strict reader over a kept
    // connection when one is idle; the caller owns the result. Redirects are not followed here, and
    // the body comes as sent, compressed or not (no size bound or decoding applies). Null for an
    // unknown operation.
    QNetworkReply *networkReply(const HttpRequest &request);

    QHash<QByteArray, QByteArray> &requestHeaders();
    const QHash<QByteArray, QByteArray> &requestHeaders() const;
    void addRequestHeader(const QByteArray &name, const QByteArray &value);
    // A header that carries a credential of the origin (an API key, a session): sent like any other,
    // but dropped on a redirect to another origin.
    void addCredentialHeader(const QByteArray &name, const QByteArray &value);
    const QList<QByteArray> &credentialHeaders() const { return m_credentialHeaders; }

    // Milliseconds without any incoming body byte after which an attempt is given up.
    int readTimeout() const;
    void setReadTimeout(int milliseconds);

    // Server errors (5xx) and time-outs are tried again after a wait: retryDelay() before the first
    // re-issue, doubling each time. A "Retry-After" answer header lengthens the wait; one that asks
    // for more than maxRetryAfter() ends the exchange instead (an unreadable one is ignored).
    int retryDelay() const;
    void setRetryDelay(int milliseconds);
    int maxRetryAfter() const;
    void setMaxRetryAfter(int milliseconds);
    // Attempts per exchange, the first one included (1: no retries).
    int maxAttempts() const { return m_maxAttempts; }
    void setMaxAttempts(int attempts) { m_maxAttempts = attempts < 1 ? 1 : attempts; }

    // The largest body an exchange may bring, counted after any content decoding; a longer one ends
    // the exchange with an error.
    qint64 maxBodySize() const { return m_maxBodySize; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // Milliseconds an exchange may take in all, retries and redirects included, however steadily its
    // body keeps coming.
    int deadline() const { return m_deadline; }
    void setDeadline(int milliseconds) { m_deadline = milliseconds; }

    // The floor under a body that keeps coming: an attempt whose answer brings fewer than
    // minBodyRate() bytes a second, over any stallWindow() ms once its head is in, has stalled and
    // fails as a time-out does. A window without any byte is left to the read time-out. 0 turns
    // the floor off.
    int minBodyRate() const { return m_minBodyRate; }
    void setMinBodyRate(int bytesPerSecond) { m_minBodyRate = bytesPerSecond; }
    int stallWindow() const { return m_stallWindow; }
    void setStallWindow(int milliseconds) { m_stallWindow = milliseconds; }

    static constexpr int kMaxAttempts = 5;
    static constexpr int kMaxRedirects = 5;
    static constexpr int kDefaultRetryDelay = 1000;
    static constexpr int kDefaultMaxRetryAfter = 5000;
    static constexpr qint64 kDefaultMaxBodySize = 64 * 1024 * 1024;
    static constexpr int kDefaultDeadline = 180000;
    static constexpr int kDefaultMinBodyRate = 1024;
    static constexpr int kDefaultStallWindow = 10000;
    // What is read of an answer outside 2xx before its status is acted on; it is not kept.
    static constexpr qint64 kMaxErrorBodySize = 64 * 1024;
    // What the reader may hold of a body that has not been read yet.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;

private:
    friend class NetworkHttpReply;
    // The calling thread's manager, created on its first request; a worker thread's is deleted (with
    // the replies still in flight on it) when that thread ends.
    static QNetworkAccessManager *threadManager();
    // The calling thread's idle connections, which go with its manager.
    static ConnectionPool *threadConnections();
    static QNetworkReply *startNetworkReply(const HttpRequest &request,
                                            const QHash<QByteArray, QByteArray> &headers);

    QHash<QByteArray, QByteArray> m_headers;
    int m_readTimeout;
    int m_retryDelay = kDefaultRetryDelay;
    int m_maxRetryAfter = kDefaultMaxRetryAfter;
    int m_maxAttempts = kMaxAttempts;
    qint64 m_maxBodySize = kDefaultMaxBodySize;
    int m_deadline = kDefaultDeadline;
    int m_minBodyRate = kDefaultMinBodyRate;
    int m_stallWindow = kDefaultStallWindow;
    QList<QByteArray> m_credentialHeaders;
};
