// Sends an identified track's fix to the album, artist and lyrics lookups, each object once.

#include "run/fixdispatch.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "pipeline/queue.h"

#include <QVariant>

#include <utility>

namespace {

// A dynamic property set on each fix, album and artist, so an object stays marked for as long as
// it lives and is never sent twice.
const char kProcessed[] = "processed";

bool isProcessed(const QObject *object)
{
    return object->property(kProcessed).toBool();
}

void markProcessed(QObject *object)
{
    object->setProperty(kProcessed, true);
}

} // namespace

void FixDispatch::watchOptions(QObject *context)
{
    const std::pair<const char *, bool *> options[] = {
        {"albumart", &m_albumArtOn}, {"genre", &m_genreOn}, {"lyrics", &m_lyricsOn}};
    for (const auto &[key, flag] : options) {
        const Option *option = Option::forKey(QString::fromLatin1(key));
        *flag = option && option->value();
        if (option) {
            // The lambda writes through a pointer into this object, so this FixDispatch must
            // outlive the connection on context.
            QObject::connect(option, &Option::valueChanged, context, [flag = flag](bool on) { *flag = on; });
        }
    }
}

void FixDispatch::setQueues(Queue *lastFmAlbums, Queue *discogsAlbums, Queue *artists, Queue *lyrics)
{
    m_lastFmAlbums = lastFmAlbums;
    m_discogsAlbums = discogsAlbums;
    m_artists = artists;
    m_lyrics = lyrics;
}

bool FixDispatch::dispatch(Fix *fix)
{
    // Null or already-sent fixes return false.
    if (!fix || isProcessed(fix)) {
        return false;
    }
    markProcessed(fix);
    Album *album = fix->album();
    if (album && !isProcessed(album)) {
        // Marked even when album art and genre are both off, so turning one on later never sends
        // this album.
        markProcessed(album);
        if (m_albumArtOn) {
            // The queues are used unchecked, so setQueues must come before any dispatch while an
            // option is on.
            m_lastFmAlbums->enqueue(album);
        }
        if (m_genreOn) {
            m_discogsAlbums->enqueue(album);
        }
    }
    if (!fix->artists().isEmpty()) {
        Artist *artist = fix->artists().first();
        if (artist && !isProcessed(artist)) {
            markProcessed(artist);
            m_artists->enqueue(artist);
        }
    }
    // When the album shares the fix's first artist, the mark above keeps it from being queued
    // twice.
    if (album && !album->artists().isEmpty()) {
        Artist *artist = album->artists().first();
        if (artist && !isProcessed(artist)) {
            markProcessed(artist);
            m_artists->enqueue(artist);
        }
    }
    if (m_lyricsOn) {
        m_lyrics->enqueue(fix);
    }
    return true;
}
