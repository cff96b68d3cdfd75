#pragma once

#include "loopbackserver.h"

#include <QString>

// Every web service of a run on one loopback port, answered from a fixture folder:
//
//   acoustid/<fingerprint>.json, acoustid/duration-<seconds>.json   POST /v2/lookup (AcoustIdStandIn)
//   musicbrainz/release/<id>.xml, musicbrainz/artist/<id>.xml       GET /ws/2/release/<id>, /ws/2/artist/<id>
//   lastfm/<artist>/<album>.xml                                     GET /2.0/?method=album.getinfo
//   discogs/<artist>/<release title>.json                           GET /database/search
//   lyrics/<artist>/<song>.xml                                      GET /api.php?func=getSong
//   files/<path>                                                    any other GET <path> (pictures, song
//   pages)
//
// A name from a request becomes one plain file name ("/" and a leading "." turn into "_"), so that no
// request reaches outside the folder. "@BASE@" in a served file stands for the stand-in's own address,
// for the links the answers carry. Missing entries get what the service says for "not found"
// (MusicBrainz 404, Last.fm error 6, Discogs no results, lyrics "Not found"); bare "/2.0/" gets the 400
// that the check before a run expects.
class ServiceStandIn
{
public:
    explicit ServiceStandIn(const QString &fixtureDir, quint16 port = 0);

    LoopbackServer &server() { return m_server; }
    bool isListening() const { return m_server.isListening(); }
    // "http://127.0.0.1:<port>", without a final "/".
    QString baseUrl() const;
    // Points every service address setting here, with stand-in credentials, and no remote cache.
    void configure() const;

    int lookupCount() const { return m_server.requestCount(QStringLiteral("/v2/lookup")); }

private:
    LoopbackServer::Answer answer(const LoopbackServer::Request &request) const;
    LoopbackServer::Answer file(const QString &relativePath, const QByteArray &contentType,
                                bool *found) const;

    const QString m_fixtureDir;
    LoopbackServer m_server;
};
