/*
 * Takes each queued object, hands an Album to processAlbum(), and passes any other object to
 * refuseObject() with this method's signature.
 */
#include "pipeline/albumqueue.h"

#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type

AlbumQueue::AlbumQueue(QObject *parent) : Queue(parent)
{}

void AlbumQueue::processObject(QObject *object)
{
    if (auto *album = qobject_cast<Album *>(object)) {
        processAlbum(album);
        return;
    }
    refuseObject("virtual void AlbumQueue::processObject(QObject*)", object);
}
