/*
 * Puts a named LocalCache in front of an origin Http. A cacheable request is looked up by the hash
 * of its key, and a fresh non-empty entry becomes a CachedHttpReply. On a miss the origin's reply
 * is wrapped in a WrappedHttpReply along with the same cache and path. Requests that are not
 * cacheable go straight to the origin.
 */
#include "http/cachedhttp.h"

#include "http/cachedhttpreply.h"
#include "http/localcache.h"
#include "http/wrappedhttpreply.h"

#include <QNetworkAccessManager>

CachedHttp::CachedHttp(Http *origin, const QString &name)
    : m_origin(origin), m_cache(LocalCache::instance(name))
{}

void CachedHttp::setMaxSeconds(unsigned seconds)
{
    m_cache->setMaxSeconds(seconds);
}

void CachedHttp::setMaxSize(unsigned bytes)
{
    m_cache->setMaxSize(qint64(bytes));
}

QString CachedHttp::key(const HttpRequest &request)
{
    // URL, body and offset are joined by "|". The POST suffix keeps a POST from sharing the entry
    // of a GET with the same URL and body.
    QString key = request.url.toString() + QLatin1Char('|') + QString::fromUtf8(request.body) +
                  QLatin1Char('|') + QString::number(request.offset);
    if (request.operation == QNetworkAccessManager::PostOperation) {
        key += QLatin1String("|POST");
    }
    return key;
}

bool CachedHttp::isCacheable(const HttpRequest &request) const
{
    return request.operation == QNetworkAccessManager::GetOperation ||
           (request.operation == QNetworkAccessManager::PostOperation && m_cachePostRequests);
}

QByteArray CachedHttp::cachedBody(const HttpRequest &request)
{
    if (!isCacheable(request)) {
        return {};
    }
    return m_cache->freshValue(LocalCache::hash(key(request)));
}

void CachedHttp::dropCached(const HttpRequest &request)
{
    if (isCacheable(request)) {
        m_cache->remove(LocalCache::hash(key(request)));
    }
}

QObject *CachedHttp::request(const HttpRequest &request)
{
    if (!isCacheable(request)) {
        return m_origin->request(request);
    }

    const QString path = LocalCache::hash(key(request));
    // An empty entry is never an answer: callers retry on empty bodies.
    const QByteArray bytes = m_cache->freshValue(path);
    if (!bytes.isEmpty()) {
        return new CachedHttpReply(request.url, bytes, m_cache, path);
    }

    return new WrappedHttpReply(m_cache, path, m_origin->request(request));
}
