#pragma once

#include "pipeline/queue.h"

class Album;

// A queue of Album objects: the concrete queue only says what is done with one.
class AlbumQueue : public Queue
{
    Q_OBJECT

public:
    explicit AlbumQueue(QObject *parent = nullptr);

protected:
    void processObject(QObject *object) override;
    // Answers the album with exactly one processed() or error(), now or later.
    virtual void processAlbum(Album *album) = 0;
};
