#pragma once

#include "pipeline/queue.h"

class Track;

// A queue of Track objects: the concrete queue only says what is done with one.
class TrackQueue : public Queue
{
    Q_OBJECT

public:
    explicit TrackQueue(QObject *parent = nullptr);

protected:
    void processObject(QObject *object) override;
    // Answers the track with exactly one processed() or error(), now or later.
    virtual void processTrack(Track *track) = 0;
};
