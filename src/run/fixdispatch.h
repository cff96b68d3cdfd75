#pragma once

// Sends an identified track's fix to the album, artist and lyrics lookups, each object once.

class Fix;
class QObject;
class Queue;

// Sends a fix, its album and their first artists to the lookups that the album art, genre and
// lyrics options ask for, and marks each as processed so that none is sent twice in a run.
class FixDispatch
{
public:
    // Reads the options, and follows their changes on `context`'s thread: reading one from the
    // settings costs several file look-ups, three times a track.
    void watchOptions(QObject *context);
    void setQueues(Queue *lastFmAlbums, Queue *discogsAlbums, Queue *artists, Queue *lyrics);
    // False when the fix was dispatched before.
    bool dispatch(Fix *fix);

private:
    Queue *m_lastFmAlbums = nullptr;
    Queue *m_discogsAlbums = nullptr;
    Queue *m_artists = nullptr;
    Queue *m_lyrics = nullptr;
    bool m_albumArtOn = false;
    bool m_genreOn = false;
    bool m_lyricsOn = false;
};
