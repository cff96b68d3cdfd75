#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class Artist;
class QJsonArray;
class QJsonObject;
class Track;

// An "artists" list of an answer: the registry's artists and the credit text with join phrases.
struct ArtistCredit
{
    QList<Artist *> artists;
    QString credit;
};

ArtistCredit parseArtists(const QJsonArray &entries);

// True for the 36-character form of a MusicBrainz id; nothing else from an answer may become an
// id, a registry key or part of a request path.
bool isMusicBrainzId(const QString &id);

// Walks a lookup answer into the track's candidate fixes, with their albums, releases, release
// tracks and artists. Answers of any shape are safe; the number of fixes added is returned. An
// answer that is not a JSON object adds nothing and sets errorText to the reason.
int readAcoustIdAnswer(Track *track, const QByteArray &bytes, QString *errorText = nullptr);

// Why an answer read into its object does not answer the lookup: empty when its "status" is "ok".
// The service refuses a lookup (a bad client key, a fingerprint it cannot read) with the status
// "error" and a message of its own, which the text then ends with.
QString acoustIdAnswerError(const QJsonObject &answer);

// The two halves of the above: the answer read into its object (empty, with errorText set, when it
// is not a JSON object that readJsonAnswer takes), and the object walked into the track's candidates.
QJsonObject parseAcoustIdAnswer(const QByteArray &bytes, QString *errorText);
int readAcoustIdAnswer(Track *track, const QJsonObject &answer);
