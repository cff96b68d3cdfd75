#pragma once

#include "pipeline/albumqueue.h"

#include <QList>

// Gives each album the cover address Last.fm knows for it; every album is
// reported processed, found or not, and looked up once per run.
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
    QList<Album *> m_handled;
};
