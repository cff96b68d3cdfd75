#include "http/wrappedhttpreply.h"

#include "http/httpreply.h"
#include "http/localcache.h"

WrappedHttpReply::WrappedHttpReply(LocalCache *cache, const QString &path, QObject *originReply)
    : QObject(originReply), m_cache(cache), m_path(path)
{
    // The origin may be any layer, not necessarily an HttpReply, so its signals are reached by name.
    connect(originReply, SIGNAL(data(QByteArray)), this, SLOT(originData(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SLOT(originError(QString)));
    connect(originReply, SIGNAL(finished(HttpReply)), this, SLOT(originFinished(HttpReply)));
}

void WrappedHttpReply::originData(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_succeeded = true;
    emit data(bytes);
}

void WrappedHttpReply::originError(const QString &message)
{
    m_failed = true;
    emit error(message);
}

void WrappedHttpReply::originFinished(const HttpReply &reply)
{
    // Only a whole, successful, non-empty body is worth keeping; an empty answer is retried later.
    const int status = reply.statusCode();
    if (m_succeeded && !m_failed && status >= 200 && status <= 299 && !m_bytes.isEmpty()) {
        m_cache->insert(m_path, m_bytes);
    }
    emit finished(reply);
}
