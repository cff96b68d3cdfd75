#include "servicestandin.h"

#include "acoustidstandin.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const QByteArray kXml = QByteArrayLiteral("text/xml; charset=utf-8");
const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

// One plain file name from outside text.
QString safeName(const QString &text)
{
    QString name = text;
    // Slashes and backslashes become "_", so a name from a request never adds a folder level.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    // An empty name or one starting with "." gets a leading "_": "" gives "_" and ".." gives
    // "_..", so neither names the folder itself or its parent.
    if (name.startsWith(QLatin1Char('.')) || name.isEmpty()) {
        name.prepend(QLatin1Char('_'));
    }
    return name;
}

} // namespace

ServiceStandIn::ServiceStandIn(const QString &fixtureDir, quint16 port)
    : m_fixtureDir(QDir(fixtureDir).absolutePath()), m_server(port)
{
    m_server.setFallbackHandler([this](const LoopbackServer::Request &request) { return answer(request); });
}

QString ServiceStandIn::baseUrl() const
{
    QString url = m_server.url(QStringLiteral("/")).toString();
    url.chop(1);
    return url;
}

void ServiceStandIn::configure() const
{
    QSettings settings;
    for (const char *key : {"acoustIdUrl", "musicBrainzUrl", "lastFmUrl", "discogsUrl", "lyricsUrl"}) {
        settings.setValue(QLatin1String(key), baseUrl());
    }
    settings.setValue(QStringLiteral("remoteCacheUrl"), QString());
    settings.setValue(QStringLiteral("acoustIdClientKey"), QStringLiteral("StandInKey"));
    settings.setValue(QStringLiteral("lastFmApiKey"), QStringLiteral("StandInKey"));
    settings.setValue(QStringLiteral("discogsKey"), QStringLiteral("StandInKey"));
    settings.setValue(QStringLiteral("discogsSecret"), QStringLiteral("StandInSecret"));
}

LoopbackServer::Answer ServiceStandIn::file(const QString &relativePath, const QByteArray &contentType,
                                            bool *found) const
{
    QFile source(m_fixtureDir + QLatin1Char('/') + relativePath);
    *found = source.open(QIODevice::ReadOnly);
    if (!*found) {
        return LoopbackServer::Answer::text(404, QByteArrayLiteral("not found"));
    }
    QByteArray body = source.readAll();
    // Every "@BASE@" becomes this server's address, so links inside an answer lead back here.
    body.replace("@BASE@", baseUrl().toUtf8());
    return LoopbackServer::Answer::text(200, body, contentType);
}

LoopbackServer::Answer ServiceStandIn::answer(const LoopbackServer::Request &request) const
{
    const QString path = request.path;
    bool found = false;
    if (path == QLatin1String("/v2/lookup")) {
        return AcoustIdStandIn::answer(m_fixtureDir + QStringLiteral("/acoustid"), request);
    }
    if (path.startsWith(QLatin1String("/ws/2/release/")) || path.startsWith(QLatin1String("/ws/2/artist/"))) {
        // For "/ws/2/release/abc", section 3 is "release" and everything from section 4 on is
        // "abc", which gives musicbrainz/release/abc.xml. A deeper "abc/x" is flattened to
        // "abc_x".
        const QString kind = path.section(QLatin1Char('/'), 3, 3);
        const QString id = safeName(path.section(QLatin1Char('/'), 4));
        const LoopbackServer::Answer answer =
            file(QStringLiteral("musicbrainz/%1/%2.xml").arg(kind, id), kXml, &found);
        return found ? answer
                     : LoopbackServer::Answer::text(
                           404, "<?xml version=\"1.0\"?><error><text>Not Found</text></error>", kXml);
    }
    if (path == QLatin1String("/2.0/")) {
        // Only a missing method item gets the 400; any method value goes on to the file lookup.
        if (!request.hasQueryItem(QStringLiteral("method"))) {
            return LoopbackServer::Answer::text(400,
                                                "<?xml version=\"1.0\"?><lfm status=\"failed\"><error "
                                                "code=\"6\">Invalid method</error></lfm>",
                                                kXml);
        }
        const LoopbackServer::Answer answer =
            file(QStringLiteral("lastfm/%1/%2.xml")
                     .arg(safeName(request.queryItem(QStringLiteral("artist"))),
                          safeName(request.queryItem(QStringLiteral("album")))),
                 kXml, &found);
        return found ? answer
                     : LoopbackServer::Answer::text(200,
                                                    "<?xml version=\"1.0\"?><lfm status=\"failed\"><error "
                                                    "code=\"6\">Album not found</error></lfm>",
                                                    kXml);
    }
    if (path == QLatin1String("/database/search")) {
        const LoopbackServer::Answer answer =
            file(QStringLiteral("discogs/%1/%2.json")
                     .arg(safeName(request.queryItem(QStringLiteral("artist"))),
                          safeName(request.queryItem(QStringLiteral("release_title")))),
                 kJson, &found);
        return found ? answer : LoopbackServer::Answer::text(200, "{\"results\": []}", kJson);
    }
    if (path == QLatin1String("/api.php")) {
        const LoopbackServer::Answer answer =
            file(QStringLiteral("lyrics/%1/%2.xml")
                     .arg(safeName(request.queryItem(QStringLiteral("artist"))),
                          safeName(request.queryItem(QStringLiteral("song")))),
                 kXml, &found);
        return found ? answer
                     : LoopbackServer::Answer::text(
                           200,
                           "<?xml version=\"1.0\"?><LyricsResult><lyrics>Not found</lyrics></LyricsResult>",
                           kXml);
    }
    // Anything else is a file below "files", reached only through plain path segments.
    const QString clean = QDir::cleanPath(path);
    if (request.method == "GET" && clean.startsWith(QLatin1Char('/')) &&
        !clean.contains(QLatin1String("/."))) {
        // The type follows the extension alone: ".jpg" and ".png" get image types, and anything
        // else is served as HTML.
        const QByteArray type = clean.endsWith(QLatin1String(".jpg")) ? QByteArrayLiteral("image/jpeg")
                                : clean.endsWith(QLatin1String(".png"))
                                    ? QByteArrayLiteral("image/png")
                                    : QByteArrayLiteral("text/html; charset=utf-8");
        const LoopbackServer::Answer answer = file(QStringLiteral("files") + clean, type, &found);
        if (found) {
            return answer;
        }
    }
    return LoopbackServer::Answer::text(404, QByteArrayLiteral("not found"));
}
