#pragma once

#include "http/http.h"

#include <QString>

#include <memory>

// Asks the shared remote response cache before its origin, and stores its origin's successful,
// non-empty answers there. The remote cache is optional and untrusted: without a base address every
// request goes straight to the origin, and a lookup is used only when it is a 200 with a body.
class CHttp : public Http
{
public:
    explicit CHttp(Http *origin);
    CHttp(const CHttp &) = delete;
    CHttp &operator=(const CHttp &) = delete;

    using Http::request;
    QObject *request(const HttpRequest &request) override;

    // The remote cache's address from the settings ("remoteCacheUrl"); empty unless configured.
    static QString configuredBaseUrl();

    QString baseUrl() const { return m_baseUrl; }
    // Empty turns the remote cache off. A missing final "/" is added.
    void setBaseUrl(const QString &baseUrl);
    QString prefix() const { return m_prefix; }
    void setPrefix(const QString &prefix) { m_prefix = prefix; }

    Http *origin() const { return m_origin; }
    // The client for the cache service alone; the service's own headers never reach it.
    Http *cacheHttp() { return &m_cacheHttp; }
    // The cache service is asked once per request, and not waited for long.
    static constexpr int kCacheReadTimeout = 3000;
    static constexpr int kCacheDeadline = 10000;

    // The request's key in the remote cache: the method, the URL, the body and the offset, hashed.
    static QString requestHash(const HttpRequest &request);
    QUrl lookupUrl(const QString &hash) const;
    QUrl storeUrl(const QString &hash) const;
    // What the cache service expects in "s". Anyone can compute it, so it proves nothing.
    QString signature(const QString &hash) const;

    // Held weakly by the replies: one still out when the layer is deleted finds it empty and touches
    // nothing of the layer.
    std::weak_ptr<CHttp *> handle() const { return m_self; }

private:
    const std::shared_ptr<CHttp *> m_self;
    Http *m_origin;
    Http m_cacheHttp;
    QString m_baseUrl;
    QString m_prefix;
};
