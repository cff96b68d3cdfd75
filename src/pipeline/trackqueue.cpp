/*
 * Passes each queued Track to processTrack(); any other object goes to refuseObject() with this
 * method's signature.
 */
#include "pipeline/trackqueue.h"

#include "model/track.h"

TrackQueue::TrackQueue(QObject *parent) : Queue(parent)
{}

void TrackQueue::processObject(QObject *object)
{
    if (auto *track = qobject_cast<Track *>(object)) {
        processTrack(track);
        return;
    }
    refuseObject("virtual void TrackQueue::processObject(QObject*)", object);
}
