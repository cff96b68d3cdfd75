/*
 * Looks up artists on MusicBrainz one at a time and copies the sort name from each answer onto its
 * artist. processObject checks the object, its id and the service state, then sends a lookup that
 * carries the artist. parseResponse or requestError later take the artist back from the reply. One
 * ServiceOutage, owned by the queue, watches every request it sends. readArtist does the XML
 * reading alone and is static, so it needs no queue.
 */
#include "services/artistlookupqueue.h"

#include "http/httpreply.h"
#include "model/artist.h"
#include "pipeline/itempointers.h"
#include "services/acoustidanswer.h" // isMusicBrainzId
#include "services/answertext.h"
#include "services/musicbrainzlookup.h"
#include "services/serviceoutage.h"
#include "services/servicexml.h"

#include <QXmlStreamReader>

namespace {
// Shared by every instance and handed to setNumberedObjectName.
std::atomic<int> s_counter{0};
}

ArtistLookupQueue::ArtistLookupQueue(QObject *parent)
    : Queue(parent),
      m_outage(new ServiceOutage(QStringLiteral("MusicBrainz"), ServiceOutage::kFailuresInARow, this))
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
    // A malformed id is reported before any request is sent.
    if (!isMusicBrainzId(artist->id())) {
        emit error(artist, QStringLiteral("Not a MusicBrainz artist id: ") + artist->id());
        return;
    }
    // While the outage reports the service down, each artist fails at once with the outage's error
    // and no request is sent.
    if (m_outage->isDown()) {
        emit error(artist, m_outage->endedLookupError());
        return;
    }
    // The artist goes with the request under the name "artist", which parseResponse and
    // requestError read back from the reply.
    m_outage->watch(sendMusicBrainzLookup(this, "artist", QVariant::fromValue(ArtistPointer(artist)),
                                          QStringLiteral("artist"), artist->id()));
}

bool ArtistLookupQueue::readArtist(const QByteArray &bytes, Artist *artist, QString *errorText)
{
    QString sortName;
    bool found = false;
    ServiceAnswerReader answer(bytes);
    QXmlStreamReader &x = answer.reader();
    readServiceRoot(x, QLatin1String("metadata"));
    while (!x.atEnd()) {
        readServiceToken(x);
        // Every top-level artist element is read, and a later one's sort name replaces an earlier
        // one.
        if (!x.isStartElement() || x.name() != QLatin1String("artist")) {
            continue;
        }
        // Aliases and related artists carry sort names of their own: only
        // the artist's direct child counts.
        while (x.readNextStartElement()) {
            if (x.name() == QLatin1String("sort-name")) {
                sortName = serviceElementText(x);
                found = true;
            } else {
                x.skipCurrentElement();
            }
        }
    }
    // A reading error anywhere discards a sort name already found, and the artist is left
    // untouched.
    if (x.hasError()) {
        if (errorText) {
            *errorText = x.errorString();
        }
        return false;
    }
    if (found && artist) {
        // A sort name that answerText refuses as too long comes out empty and still replaces the
        // old one.
        artist->setSortName(answerText(sortName));
    }
    return true;
}

void ArtistLookupQueue::parseResponse(const QByteArray &bytes)
{
    // The artist can be null here, and both readArtist and the error message allow for that.
    Artist *artist = itemProperty<Artist>(sender(), "artist");
    QString errorText;
    if (!readArtist(bytes, artist, &errorText)) {
        rejectAnswer(sender());
        emit error(artist, QStringLiteral("MusicBrainz artist answer not read (%1): %2")
                               .arg(artist ? artist->id() : QString(), errorText));
        return;
    }
    // Emitted also when the answer carried no sort name.
    emit processed(artist);
}

void ArtistLookupQueue::requestError(const QString &message)
{
    emit error(itemProperty<Artist>(sender(), "artist"), message);
}
