#pragma once

#include "services/webservice.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

class Album;
class Http;
class HttpReply;
class ServiceOutage;

// Asks Last.fm for an album's extra-large cover address, under the album's
// own names first and then under each of its name variants, until one
// answer carries the address. Also the Last.fm probe before a run.
class LastFmAlbum : public WebService
{
    Q_OBJECT

public:
    explicit LastFmAlbum(Http *client);

    Album *album() const;
    void setAlbum(Album *album);
    // Follows each request of the lookup (null: none is followed).
    void setOutage(ServiceOutage *outage);

    void fetchInfo();
    void check() override;

    // The text of the last "extralarge" image of the answer's album
    // elements; found is false when there is none. An XML error's text goes
    // to errorString.
    static QString readCoverArtUrl(const QByteArray &bytes, bool *found, QString *errorString = nullptr);

public slots:
    void parseInfo(const QByteArray &bytes);
    void checkFinished(const HttpReply &reply);

signals:
    void gotInfo();

private:
    // Guarded: the album may go while a request is out.
    QPointer<Album> m_album;
    Http *m_client;
    QPointer<ServiceOutage> m_outage;
    int m_variantIndex = -1;
    QList<QPair<QString, QString>> m_variants;
};
