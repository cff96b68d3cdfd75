#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class Artist;
class Http;

// Last.fm's information on an artist: its corrected name and image. The run
// does not use it.
class LastFmArtist : public QObject
{
    Q_OBJECT

public:
    LastFmArtist(Http *client, QObject *parent);

    Artist *artist() const;
    void setArtist(Artist *artist);
    QString imageUrl() const { return m_imageUrl; }

    void fetchInfo();

public slots:
    void parseInfo(const QByteArray &bytes);

signals:
    void gotInfo();

private:
    QPointer<Artist> m_artist;
    Http *m_client;
    QString m_imageUrl;
};
