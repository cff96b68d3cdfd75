// The order of the result lists, and their album headers.

#include "pipeline/trackorder.h"

#include "model/album.h"
#include "model/fix.h"
#include "model/tags.h"
#include "model/track.h"

#include <QSet>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

int tagNumber(const Fix *fix, const char *name)
{
    return fix->tagValue(QString::fromLatin1(name)).toInt();
}

QString pathOf(const Track *track)
{
    return track->tags() ? track->tags()->path() : QString();
}

// -1, 0 or 1 as a sorts before, with or after b.
template <typename T> int compareValues(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Album artist, title, then which album it is: two albums of one name stay
// apart, each in one piece.
int compareAlbums(const Album *a, const Album *b)
{
    if (a == b) {
        return 0;
    }
    if (!a || !b) {
        return a ? -1 : 1;
    }
    if (const int byArtist = compareValues(a->artistString(), b->artistString())) {
        return byArtist;
    }
    if (const int byTitle = compareValues(a->title(), b->title())) {
        return byTitle;
    }
    if (const int byKey = compareValues(a->key(), b->key())) {
        return byKey;
    }
    return std::less<const Album *>()(a, b) ? -1 : 1;
}

} // namespace

bool compareTrackOrder(Track *a, Track *b)
{
    // A total order over any mix of tracks: nulls last, then tracks with a
    // selected fix before those without, which go by path.
    if (!a || !b) {
        return a && !b;
    }
    const Fix *fixA = a->fix();
    const Fix *fixB = b->fix();
    if (!fixA || !fixB) {
        if (fixA || fixB) {
            return fixA != nullptr;
        }
        return pathOf(a) < pathOf(b);
    }
    if (const int byAlbum = compareAlbums(fixA->album(), fixB->album())) {
        return byAlbum < 0;
    }
    if (const int byDisk = compareValues(tagNumber(fixA, "diskNumber"), tagNumber(fixB, "diskNumber"))) {
        return byDisk < 0;
    }
    if (const int byTrack = compareValues(tagNumber(fixA, "trackNumber"), tagNumber(fixB, "trackNumber"))) {
        return byTrack < 0;
    }
    return pathOf(a) < pathOf(b);
}

namespace {

// What compareTrackOrder() reads of a track, read once: a long list sorts in
// some twenty comparisons per track, each of which would otherwise look the
// disk and track numbers up by name in both fixes.
struct TrackSortKey
{
    Track *track;
    const Fix *fix;
    int diskNumber;
    int trackNumber;
    QString path;
};

TrackSortKey sortKeyOf(Track *track)
{
    TrackSortKey key{track, track ? track->fix() : nullptr, 0, 0, QString()};
    if (key.fix) {
        key.diskNumber = tagNumber(key.fix, "diskNumber");
        key.trackNumber = tagNumber(key.fix, "trackNumber");
    }
    if (track) {
        key.path = pathOf(track);
    }
    return key;
}

// The order of compareTrackOrder(), over the keys.
bool compareSortKeys(const TrackSortKey &a, const TrackSortKey &b)
{
    if (!a.track || !b.track) {
        return a.track && !b.track;
    }
    if (!a.fix || !b.fix) {
        if (a.fix || b.fix) {
            return a.fix != nullptr;
        }
        return a.path < b.path;
    }
    if (const int byAlbum = compareAlbums(a.fix->album(), b.fix->album())) {
        return byAlbum < 0;
    }
    if (const int byDisk = compareValues(a.diskNumber, b.diskNumber)) {
        return byDisk < 0;
    }
    if (const int byTrack = compareValues(a.trackNumber, b.trackNumber)) {
        return byTrack < 0;
    }
    return a.path < b.path;
}

} // namespace

void sortTracks(QList<Track *> &tracks)
{
    // Sorted in a standard vector, whose iterators a checked build verifies
    // together with the comparison.
    std::vector<TrackSortKey> sorted;
    sorted.reserve(size_t(tracks.size()));
    for (Track *track : qAsConst(tracks)) {
        sorted.push_back(sortKeyOf(track));
    }
    std::sort(sorted.begin(), sorted.end(), compareSortKeys);
    for (int i = 0; i < tracks.size(); ++i) {
        tracks[i] = sorted[size_t(i)].track;
    }
}

QList<QObject *> albumsOfTracks(const QList<Track *> &tracks, QList<Album *> &albums)
{
    QList<QObject *> result;
    result.reserve(tracks.size());
    // A set beside the list, so that long result lists are not searched per header.
    QSet<Album *> known(albums.cbegin(), albums.cend());
    Album *current = nullptr;
    for (Track *track : tracks) {
        Album *album = track->fix() ? track->fix()->album() : nullptr;
        if (album && album != current) {
            result.append(album);
            current = album;
            if (!known.contains(album)) {
                known.insert(album);
                albums.append(album);
            }
        }
        result.append(track);
    }
    return result;
}
