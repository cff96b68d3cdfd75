/*
 * Fills in the genres of albums that have none by searching Discogs for a single master of the
 * album's artist and title. processAlbum passes albums that already have genres straight through.
 * It also reports missing credentials or an outage without sending anything, and otherwise sends
 * the search with the album attached to the reply. parseResponse hands the body to discogsGenres
 * and sets the genres, while requestError passes request failures on. One ServiceOutage, owned by
 * the queue, watches each reply.
 */
#include "services/discogsalbumqueue.h"

#include "http/http.h"
#include "http/httpreply.h"
#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "pipeline/itempointers.h"
#include "services/discogsgenres.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"
#include "services/serviceoutage.h"
#include "services/serviceurl.h"

#include <QThread>
#include <QUrl>
#include <QVariant>

#include <atomic>

namespace {
// Shared by every instance and handed to setNumberedObjectName.
std::atomic<int> s_counter{0};
}

DiscogsAlbumQueue::DiscogsAlbumQueue(QObject *parent)
    : AlbumQueue(parent),
      m_outage(new ServiceOutage(QStringLiteral("Discogs"), ServiceOutage::kFailuresInARow, this))
{
    setNumberedObjectName(this, s_counter);
    registerItemPointerTypes();
}

QString DiscogsAlbumQueue::missingCredentialsMessage()
{
    return QStringLiteral("Discogs credentials are not configured");
}

void DiscogsAlbumQueue::processAlbum(Album *album)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // No request is made for an album that already has genres.
    if (!album->genres().isEmpty()) {
        emit processed(album);
        return;
    }
    // Without a registration every search would be refused; say so per album instead.
    if (ServiceConfig::discogsKey().isEmpty() || ServiceConfig::discogsSecret().isEmpty()) {
        // Nothing shown resets this flag, so it stays set for the queue's life once raised.
        m_lackedCredentials = true;
        emit error(album, missingCredentialsMessage());
        return;
    }

    // per_page 1 asks for just the first hit, the one whose genres are taken.
    const QUrl url = serviceUrl(ServiceConfig::discogsUrl(), QStringLiteral("/database/search"),
                                {{QStringLiteral("type"), QStringLiteral("master")},
                                 {QStringLiteral("format"), QStringLiteral("album")},
                                 {QStringLiteral("artist"), album->artistString()},
                                 {QStringLiteral("release_title"), album->title()},
                                 {QStringLiteral("per_page"), QStringLiteral("1")}});
    // While the service is down, each album fails at once with the outage's error.
    if (m_outage->isDown()) {
        emit error(album, m_outage->endedLookupError());
        return;
    }
    QObject *reply = discogsHttp()->get(url);
    m_outage->watch(reply);
    // The album rides on the reply as an AlbumPointer under "album", where parseResponse and
    // requestError find it through sender().
    reply->setProperty("album", QVariant::fromValue(AlbumPointer(album)));
    // These string-based connections are checked only at run time, so a misspelt signature fails
    // with a warning rather than a compile error.
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseResponse(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(requestError(QString)));
}

void DiscogsAlbumQueue::parseResponse(const QByteArray &bytes)
{
    bool wellFormed = false;
    const QStringList genres = discogsGenres(bytes, &wellFormed);
    Album *album = itemProperty<Album>(sender(), "album");
    // A body that is not a JSON object is rejected as an answer. A valid object with no hit or no
    // genres is only reported as "No genre".
    if (!wellFormed) {
        rejectAnswer(sender());
        emit error(album, QStringLiteral("Discogs answer is not valid JSON"));
        return;
    }
    if (genres.isEmpty()) {
        emit error(album, QStringLiteral("No genre"));
        return;
    }
    // The album can be null here, and processed is emitted with it either way.
    if (album) {
        album->setGenres(genres);
    }
    emit processed(album);
}

void DiscogsAlbumQueue::requestError(const QString &message)
{
    emit error(itemProperty<Album>(sender(), "album"), message);
}
