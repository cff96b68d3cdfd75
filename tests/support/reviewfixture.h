#pragma once

#include <QList>
#include <QString>

class Album;
class Tags;
class Track;

// A small finished run for the review widgets: albums with a chosen release
// and tracks owned by Core, as clustering leaves them.
namespace ReviewFixture {

// An album by one artist with one release of trackCount tracks on one disk,
// whose recordings are "<key>-<n>" titled "Song <n>"; the release is chosen.
Album *album(const QString &key, const QString &title, const QString &artist, int trackCount,
             int year = 2001);

// A track of the album at release position n with its fix selected, owned by
// Core. The file's tags are given (owned by the track) or empty.
Track *track(Album *album, int n, int status, Tags *fileTags = nullptr);

// A track without candidates.
Track *bareTrack(int status, Tags *fileTags = nullptr);

// A track without candidates whose file tags are empty but for the path.
Track *trackAt(int status, const QString &path);

// Deletes the run: tracks, releases, albums and artists.
void clear();

} // namespace ReviewFixture
