#pragma once

#include <QString>

#include <memory>

class Album;
class Track;

// Model objects as identification and clustering leave them, for the tests
// of the library model.
namespace ModelFixture {

// A track with empty file tags and one candidate fix on the album, selected
// (so the track is in the album's track list), in the given status.
std::unique_ptr<Track> selectedTrack(Album *album, int status, int trackNumber = 0, int diskNumber = 1,
                                     const QString &recordingId = QString());

} // namespace ModelFixture
