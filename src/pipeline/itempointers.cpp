/*
 * Registers the five guarded item pointer types with Qt's meta-type system, so that they can be
 * stored in QVariant properties and passed through queued connections.
 */
#include "pipeline/itempointers.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/track.h"

void registerItemPointerTypes()
{
    // Function-local, so that the registration runs once under the
    // thread-safe static initialisation.
    static const bool registered = [] {
        qRegisterMetaType<TrackPointer>("TrackPointer");
        qRegisterMetaType<AlbumPointer>("AlbumPointer");
        qRegisterMetaType<ArtistPointer>("ArtistPointer");
        qRegisterMetaType<ReleasePointer>("ReleasePointer");
        qRegisterMetaType<FixPointer>("FixPointer");
        // The flag only gives the static something to initialise; the registration itself is the
        // lambda's side effect.
        return true;
    }();
    Q_UNUSED(registered);
}
