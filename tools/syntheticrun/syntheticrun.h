#pragma once

#include <QList>
#include <QString>

// A finished run made up in Core for the screenshots and benchmarks: albums
// with a chosen release, tracks with their fix selected, and log entries.
namespace SyntheticRun {

struct Shape
{
    int albums = 30;
    int tracksPerAlbum = 10;
    // Statuses handed out in turn to the tracks of the mixed albums; the other
    // albums' tracks all take the first. Missing tracks get no fix.
    QList<int> statuses;
    // Every how-many-th album is mixed (1: all of them).
    int mixedEvery = 1;
    int missingTracks = 0;
    int logEntries = 0;
    // Every how-many-th album's release has more tracks than the album holds (0: none).
    int incompleteEvery = 0;
    // Covers are written only when the cover cache lies inside this folder (empty: none).
    QString coverCacheRoot;
    // Every how-many-th album goes without a cover (when covers are written).
    int withoutCoverEvery = 4;
};

// Empties Core and fills it with a run of the given shape.
void build(const Shape &shape);

} // namespace SyntheticRun
