#include "http/http.h"

#include "http/connectionpool.h"
#include "http/networkhttpreply.h"
#include "http/socketnetworkreply.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QtDebug>

#include <atomic>

namespace {

std::atomic<int> s_defaultReadTimeout{10000};

// One manager per thread. Thread-local storage rather than a map keyed by QThread*, because a new
// thread may reuse the address of one that ended and would inherit a manager of a dead thread.
// QThreadStorage rather than thread_local: it releases a worker thread's manager while the thread
// finishes, before QThread::wait() returns, whereas thread_local destructors run after that, when
// the thread's owner may already be deleting the QThread or the process may be exiting.
struct ThreadManager
{
    QNetworkAccessManager *manager = nullptr;
    // A child of the manager, so that a worker thread's kept connections close with it.
    ConnectionPool *connections = nullptr;
    bool mainThread = false;

    ~ThreadManager()
    {
        // The manager keeps threads of its own, and its replies (with the NetworkHttpReplys that are
        // still waiting on them) go with it. The main thread's is left alone, since the application
        // object is already being destroyed when the main thread's storage is released.
        if (!mainThread) {
            delete manager;
        }
    }
};

// Held here as well, so that the main thread's manager stays reachable until exit after its storage
// entry has gone. Volatile: it is never read, and the optimiser would drop the store otherwise.
QNetworkAccessManager *volatile s_mainThreadManager = nullptr;

QThreadStorage<ThreadManager *> &threadManagers()
{
    // Never destroyed: threads may still finish while statics are torn down at exit.
    static auto *const s_managers = new QThreadStorage<ThreadManager *>;
    return *s_managers;
}

// No service needs cookies, and a jar would hand one service's cookie to another on the same host.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};

} // namespace

QNetworkAccessManager *Http::threadManager()
{
    QThreadStorage<ThreadManager *> &managers = threadManagers();
    if (!managers.hasLocalData()) {
        auto *entry = new ThreadManager;
        entry->manager = new QNetworkAccessManager;
        // Only our own code follows redirects, so that it can apply its rules to each step.
        entry->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        entry->manager->setCookieJar(new NoCookieJar);
        entry->connections = new ConnectionPool(entry->manager);
        const QCoreApplication *app = QCoreApplication::instance();
        const bool isMainThread = app && app->thread() == QThread::currentThread();
        entry->mainThread = !app || isMainThread;
        if (isMainThread) {
            s_mainThreadManager = entry->manager;
        }
        managers.setLocalData(entry);
    }
    return managers.localData()->manager;
}

ConnectionPool *Http::threadConnections()
{
    threadManager();
    return threadManagers().localData()->connections;
}

Http::Http() : m_headers(defaultRequestHeaders()), m_readTimeout(s_defaultReadTimeout.load())
{}

Http *Http::instance()
{
    static Http *const s_instance = new Http;
    return s_instance;
}

const QHash<QByteArray, QByteArray> &Http::defaultRequestHeaders()
{
    static const QHash<QByteArray, QByteArray> s_headers = {
        {QByteArrayLiteral("Accept-Charset"), QByteArrayLiteral("utf-8")},
        {QByteArrayLiteral("Connection"), QByteArrayLiteral("Keep-Alive")},
    };
    return s_headers;
}

void Http::setDefaultReadTimeout(int milliseconds)
{
    s_defaultReadTimeout = milliseconds;
}

int Http::defaultReadTimeout()
{
    return s_defaultReadTimeout.load();
}

QObject *Http::request(const HttpRequest &request)
{
    return new NetworkHttpReply(request, this);
}

QObject *Http::request(const QUrl &url, int operation, const QByteArray &body, quint32 offset)
{
    HttpRequest req;
    req.url = url;
    req.operation = operation;
    req.body = body;
    req.offset = offset;
    return request(req);
}

QObject *Http::get(const QUrl &url)
{
    return request(url, QNetworkAccessManager::GetOperation);
}

