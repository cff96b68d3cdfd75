/*
 * Builds small albums and tracks in the shared Core singleton for widget tests. album() makes an
 * album with one interned release and appends it to Core's album list. track() hangs a Fix on a
 * new track that points at one recording of that release, so it must follow album(): it takes the
 * recording key from the album's chosen release. clear() hands everything back to Core to delete.
 */
#include "reviewfixture.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"

Album *ReviewFixture::album(const QString &key, const QString &title, const QString &artistName,
                            int trackCount, int year)
{
    Album *album = Album::create(key);
    album->setTitle(title);
    album->setArtist(Artist::forName(artistName));
    auto *release = new Release;
    release->setId(key + QStringLiteral("-release"));
    release->setTrackCount(trackCount);
    release->setDiskCount(1);
    release->setYear(year);
    for (int n = 1; n <= trackCount; ++n) {
        auto *releaseTrack = new ReleaseTrack;
        releaseTrack->setTitle(QStringLiteral("Song %1").arg(n));
        releaseTrack->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
        releaseTrack->setTrackPosition(n);
        releaseTrack->setMediumPosition(1);
        release->addTrack(releaseTrack);
    }
    // The pointer intern() returns is the one kept and linked to the album, not the object built
    // above.
    release = Release::intern(release);
    release->setAlbum(album);
    album->addRelease(release);
    album->chooseRelease();
    // Core's list is read, extended and set back whole, so albums already there stay in front.
    QList<Album *> albums = Core::instance()->albums();
    albums.append(album);
    Core::instance()->setAlbums(albums);
    return album;
}

Track *ReviewFixture::track(Album *album, int n, int status, Tags *fileTags)
{
    auto *track = new Track;
    track->setTags(fileTags ? fileTags : new Tags);
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    fix->setArtists(album->artists());
    fix->setTitle(QStringLiteral("Song %1").arg(n));
    // The release id is "<key>-release", and chopping its last 8 characters ("-release") gives
    // back the key. "abc-release" gives "abc", so with n = 2 the recording is "abc-2", matching
    // the release track album() made. With no release the key is empty and the id is "-2".
    const QString key = album->release() ? album->release()->id().chopped(8) : QString();
    fix->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
    fix->selectReleaseTrack();
    track->addFix(fix);
    track->setFix(fix);
    track->setStatus(status);
    Core::instance()->addTrack(track);
    return track;
}

Track *ReviewFixture::bareTrack(int status, Tags *fileTags)
{
    auto *track = new Track;
    track->setTags(fileTags ? fileTags : new Tags);
    track->setStatus(status);
    Core::instance()->addTrack(track);
    return track;
}

Track *ReviewFixture::trackAt(int status, const QString &path)
{
    auto *tags = new Tags;
    tags->setPath(path);
    return bareTrack(status, tags);
}

void ReviewFixture::clear()
{
    Core::instance()->clear();
}
