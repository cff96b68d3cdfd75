// The hand-back of a run's model objects to the thread that started the run.

#include "run/runhandback.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/log.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"

#include <QThread>

namespace {

template <typename T> void handOver(const QList<T *> &objects, QThread *target)
{
    for (T *object : objects) {
        // Only what this thread made can be moved from here.
        if (object && object->thread() == QThread::currentThread()) {
            object->moveToThread(target);
        }
    }
}

} // namespace

void RunHandBack::toThread(QThread *home)
{
    Core *core = Core::instance();
    const QList<Track *> tracks = core->tracks();
    for (Track *track : tracks) {
        if (track->thread() == QThread::currentThread()) {
            track->moveToThread(home);
        }
        if (Tags *tags = track->tags()) {
            if (tags->thread() == QThread::currentThread()) {
                tags->moveToThread(home);
            }
        }
    }
    handOver(core->logs(), home);
    handOver(Album::all(), home);
    handOver(Artist::all(), home);
    handOver(Release::all(), home);
}