QObject *Http::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    HttpRequest req;
    req.url = url;
    req.operation = QNetworkAccessManager::PostOperation;
    req.body = body;
    req.headers = m_headers;
    req.headers.insert(QByteArrayLiteral("Content-Type"),
                       contentType.isEmpty() ? QByteArrayLiteral("application/x-www-form-urlencoded")
                                             : contentType);
    return request(req);
}

QObject *Http::post(const QUrl &url, const QMap<QString, QString> &params)
{
    return request(formPost(url, params));
}

HttpRequest Http::formPost(const QUrl &url, const QMap<QString, QString> &params) const
{
    HttpRequest req;
    req.url = url;
    req.operation = QNetworkAccessManager::PostOperation;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        req.body += QUrl::toPercentEncoding(it.key());
        req.body += '=';
        req.body += QUrl::toPercentEncoding(it.value());
        req.body += '&';
    }
    req.headers = m_headers;
    req.headers.insert(QByteArrayLiteral("Content-Type"),
                       QByteArrayLiteral("application/x-www-form-urlencoded"));
    return req;
}

QByteArray Http::cachedBody(const HttpRequest &)
{
    return {};
}

void Http::dropCached(const HttpRequest &)
{}

QNetworkReply *Http::networkReply(const HttpRequest &request)
{
    return startNetworkReply(request, request.headers.isEmpty() ? m_headers : request.headers);
}

QNetworkReply *Http::startNetworkReply(const HttpRequest &request,
                                       const QHash<QByteArray, QByteArray> &headers)
{
    QNetworkRequest networkRequest(request.url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        networkRequest.setRawHeader(it.key(), it.value());
    }
    if (request.offset != 0) {
        networkRequest.setRawHeader(QByteArrayLiteral("Range"),
                                    QByteArrayLiteral("bytes=") + QByteArray::number(request.offset) + '-');
    }
    // Asked for by us, and decoded by our own code, which bounds what a small compressed body may
    // grow into and sees one that was cut short.
    bool hasAcceptEncoding = false;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        hasAcceptEncoding =
            hasAcceptEncoding || it.key().compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    if (!hasAcceptEncoding) {
        networkRequest.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip"));
    }

    // Every answer is read by our own reader: Qt's takes framing that ours refuses, and sends a
    // request again on its own when an answer breaks, past any throttle.
    QNetworkAccessManager *manager = threadManager();
    switch (request.operation) {
    case QNetworkAccessManager::GetOperation:
    case QNetworkAccessManager::PostOperation:
    case QNetworkAccessManager::HeadOperation:
        return new SocketNetworkReply(networkRequest, QNetworkAccessManager::Operation(request.operation),
                                      request.body, threadConnections(), manager);
    default:
        qWarning() << "Unknown operation:" << request.operation;
        return nullptr;
    }
}

QHash<QByteArray, QByteArray> &Http::requestHeaders()
{
    return m_headers;
}

const QHash<QByteArray, QByteArray> &Http::requestHeaders() const
{
    return m_headers;
}

void Http::addRequestHeader(const QByteArray &name, const QByteArray &value)
{
    m_headers.insert(name, value);
}

void Http::addCredentialHeader(const QByteArray &name, const QByteArray &value)
{
    m_headers.insert(name, value);
    m_credentialHeaders.append(name);
}

int Http::readTimeout() const
{
    return m_readTimeout;
}

void Http::setReadTimeout(int milliseconds)
{
    m_readTimeout = milliseconds;
}

int Http::retryDelay() const
{
    return m_retryDelay;
}

void Http::setRetryDelay(int milliseconds)
{
    m_retryDelay = milliseconds;
}

int Http::maxRetryAfter() const
{
    return m_maxRetryAfter;
}

void Http::setMaxRetryAfter(int milliseconds)
{
    m_maxRetryAfter = milliseconds;
}
