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

    // True once an album of this queue was not looked up because no API key is set.
    bool lackedCredential() const { return m_lackedKey; }

public slots:
    void gotInfo();

protected:
    void processAlbum(Album *album) override;

private:
    ServiceOutage *const m_outage;
    QList<Album *> m_handled;
    bool m_lackedKey = false;
};
