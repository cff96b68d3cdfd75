/*
 * Holds the remote cache layer's settings and builds its addresses. Without a base address every
 * request goes to the origin. Otherwise each request becomes a CHttpReply holding a weak handle to
 * this layer. Lookups fetch a path split by the hash's first two characters. Stores post to the
 * base address with prefix, hash and signature as query items.
 */
#include "http/chttp.h"

#include "http/chttpreply.h"
#include "http/localcache.h"
#include "model/artist.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

// Replies lock weak pointers to this; it dies with the layer, so they can see it has gone.
CHttp::CHttp(Http *origin) : m_self(std::make_shared<CHttp *>(this)), m_origin(origin)
{
    m_cacheHttp.addRequestHeader(QByteArrayLiteral("User-Agent"), QByteArrayLiteral("C"));
    // Process-wide: changes the read timeout of every Http constructed afterwards, not just this
    // layer's.
    Http::setDefaultReadTimeout(10000);
    // The origin is the fallback: a cache that fails or keeps silent must not hold a request up.
    m_cacheHttp.setMaxAttempts(1);
    m_cacheHttp.setReadTimeout(kCacheReadTimeout);
    m_cacheHttp.setDeadline(kCacheDeadline);
}

QString CHttp::configuredBaseUrl()
{
    return QSettings().value(QStringLiteral("remoteCacheUrl")).toString().trimmed();
}

void CHttp::setBaseUrl(const QString &baseUrl)
{
    m_baseUrl = baseUrl;
    if (!m_baseUrl.isEmpty() && !m_baseUrl.endsWith(QLatin1Char('/'))) {
        m_baseUrl += QLatin1Char('/');
    }
}

QObject *CHttp::request(const HttpRequest &request)
{
    if (m_baseUrl.isEmpty()) {
        return m_origin->request(request);
    }
    return new CHttpReply(handle(), request);
}

QString CHttp::requestHash(const HttpRequest &request)
{
    QString method;
    switch (request.operation) {
    case QNetworkAccessManager::GetOperation:
        method = QStringLiteral("GET");
        break;
    case QNetworkAccessManager::PostOperation:
        method = QStringLiteral("POST");
        break;
    case QNetworkAccessManager::HeadOperation:
        method = QStringLiteral("HEAD");
        break;
    default:
        qWarning() << "Unknown operation:" << request.operation;
        break;
    }
    QString key = method + QLatin1Char('|') + request.url.toString();
    // An empty body and a zero offset add nothing, so a plain GET keys as "GET|" plus the URL.
    if (!request.body.isEmpty()) {
        key += QLatin1Char('|') + QString::fromUtf8(request.body);
    }
    if (request.offset != 0) {
        key += QLatin1Char('|') + QString::number(request.offset);
    }
    return LocalCache::hashNumber(key);
}

QUrl CHttp::lookupUrl(const QString &hash) const
{
    // Hash "abcdef" with prefix "p" gives the base address plus "p/a/b/cdef".
    return QUrl(m_baseUrl + m_prefix + QLatin1Char('/') + hash.left(1) + QLatin1Char('/') + hash.mid(1, 1) +
                    QLatin1Char('/') + hash.mid(2),
                QUrl::TolerantMode);
}

QUrl CHttp::storeUrl(const QString &hash) const
{
    QUrl url(m_baseUrl, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("g"), m_prefix);
    query.addQueryItem(QStringLiteral("h"), hash);
    query.addQueryItem(QStringLiteral("s"), signature(hash));
    url.setQuery(query);
    return url;
}

QString CHttp::signature(const QString &hash) const
{
    return sha1Hex(m_prefix + hash);
}
