/*
 * Builds a track with new empty tags and one fix that points at the given album and holds the
 * given numbers and recording ID. The fix is added as a candidate, then selected, and the status
 * is set last.
 */
#include "modelfixture.h"

#include "model/fix.h"
#include "model/tags.h"
#include "model/track.h"

std::unique_ptr<Track> ModelFixture::selectedTrack(Album *album, int status, int trackNumber, int diskNumber,
                                                   const QString &recordingId)
{
    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    auto *fix = new Fix(track.get());
    fix->setAlbum(album);
    fix->setTrackNumber(trackNumber);
    fix->setDiskNumber(diskNumber);
    fix->setRecordingId(recordingId);
    track->addFix(fix);
    track->setFix(fix);
    track->setStatus(status);
    return track;
}
