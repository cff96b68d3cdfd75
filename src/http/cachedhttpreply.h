#pragma once

#include "http/httpreply.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class LocalCache;

// The answer to a request found in the local cache. It emits on a later turn of the event loop,
// after Http::request has returned, and then releases itself.
class CachedHttpReply : public HttpReply
{
    Q_OBJECT

public:
    // The entry at `path` of `cache` gave the body; it is removed should the reader reject it.
    CachedHttpReply(const QUrl &url, const QByteArray &body, LocalCache *cache = nullptr,
                    const QString &path = QString());

    QUrl url() const override { return m_url; }
    int statusCode() const override { return 200; }
    QByteArray body() const override { return m_body; }

private slots:
    void emitSignals();

private:
    const QUrl m_url;
    const QByteArray m_body;
    LocalCache *const m_cache;
    const QString m_path;
};
