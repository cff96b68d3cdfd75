#include "services/servicehttp.h"

#include "http/cachedhttp.h"
#include "http/chttp.h"
#include "http/localcache.h"
#include "http/throttledhttp.h"
#include "model/appconstants.h"
#include "services/serviceconfig.h"

namespace {

constexpr unsigned kThirtyDays = 2592000;

// Local cache (outermost), remote cache, throttle, then the innermost client. Nothing here is ever
// freed: the chains live as long as the process.
Http *buildChain(Http *innermost, int throttleMs, const QString &code, bool cachePosts = false)
{
    auto *throttle = new ThrottledHttp(innermost);
    throttle->setMilliseconds(throttleMs);
    auto *remote = new CHttp(throttle);
    remote->setBaseUrl(ServiceConfig::remoteCacheUrl());
    remote->setPrefix(code);
    auto *local = new CachedHttp(remote, code);
    local->setMaxSeconds(kThirtyDays);
    local->setMaxSize(0);
    local->setCachePostRequests(cachePosts);
    return local;
}

Http *buildMusicBrainz()
{
    // MusicBrainz blocks clients that pass themselves off as a browser: it gets our own name.
    auto *client = new Http;
    client->addRequestHeader(QByteArrayLiteral("User-Agent"), AppConstants::userAgent());
    return buildChain(client, 1000, QStringLiteral("mb"));
}

// The credentials are settings the user may change between runs: each request carries those set
// when it is made, not those of the chain's first build.
class DiscogsClient : public Http
{
public:
    using Http::request;

    QObject *request(const HttpRequest &request) override
    {
        HttpRequest withCredentials = request;
        if (withCredentials.headers.isEmpty()) {
            withCredentials.headers = requestHeaders();
        }
        const QString key = ServiceConfig::discogsKey();
        const QString secret = ServiceConfig::discogsSecret();
        // Without both the lookups are refused before they reach this chain.
        if (!key.isEmpty() && !secret.isEmpty()) {
            withCredentials.headers.insert(
                QByteArrayLiteral("Authorization"),
                QStringLiteral("Discogs key=%1, secret=%2").arg(key, secret).toUtf8());
        }
        return Http::request(withCredentials);
    }
};

Http *buildDiscogs()
{
    auto *client = new DiscogsClient;
    client->requestHeaders().insert(QByteArrayLiteral("User-Agent"), AppConstants::userAgent());
    return buildChain(client, 1000, QStringLiteral("d"));
}

Http *buildLyrics()
{
    // Lyrics are neither spaced nor kept in the local HTTP cache; the lyrics queue keeps the texts
    // themselves in the local cache of the same name.
    LocalCache *texts = LocalCache::instance(QStringLiteral("lw"));
    texts->setMaxSeconds(kThirtyDays);
    texts->setMaxSize(0);
    auto *remote = new CHttp(lyricsNetworkHttp());
    remote->setBaseUrl(ServiceConfig::remoteCacheUrl());
    remote->setPrefix(QStringLiteral("lw"));
    return remote;
}

} // namespace

// Function-local statics: the first build is thread-safe, later calls take no lock.
Http *musicBrainzHttp()
{
    static Http *const s_chain = buildMusicBrainz();
    return s_chain;
}

Http *acoustIdHttp()
{
    static Http *const s_chain = buildChain(Http::instance(), 333, QStringLiteral("ai"), true);
    return s_chain;
}

Http *lastFmHttp()
{
    static Http *const s_chain = buildChain(Http::instance(), 200, QStringLiteral("lf"));
    return s_chain;
}

Http *discogsHttp()
{
    static Http *const s_chain = buildDiscogs();
    return s_chain;
}

Http *lyricsNetworkHttp()
{
    static Http *const s_client = [] {
        auto *client = new Http;
        client->setDeadline(kLyricsDeadline);
        return client;
    }();
    return s_client;
}

Http *lyricsHttp()
{
    static Http *const s_chain = buildLyrics();
    return s_chain;
}
