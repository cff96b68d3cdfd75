#include "http/wrappedhttpreply.h"

#include "http/httpreply.h"
#include "http/localcache.h"

WrappedHttpReply::WrappedHttpReply(LocalCache *cache, const QString &path, QObject *originReply)
    : LayerReply(originReply), m_cache(cache), m_path(path)
{
    watch(originReply, SLOT(originFinished(HttpReply)));
    // The caller gets data() and error() as the origin emits them.
    connect(originReply, SIGNAL(data(QByteArray)), this, SIGNAL(data(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SIGNAL(error(QString)));
}

void WrappedHttpReply::originFinished(const HttpReply &reply)
{
    // Only a whole, successful, non-empty body is worth keeping; an empty answer is retried later.
    if (isAnswerRejected(this)) {
        // A stale entry of the same request would give the same answer again.
        m_cache->remove(m_path);
    } else if (succeeded(reply) && !watchedBytes().isEmpty()) {
        m_cache->insert(m_path, watchedBytes());
    }
    emit finished(reply);
}
