#pragma once

// The order of the result lists, and their album headers.

#include <QList>

class Album;
class QObject;
class Track;

// The order of the result lists, a total order over any tracks: tracks with a
// selected fix first, by album artist, album title, album, disk, track and
// path; then those without, by path; null last.
bool compareTrackOrder(Track *a, Track *b);
void sortTracks(QList<Track *> &tracks);
// Album header entries interleaved with the tracks; albums given a header are
// appended to `albums` unless already there.
QList<QObject *> albumsOfTracks(const QList<Track *> &tracks, QList<Album *> &albums);
