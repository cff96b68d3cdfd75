#pragma once

#include "http/layerreply.h"

#include <QString>

class LocalCache;

// Relays the origin's answer to a request that the local cache could not answer, and stores the
// body of a successful exchange before it relays finished(). Lives as a child of the origin's reply.
class WrappedHttpReply : public LayerReply
{
    Q_OBJECT

public:
    WrappedHttpReply(LocalCache *cache, const QString &path, QObject *originReply);

private slots:
    void originFinished(const HttpReply &reply);

private:
    LocalCache *m_cache;
    const QString m_path;
};
