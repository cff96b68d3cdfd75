#pragma once

#include "pipeline/albumqueue.h"

#include <QByteArray>
#include <QString>

class ServiceOutage;

// Gives albums without genres the genres of their first Discogs master hit.
// Lives on the Worker thread; requests go through discogsHttp().
class DiscogsAlbumQueue : public AlbumQueue
{
    Q_OBJECT

public:
    explicit DiscogsAlbumQueue(QObject *parent = nullptr);

    static QString missingCredentialsMessage();
    // True once an album of this queue was not looked up because the credentials are not both set.
    bool lackedCredential() const { return m_lackedCredentials; }

protected:
    void processAlbum(Album *album) override;

private slots:
    void parseResponse(const QByteArray &bytes);
    void requestError(const QString &message);

private:
    ServiceOutage *const m_outage;
    bool m_lackedCredentials = false;
};
