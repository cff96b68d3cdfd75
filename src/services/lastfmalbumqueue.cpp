#include "services/lastfmalbumqueue.h"

#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "pipeline/itempointers.h"
#include "services/lastfmalbum.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"
#include "services/serviceoutage.h"

#include <QtDebug>

namespace {
std::atomic<int> s_counter{0};
}

LastFmAlbumQueue::LastFmAlbumQueue(QObject *parent)
    : AlbumQueue(parent),
      m_outage(new ServiceOutage(QStringLiteral("Last.fm"), ServiceOutage::kFailuresInARow, this))
{
    setNumberedObjectName(this, s_counter);
}

void LastFmAlbumQueue::processAlbum(Album *album)
{
    if (m_handled.contains(album)) {
        emit processed(album);
        return;
    }
    if (ServiceConfig::lastFmApiKey().isEmpty()) {
        // Said once for the run, not once an album; the album may still find a cover elsewhere.
        if (!m_lackedKey) {
            m_lackedKey = true;
            qWarning().noquote() << ServiceConfig::missingCredentialMessage(
                QStringLiteral("Last.fm API key"));
        }
        emit processed(album);
        return;
    }
    if (m_outage->isDown()) {
        // A cover may still come from elsewhere, so the album goes on; the reason is said once.
        const QString text = m_outage->endedLookupError();
        if (!text.isEmpty()) {
            emit warning(album, text);
        }
        emit processed(album);
        return;
    }
    auto *lookup = new LastFmAlbum(lastFmHttp());
    lookup->setOutage(m_outage);
    // Deleted by gotInfo(); a child of the queue so that a stopped run
    // does not leave it behind.
    lookup->setParent(this);
    lookup->setAlbum(album);
    lookup->setProperty("album", QVariant::fromValue(AlbumPointer(album)));
    connect(lookup, &LastFmAlbum::gotInfo, this, &LastFmAlbumQueue::gotInfo);
    lookup->fetchInfo();
}

void LastFmAlbumQueue::gotInfo()
{
    Album *album = itemProperty<Album>(sender(), "album");
    m_handled.append(album);
    sender()->deleteLater();
    emit processed(album);
}
