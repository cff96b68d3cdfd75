/*
 * Gives each candidate album of a track that has no cover yet the picture found in the track's
 * folder, then reports the track processed. Each album is tried once per queue, whether or not a
 * picture is found.
 */
#include "services/localalbumartqueue.h"

#include "model/album.h"
#include "model/fix.h"
#include "model/formats/coverart.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "model/tags.h"
#include "model/track.h"

#include <QFileInfo>
#include <QImage>

namespace {
std::atomic<int> s_counter{0};
}

LocalAlbumArtQueue::LocalAlbumArtQueue(QObject *parent) : TrackQueue(parent)
{
    setNumberedObjectName(this, s_counter);
}

void LocalAlbumArtQueue::processTrack(Track *track)
{
    // A track without tags has no folder, so its albums get no picture.
    const QString folder = track->tags() ? QFileInfo(track->tags()->path()).absolutePath() : QString();
    for (Fix *fix : track->candidates()) {
        Album *album = fix->album();
        if (!album || album->hasCoverArt() || m_handled.contains(album)) {
            continue;
        }
        const QImage image = folder.isEmpty() ? QImage() : findFolderCoverImage(folder);
        // A failed write only raises a warning, and the album still counts as handled.
        if (!image.isNull() && !album->setCoverArtImage(image)) {
            emit warning(album, QStringLiteral("The cover of %1 could not be written to %2")
                                    .arg(album->toString(), album->coverArtPath()));
        }
        m_handled.append(album);
    }
    emit processed(track);
}
