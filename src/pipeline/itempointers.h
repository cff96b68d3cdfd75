#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QVariant>

class Album;
class Artist;
class Fix;
class Release;
class Track;

// Guarded pointers to work items, carried on reply objects as dynamic
// properties ("track", "album", "artist", "release", "fix") so that a reply
// handler sees null when its item was deleted while the request was out.
using TrackPointer = QPointer<Track>;
using AlbumPointer = QPointer<Album>;
using ArtistPointer = QPointer<Artist>;
using ReleasePointer = QPointer<Release>;
using FixPointer = QPointer<Fix>;

// Registers the five types under the names "TrackPointer", "AlbumPointer",
// "ArtistPointer", "ReleasePointer" and "FixPointer", each convertible to a
// plain QObject pointer. Safe to call from any thread, any number of times.
void registerItemPointerTypes();

// The item that a holder carries under a property name: a guarded pointer of
// T's type gives its target, another value is converted when possible, and
// anything else (or an object of another class) counts as null.
template <class T> T *itemProperty(const QObject *holder, const char *name)
{
    if (!holder) {
        return nullptr;
    }
    const QVariant value = holder->property(name);
    if (value.userType() == qMetaTypeId<QPointer<T>>()) {
        return value.value<QPointer<T>>().data();
    }
    if (value.canConvert<QObject *>()) {
        return qobject_cast<T *>(value.value<QObject *>());
    }
    return nullptr;
}
