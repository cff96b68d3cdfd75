/*
 * Reads the service addresses and credentials from the settings, each falling back to a value
 * fixed when the program is built, and trims the result. Addresses also lose any trailing slashes,
 * while the remote cache address keeps its own. Credentials are written back through
 * setCredential.
 */
#include "services/serviceconfig.h"

#include "model/settingsreader.h"

#include <QSettings>

namespace {

QString setting(const char *key, const char *buildDefault)
{
    // The result is trimmed whether it came from the settings or from the build's default.
    return SettingsReader::value(QLatin1String(key), QString::fromUtf8(buildDefault)).toString().trimmed();
}

QString address(const char *key, const char *buildDefault)
{
    QString url = setting(key, buildDefault);
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

} // namespace

namespace ServiceConfig {

QString acoustIdUrl()
{
    return address("acoustIdUrl", CORVALEN_ACOUSTID_URL);
}

QString musicBrainzUrl()
{
    return address("musicBrainzUrl", CORVALEN_MUSICBRAINZ_URL);
}

QString lastFmUrl()
{
    return address("lastFmUrl", CORVALEN_LASTFM_URL);
}

QString discogsUrl()
{
    return address("discogsUrl", CORVALEN_DISCOGS_URL);
}

QString lyricsUrl()
{
    return address("lyricsUrl", CORVALEN_LYRICS_URL);
}

QString remoteCacheUrl()
{
    // The remote cache layer adds the final "/" itself.
    return setting("remoteCacheUrl", CORVALEN_REMOTE_CACHE_URL);
}

QString acoustIdClientKey()
{
    return setting(kAcoustIdClientKey, CORVALEN_ACOUSTID_CLIENT_KEY);
}

QString lastFmApiKey()
{
    return setting(kLastFmApiKey, CORVALEN_LASTFM_API_KEY);
}

QString discogsKey()
{
    return setting(kDiscogsKey, CORVALEN_DISCOGS_KEY);
}

QString discogsSecret()
{
    return setting(kDiscogsSecret, CORVALEN_DISCOGS_SECRET);
}

void setCredential(const char *key, const QString &value)
{
    QSettings settings;
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        settings.remove(QLatin1String(key));
    } else {
        settings.setValue(QLatin1String(key), trimmed);
    }
}

QString missingCredentialMessage(const QString &credential)
{
    // Example: for "Discogs key" the text is "No Discogs key is configured: the lookup is not
    // sent".
    return QStringLiteral("No %1 is configured: the lookup is not sent").arg(credential);
}

} // namespace ServiceConfig
