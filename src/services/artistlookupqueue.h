#pragma once

#include "pipeline/queue.h"

#include <QByteArray>
#include <QString>

class Artist;
class ServiceOutage;

// Looks each artist up on MusicBrainz by id and keeps its sort name.
class ArtistLookupQueue : public Queue
{
    Q_OBJECT

public:
    explicit ArtistLookupQueue(QObject *parent = nullptr);

    // Sets the artist's sort name from an artist answer (nothing when the
    // artist is null or the answer has none). An answer that does not read
    // whole (as for releases) changes nothing and gives false, with the
    // reader's reason in errorText.
    static bool readArtist(const QByteArray &bytes, Artist *artist, QString *errorText = nullptr);

public slots:
    void parseResponse(const QByteArray &bytes);
    void requestError(const QString &message);

protected:
    void processObject(QObject *object) override;

private:
    ServiceOutage *const m_outage;
};
