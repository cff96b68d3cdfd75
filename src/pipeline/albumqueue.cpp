#include "pipeline/albumqueue.h"

#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type

#include <QDebug>

AlbumQueue::AlbumQueue(QObject *parent) : Queue(parent)
{}

void AlbumQueue::processObject(QObject *object)
{
    if (auto *album = qobject_cast<Album *>(object)) {
        processAlbum(album);
        return;
    }
    qWarning().noquote() << "virtual void AlbumQueue::processObject(QObject*)"
                         << "Cannot cast" << object->objectName() << "to"
                         << object->metaObject()->className();
    // Answered with a silent error so that the queue goes on to the next object.
    emit error(object, QString());
}
