/*
 * Asks Last.fm's artist.getinfo for the set artist: a name in the answer that differs from the
 * artist's own replaces it, and the extra-large image address is kept for imageUrl. fetchInfo
 * sends the request and parseInfo reads the answer. gotInfo ends every lookup, whether the answer
 * was read, the request failed or nothing was sent.
 */
#include "services/lastfmartist.h"

#include "http/http.h"
#include "model/artist.h"
#include "services/serviceconfig.h"
#include "services/serviceurl.h"
#include "services/servicexml.h"

#include <QDebug>
#include <QXmlStreamReader>

LastFmArtist::LastFmArtist(Http *client, QObject *parent) : QObject(parent), m_client(client)
{}

Artist *LastFmArtist::artist() const
{
    return m_artist.data();
}

void LastFmArtist::setArtist(Artist *artist)
{
    m_artist = artist;
}

void LastFmArtist::fetchInfo()
{
    const QString key = ServiceConfig::lastFmApiKey();
    // With no artist or no API key nothing is asked, but gotInfo still fires so that the caller is
    // not left waiting.
    if (!m_artist || key.isEmpty()) {
        emit gotInfo();
        return;
    }
    const QUrl url = serviceUrl(ServiceConfig::lastFmUrl(), QStringLiteral("/2.0/"),
                                {{QStringLiteral("method"), QStringLiteral("artist.getinfo")},
                                 {QStringLiteral("api_key"), key},
                                 {QStringLiteral("autocorrect"), QStringLiteral("1")},
                                 {QStringLiteral("artist"), m_artist->name()}});
    QObject *reply = m_client->get(url);
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseInfo(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SIGNAL(gotInfo()));
}

void LastFmArtist::parseInfo(const QByteArray &bytes)
{
    ServiceAnswerReader answer(bytes);
    QXmlStreamReader &x = answer.reader();
    if (readToServiceElement(x, QLatin1String("artist"))) {
        while (x.readNextStartElement()) {
            if (x.name() == QLatin1String("name")) {
                const QString name = serviceElementText(x);
                // The artist may be gone by the time the answer comes, and the guarded pointer is
                // then null.
                if (m_artist && name != m_artist->name()) {
                    m_artist->setName(name);
                }
            } else if (x.name() == QLatin1String("image") &&
                       x.attributes().value(QLatin1String("size")) == QLatin1String("extralarge")) {
                // When there are several extra-large images, the last one read is kept.
                m_imageUrl = serviceElementText(x);
            } else {
                x.skipCurrentElement();
            }
        }
    }
    if (x.hasError()) {
        qWarning().noquote() << x.errorString();
    }
    emit gotInfo();
}
