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

protected:
    void processAlbum(Album *album) override;

private slots:
    void parseResponse(const QByteArray &bytes);
    void requestError(const QString &message);

private:
    ServiceOutage *const m_outage;
};
