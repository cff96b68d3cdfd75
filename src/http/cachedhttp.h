#pragma once

#include "http/http.h"

#include <QString>

class LocalCache;

// Answers GET requests, and POST requests when asked to, from a named LocalCache, and stores the
// successful, non-empty answers of its origin there.
class CachedHttp : public Http
{
public:
    CachedHttp(Http *origin, const QString &name);

    using Http::request;
    QObject *request(const HttpRequest &request) override;
    QByteArray cachedBody(const HttpRequest &request) override;
    void dropCached(const HttpRequest &request) override;

    // Both act on the shared cache of this name, so on every other user of it too.
    void setMaxSeconds(unsigned seconds);
    void setMaxSize(unsigned bytes);
    void setCachePostRequests(bool cache) { m_cachePostRequests = cache; }
    bool cachePostRequests() const { return m_cachePostRequests; }

    Http *origin() const { return m_origin; }
    LocalCache *cache() const { return m_cache; }

    // The cache key of a request that this layer caches.
    static QString key(const HttpRequest &request);

private:
    bool isCacheable(const HttpRequest &request) const;

    Http *m_origin;
    LocalCache *m_cache;
    bool m_cachePostRequests = false;
};
