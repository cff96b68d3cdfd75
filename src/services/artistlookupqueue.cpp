#include "services/artistlookupqueue.h"

#include "model/artist.h"
#include "pipeline/itempointers.h"
#include "http/http.h"
#include "services/acoustidanswer.h" // isMusicBrainzId
#include "services/serviceconfig.h"
#include "services/servicehttp.h"
#include "services/serviceurl.h"
#include "services/servicexml.h"

#include <QXmlStreamReader>

namespace {
std::atomic<int> s_counter{0};
}

ArtistLookupQueue::ArtistLookupQueue(QObject *parent) : Queue(parent)
{
    setNumberedObjectName(this, s_counter);
}

void ArtistLookupQueue::processObject(QObject *object)
{
    auto *artist = qobject_cast<Artist *>(object);
    if (!artist) {
        refuseObject("virtual void ArtistLookupQueue::processObject(QObject*)", object);
        return;
    }
    if (!isMusicBrainzId(artist->id())) {
        emit error(artist, QStringLiteral("Not a MusicBrainz artist id: ") + artist->id());
        return;
    }
    const QUrl url = serviceUrl(ServiceConfig::musicBrainzUrl(),
                                QStringLiteral("/ws/2/artist/") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(artist->id())));
    QObject *reply = musicBrainzHttp()->get(url);
    reply->setProperty("artist", QVariant::fromValue(ArtistPointer(artist)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseResponse(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(requestError(QString)));
}

void ArtistLookupQueue::readArtist(const QByteArray &bytes, Artist *artist)
{
    if (!artist) {
        return;
    }
    ServiceAnswerReader answer(bytes);
    QXmlStreamReader &x = answer.reader();
    while (!x.atEnd()) {
        readServiceToken(x);
        if (!x.isStartElement() || x.name() != QLatin1String("artist")) {
            continue;
        }
        // Aliases and related artists carry sort names of their own: only
        // the artist's direct child counts.
        while (x.readNextStartElement()) {
            if (x.name() == QLatin1String("sort-name")) {
                artist->setSortName(serviceElementText(x));
            } else {
                x.skipCurrentElement();
            }
        }
    }
}

void ArtistLookupQueue::parseResponse(const QByteArray &bytes)
{
    Artist *artist = itemProperty<Artist>(sender(), "artist");
    readArtist(bytes, artist);
    emit processed(artist);
}

void ArtistLookupQueue::requestError(const QString &message)
{
    emit error(itemProperty<Artist>(sender(), "artist"), message);
}
