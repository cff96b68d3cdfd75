#pragma once

#include <QString>

// Where the web services live and the credentials of the program's registrations. Each value is a
// setting (key given beside it) whose default is fixed when the program is built; the credentials
// default to empty. A service whose credential is empty must not be asked: its lookups fail with
// missingCredentialMessage() instead of sending an empty key. Never log a credential.
namespace ServiceConfig {

// Base addresses (scheme and host, no final "/"), trimmed.
QString acoustIdUrl();    // "acoustIdUrl"
QString musicBrainzUrl(); // "musicBrainzUrl"
QString lastFmUrl();      // "lastFmUrl"
QString discogsUrl();     // "discogsUrl"
QString lyricsUrl();      // "lyricsUrl"
// Empty turns the remote response cache off.
QString remoteCacheUrl(); // "remoteCacheUrl"

// The settings keys of the credentials.
constexpr char kAcoustIdClientKey[] = "acoustIdClientKey";
constexpr char kLastFmApiKey[] = "lastFmApiKey";
constexpr char kDiscogsKey[] = "discogsKey";
constexpr char kDiscogsSecret[] = "discogsSecret";

// Credentials, trimmed.
QString acoustIdClientKey();
QString lastFmApiKey();
QString discogsKey();
QString discogsSecret();
// Stores a credential under one of the keys above, trimmed; an empty or blank text removes the
// setting, so that the build's own value applies again.
void setCredential(const char *key, const QString &value);

// The warning for a lookup refused because `credential` (e.g. "AcoustID client key") is not set.
QString missingCredentialMessage(const QString &credential);

} // namespace ServiceConfig
