#include "pipeline/trackqueue.h"

#include "model/track.h"

#include <QDebug>

TrackQueue::TrackQueue(QObject *parent) : Queue(parent)
{}

void TrackQueue::processObject(QObject *object)
{
    if (auto *track = qobject_cast<Track *>(object)) {
        processTrack(track);
        return;
    }
    qWarning().noquote() << "virtual void TrackQueue::processObject(QObject*)"
                         << "Cannot cast" << object->objectName() << "to"
                         << object->metaObject()->className();
    // Answered with a silent error so that the queue goes on to the next object.
    emit error(object, QString());
}
