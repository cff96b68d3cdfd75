#pragma once

#include <QList>

#include <functional>

class Track;

// Marks as Duplicate every track whose file equals (same length in seconds,
// same fingerprint taken in this run; a track without one takes no part) one that survives in its place,
// deciding each pair as the ordered comparison of every track with every other would, but only within groups
// of equal length and fingerprint. Of every set of equal files at least one keeps its status: a pair in which
// either track is already marked in this pass is skipped. A file reached under two paths is never its own
// duplicate. `keepGoing` is called between steps of work; when it answers false the pass ends at once (every
// recorded decision is whole) and the answer is false.
bool findDuplicates(const QList<Track *> &tracks, const std::function<bool()> &keepGoing);
