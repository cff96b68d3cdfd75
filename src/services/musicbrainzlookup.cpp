/*
 * Builds and sends one MusicBrainz entity lookup: the configured base address with "/ws/2/", the
 * entity and the id, plus an optional "inc" query. The reply from the MusicBrainz chain carries
 * the caller's item and is wired to the receiver's answer and failure slots before it is returned.
 */
#include "services/musicbrainzlookup.h"

#include "http/http.h"
#include "services/serviceconfig.h"
#include "services/servicehttp.h"
#include "services/serviceurl.h"

#include <QObject>
#include <QUrl>

QObject *sendMusicBrainzLookup(QObject *receiver, const char *property, const QVariant &item,
                               const QString &entity, const QString &id, const QString &include)
{
    // Percent-encoding the id keeps a "/", "?" or "#" in it from changing the path or starting a
    // query.
    QUrl url =
        serviceUrl(ServiceConfig::musicBrainzUrl(), QStringLiteral("/ws/2/") + entity + QLatin1Char('/') +
                                                        QString::fromLatin1(QUrl::toPercentEncoding(id)));
    if (!include.isEmpty()) {
        // The '+' signs of "inc" are separators the service expects as they are.
        url.setQuery(QStringLiteral("inc=") + include, QUrl::StrictMode);
    }
    QObject *reply = musicBrainzHttp()->get(url);
    // The receiver's slots read the item back from sender() under this property.
    reply->setProperty(property, item);
    QObject::connect(reply, SIGNAL(data(QByteArray)), receiver, SLOT(parseResponse(QByteArray)));
    QObject::connect(reply, SIGNAL(error(QString)), receiver, SLOT(requestError(QString)));
    return reply;
}
