/*
 * Looks up an album's cover art on Last.fm with album.getinfo, trying name variants when an answer
 * gives no cover. fetchInfo sends one request for the current artist and title. An index of -1
 * means the album's own names, and 0 upward points into m_variants, which parseInfo fills from
 * nameVariants after the first miss. parseInfo stores an extralarge image url, then either calls
 * fetchInfo for the next variant or emits gotInfo; a failed request also ends in gotInfo. check
 * and checkFinished separately test whether the service answers at all.
 */
#include "services/lastfmalbum.h"

#include "http/http.h"
#include "http/httpreply.h"
#include "model/album.h"
#include "model/artist.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "services/answertext.h"
#include "services/serviceconfig.h"
#include "services/serviceoutage.h"
#include "services/serviceurl.h"
#include "services/servicexml.h"

#include <QDebug>
#include <QXmlStreamReader>

LastFmAlbum::LastFmAlbum(Http *client) : m_client(client)
{
    setObjectName(QStringLiteral("Last.fm"));
}

Album *LastFmAlbum::album() const
{
    return m_album.data();
}

void LastFmAlbum::setAlbum(Album *album)
{
    m_album = album;
}

void LastFmAlbum::setOutage(ServiceOutage *outage)
{
    m_outage = outage;
}

void LastFmAlbum::fetchInfo()
{
    const QString key = ServiceConfig::lastFmApiKey();
    // Without an album or a key nothing is sent, but gotInfo is still emitted, so the lookup ends
    // the same way as every other path.
    if (!m_album || key.isEmpty()) {
        if (key.isEmpty()) {
            qWarning().noquote() << ServiceConfig::missingCredentialMessage(
                QStringLiteral("Last.fm API key"));
        }
        emit gotInfo();
        return;
    }
    QString artist;
    QString title;
    // The album's own names are simplified, while a variant's names are used as they are stored.
    if (m_variantIndex == -1) {
        artist = replaceCurlyApostrophe(m_album->artistString().simplified());
        title = replaceCurlyApostrophe(m_album->title().simplified());
    } else {
        artist = replaceCurlyApostrophe(m_variants.at(m_variantIndex).first);
        title = replaceCurlyApostrophe(m_variants.at(m_variantIndex).second);
    }
    const QUrl url = serviceUrl(ServiceConfig::lastFmUrl(), QStringLiteral("/2.0/"),
                                {{QStringLiteral("method"), QStringLiteral("album.getinfo")},
                                 {QStringLiteral("api_key"), key},
                                 {QStringLiteral("artist"), artist},
                                 {QStringLiteral("album"), title}});
    QObject *reply = m_client->get(url);
    // Without an outage set, replies are not watched.
    if (m_outage) {
        m_outage->watch(reply);
    }
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(parseInfo(QByteArray)));
    // A failed request ends the lookup: the variants would fail alike.
    connect(reply, SIGNAL(error(QString)), this, SIGNAL(gotInfo()));
}

QString LastFmAlbum::readCoverArtUrl(const QByteArray &bytes, bool *found, QString *errorString)
{
    QString url;
    *found = false;
    ServiceAnswerReader answer(bytes);
    QXmlStreamReader &x = answer.reader();
    if (readToServiceElement(x, QLatin1String("album"))) {
        // This album element and the ones beside it; the level's end stops.
        do {
            // Siblings that are not album elements are skipped whole. A second album element is
            // read like the first, and its extralarge url replaces the earlier one.
            if (x.name() != QLatin1String("album")) {
                x.skipCurrentElement();
                continue;
            }
            while (x.readNextStartElement()) {
                if (x.name() == QLatin1String("image") &&
                    x.attributes().value(QLatin1String("size")) == QLatin1String("extralarge")) {
                    // A url that answerText refuses as too long comes out empty but still counts
                    // as found.
                    url = answerText(serviceElementText(x));
                    *found = true;
                } else {
                    x.skipCurrentElement();
                }
            }
        } while (x.readNextStartElement());
    }
    // errorString is set only on a reading error, which is why parseInfo tests it for emptiness.
    if (x.hasError() && errorString) {
        *errorString = x.errorString();
    }
    return url;
}

void LastFmAlbum::parseInfo(const QByteArray &bytes)
{
    bool found = false;
    QString errorString;
    const QString url = readCoverArtUrl(bytes, &found, &errorString);
    if (!errorString.isEmpty()) {
        qWarning().noquote() << errorString;
        // An answer cut short is no answer, and is not kept: a later run asks again.
        rejectAnswer(sender());
        // A url read before the error is ignored.
        found = false;
    }
    if (!m_album) {
        emit gotInfo();
        return;
    }
    if (found) {
        m_album->setCoverArtUrl(url);
    }
    // Tests the album's stored url, so an album that already had one tries no variants even when
    // this answer had none.
    if (m_album->coverArtUrl().isEmpty()) {
        if (m_variantIndex == -1) {
            // Variants are fetched once, at the first miss, and later misses move on through the
            // same list.
            m_variants = m_album->nameVariants();
        }
        ++m_variantIndex;
        // Example: with two variants the index goes -1, 0 and 1, and reaching 2 ends the lookup
        // with gotInfo.
        if (m_variantIndex < m_variants.size()) {
            fetchInfo();
            return;
        }
    }
    emit gotInfo();
}

void LastFmAlbum::check()
{
    // Sends a bare request without a key through Http::instance() rather than m_client.
    QObject *reply = Http::instance()->get(serviceUrl(ServiceConfig::lastFmUrl(), QStringLiteral("/2.0/")));
    connect(reply, SIGNAL(finished(HttpReply)), this, SLOT(checkFinished(HttpReply)));
}

void LastFmAlbum::checkFinished(const HttpReply &reply)
{
    // The API answers a request without parameters with 400.
    emit checked(reply.statusCode() == 400);
}
