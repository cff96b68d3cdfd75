#include "http/cachedhttpreply.h"

#include <QTimer>

CachedHttpReply::CachedHttpReply(const QUrl &url, const QByteArray &body) : m_url(url), m_body(body)
{
    QTimer::singleShot(0, this, &CachedHttpReply::emitSignals);
}

void CachedHttpReply::emitSignals()
{
    emit data(m_body);
    emit finished(*this);
    deleteLater();
}
