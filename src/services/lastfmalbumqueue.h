#pragma once

#include "pipeline/albumqueue.h"

#include <QList>

class ServiceOutage;

// Gives each album the cover address Last.fm knows for it; every album is
// reported processed, found or not, and looked up once per run. Once Last.fm is
// down the remaining albums go on without a lookup.
class LastFmAlbumQueue : public AlbumQueue
{
    Q_OBJECT

public:
    explicit LastFmAlbumQueue(QObject *parent = nullptr);

public slots:
    void gotInfo();

protected:
    void processAlbum(Album *album) override;

private:
    ServiceOutage *const m_outage;
    QList<Album *> m_handled;
};
