#pragma once

#include "pipeline/trackqueue.h"

#include <QList>

class Album;

// Gives albums without a cover file the cover picture found beside their
// tracks' files. The run does not use it.
class LocalAlbumArtQueue : public TrackQueue
{
    Q_OBJECT

public:
    explicit LocalAlbumArtQueue(QObject *parent = nullptr);

protected:
    void processTrack(Track *track) override;

private:
    QList<Album *> m_handled;
};
