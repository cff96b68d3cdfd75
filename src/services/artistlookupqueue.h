#pragma once

#include "pipeline/queue.h"

#include <QByteArray>
#include <QString>

class Artist;

// Looks each artist up on MusicBrainz by id and keeps its sort name.
class ArtistLookupQueue : public Queue
{
    Q_OBJECT

public:
    explicit ArtistLookupQueue(QObject *parent = nullptr);

    // Sets the artist's sort name from an artist answer (nothing when the
    // artist is null or the answer has none).
    static void readArtist(const QByteArray &bytes, Artist *artist);

public slots:
    void parseResponse(const QByteArray &bytes);
    void requestError(const QString &message);

protected:
    void processObject(QObject *object) override;
};
