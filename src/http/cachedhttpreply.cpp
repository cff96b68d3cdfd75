/*
 * Replays a cached body: a zero-delay timer runs emitSignals, which emits the data, removes a
 * rejected entry, emits finished and deletes the reply.
 */
#include "http/cachedhttpreply.h"

#include "http/localcache.h"

#include <QTimer>

CachedHttpReply::CachedHttpReply(const QUrl &url, const QByteArray &body, LocalCache *cache,
                                 const QString &path)
    : m_url(url), m_body(body), m_cache(cache), m_path(path)
{
    QTimer::singleShot(0, this, &CachedHttpReply::emitSignals);
}

void CachedHttpReply::emitSignals()
{
    emit data(m_body);
    if (m_cache && isAnswerRejected(this)) {
        m_cache->remove(m_path);
    }
    emit finished(*this);
    deleteLater();
}
