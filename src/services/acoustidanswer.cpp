/*
 * Turns an AcoustID lookup answer into candidate fixes on a track. parseAcoustIdAnswer reads the
 * bytes into a JSON object, and acoustIdAnswerError says whether its status is "ok".
 * readAcoustIdAnswer keeps results with a good enough score and walks each result's recordings,
 * then their release groups: each group gives one Fix and an Album, found or created. Each of a
 * group's releases is interned with one ReleaseTrack. Ids pass isMusicBrainzId, numbers pass intOf
 * and answerNumber, and texts pass answerText, so a malformed member reads as 0 or empty rather
 * than failing. parseArtists builds the artist lists and credit texts that albums and fixes take.
 */
#include "services/acoustidanswer.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/track.h"
#include "services/answertext.h"
#include "services/jsonanswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QtDebug>

#include <cmath>
#include <limits>

namespace {

// Results scoring below this add no fixes; 0.75 itself passes.
constexpr double kMinimumScore = 0.75;

// An int member; anything else, a fraction or a number beyond int reads as 0.
int intOf(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    // The range is checked before the cast, because converting an out-of-range double to int is
    // undefined behaviour. For example, 3.0 gives 3; 2.5 gives 0 because trunc gives 2; 1e10 gives
    // 0; NaN and infinity give 0.
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max() || std::trunc(number) != number) {
        return 0;
    }
    return static_cast<int>(number);
}

// A member bounded to what a tag can mean.
int numberOf(const QJsonObject &object, const char *name, AnswerNumber kind)
{
    return answerNumber(intOf(object.value(QLatin1String(name))), kind);
}

// An id of any other shape reads as empty, so callers test isEmpty() to skip the entry.
QString idOf(const QJsonObject &object)
{
    const QString id = object.value(QLatin1String("id")).toString();
    return isMusicBrainzId(id) ? id : QString();
}

QJsonArray arrayOf(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toArray();
}

QString textOf(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toString();
}

// Expects a non-null album. The release that is used from here on is the one Release::intern
// returns for the id, so values are set on that release and not on `fresh`.
void readRelease(const QJsonObject &entry, Album *album, const QString &recordingId, int fileDisk,
                 ArtistCredit *trackArtists)
{
    const QString id = idOf(entry);
    if (id.isEmpty()) {
        return;
    }
    auto *fresh = new Release;
    fresh->setId(id);
    Release *release = Release::intern(fresh);
    release->setAlbum(album);
    album->addRelease(release);

    auto *releaseTrack = new ReleaseTrack;
    releaseTrack->setRecordingId(recordingId);
    releaseTrack->setReleaseId(id);

    release->setTrackCount(numberOf(entry, "track_count", AnswerNumber::Position));
    release->setDiskCount(numberOf(entry, "medium_count", AnswerNumber::Position));
    release->setCountry(answerText(textOf(entry, "country")));
    const QJsonObject date = entry.value(QLatin1String("date")).toObject();
    release->setYear(numberOf(date, "year", AnswerNumber::Year));
    release->setMonth(numberOf(date, "month", AnswerNumber::Month));
    release->setDay(numberOf(date, "day", AnswerNumber::Day));

    *trackArtists = ArtistCredit();
    // With several media the one the file says it is on, else the last one.
    const QJsonArray mediums = arrayOf(entry, "mediums");
    // For example, with media at positions 1, 2 and 3, fileDisk 2 stops at 2, while fileDisk 5 or
    // 0 ends on 3.
    QJsonObject medium;
    for (const QJsonValue &mediumValue : mediums) {
        medium = mediumValue.toObject();
        if (fileDisk > 0 && numberOf(medium, "position", AnswerNumber::Position) == fileDisk) {
            break;
        }
    }
    // Without this check, `medium` would be an empty object and every value would read as 0 or
    // empty.
    if (!mediums.isEmpty()) {
        releaseTrack->setMediumPosition(numberOf(medium, "position", AnswerNumber::Position));
        releaseTrack->setMediumTrackCount(numberOf(medium, "track_count", AnswerNumber::Position));
        release->setFormat(answerText(textOf(medium, "format")));
        const QJsonArray tracks = arrayOf(medium, "tracks");
        if (!tracks.isEmpty()) {
            // Only the first listed track of the chosen medium gives the track position and track
            // artists.
            const QJsonObject first = tracks.first().toObject();
            releaseTrack->setTrackPosition(numberOf(first, "position", AnswerNumber::Position));
            *trackArtists = parseArtists(arrayOf(first, "artists"));
        }
    }
    // Filed by recording id: added once its values are known.
    release->addTrack(releaseTrack);
}

// Returns how many fixes were added: one for each release group with a valid id. Each fix gets the
// result's score as its weight. fileDisk is 0 when the track has no tags, which makes readRelease
// take the last medium.
int readRecording(Track *track, double score, const QJsonObject &recording)
{
    const QString recordingId = idOf(recording);
    const QString title = answerText(textOf(recording, "title"));
    const int fileDisk = track->tags() ? track->tags()->diskNumber() : 0;
    const ArtistCredit recordingArtists = parseArtists(arrayOf(recording, "artists"));
    int added = 0;
    for (const QJsonValue &groupValue : arrayOf(recording, "releasegroups")) {
        const QJsonObject group = groupValue.toObject();
        const QString groupId = idOf(group);
        // Without an id there is no album to file the fix under.
        if (groupId.isEmpty()) {
            continue;
        }
        auto *fix = new Fix(track);
        fix->setWeight(score);
        fix->setRecordingId(recordingId);
        fix->setTitle(title);
        track->addFix(fix);
        ++added;

        ArtistCredit groupArtists = parseArtists(arrayOf(group, "artists"));
        // The group's own artists come first; if it lists none, the recording's artists are used.
        if (groupArtists.artists.isEmpty()) {
            groupArtists = recordingArtists;
        }
        // An album that is already known keeps its title, artists and types. Only an album created
        // here takes them from this group.
        Album *album = Album::find(groupId);
        if (!album) {
            album = Album::create(groupId);
            album->setTitle(answerText(textOf(group, "title")));
            album->setArtists(groupArtists.artists, groupArtists.credit);
            album->setType(answerText(textOf(group, "type")));
            QStringList secondaryTypes;
            for (const QJsonValue &type : arrayOf(group, "secondarytypes")) {
                if (type.isString()) {
                    secondaryTypes << answerText(type.toString());
                }
            }
            album->setSecondaryTypes(secondaryTypes);
        }
        album->addCandidateTrack(track);
        fix->setAlbum(album);

        // The fix's artists are set again for every release, so the last release decides. Its
        // first track's artists are used, else the recording's, else the group's. With no
        // releases, no artists are set here.
        for (const QJsonValue &releaseValue : arrayOf(group, "releases")) {
            ArtistCredit trackArtists;
            readRelease(releaseValue.toObject(), album, recordingId, fileDisk, &trackArtists);
            if (trackArtists.artists.isEmpty()) {
                trackArtists = recordingArtists;
            }
            if (trackArtists.artists.isEmpty()) {
                trackArtists = groupArtists;
            }
            fix->setArtists(trackArtists.artists, trackArtists.credit);
        }
    }
    return added;
}

} // namespace

bool isMusicBrainzId(const QString &id)
{
    // Compiled once and shared by every call. \A and \z anchor the match to the whole string.
    static const QRegularExpression s_shape(
        QStringLiteral("\\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\z"));
    // The length test rejects most ids before the regular expression runs.
    return id.size() == 36 && s_shape.match(id).hasMatch();
}

ArtistCredit parseArtists(const QJsonArray &entries)
{
    ArtistCredit result;
    // Counts UTF-8 bytes of the names and join phrases already in the credit, because the limit is
    // in bytes and not in characters.
    qsizetype creditBytes = 0;
    QString lastJoinPhrase;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        // A name refused for its size is no name.
        const QString name = answerText(textOf(entry, "name"));
        if (name.isEmpty()) {
            continue;
        }
        const QString joinPhrase = answerText(textOf(entry, "joinphrase"));
        // The credit is one value, bounded like each of its names: it ends with the last artist
        // that fits, without the join phrase that would lead to the next.
        const qsizetype nameBytes = name.toUtf8().size();
        if (creditBytes + nameBytes > kMaxAnswerLineBytes) {
            qWarning().noquote() << QStringLiteral(
                                        "Cut an artist credit from an answer after %1 of %2 artists: "
                                        "more would make it longer than %3 bytes")
                                        .arg(result.artists.size())
                                        .arg(entries.size())
                                        .arg(kMaxAnswerLineBytes);
            // Removes the join phrase that followed the last artist kept. For example, "A & B, "
            // becomes "A & B" when the next name does not fit.
            result.credit.chop(lastJoinPhrase.size());
            break;
        }
        // The registry's artist for this name, so the same name in several answers gives one
        // Artist.
        Artist *artist = Artist::forName(name);
        result.artists.append(artist);
        // An entry without an id must not wipe the one already known.
        const QString id = idOf(entry);
        if (!id.isEmpty()) {
            artist->setId(id);
        }
        result.credit += name + joinPhrase;
        creditBytes += nameBytes + joinPhrase.toUtf8().size();
        lastJoinPhrase = joinPhrase;
    }
    if (creditBytes > kMaxAnswerLineBytes) {
        result.credit.chop(lastJoinPhrase.size());
    }
    return result;
}

// readJsonAnswer's reason is kept as it is. Valid JSON that is an array or a scalar gets its own
// reason. errorText is always written, so it is empty on success.
QJsonObject parseAcoustIdAnswer(const QByteArray &bytes, QString *errorText)
{
    QString reason;
    const QJsonDocument document = readJsonAnswer(bytes, &reason);
    if (reason.isEmpty() && !document.isObject()) {
        reason = QStringLiteral("not a JSON object");
    }
    if (errorText) {
        *errorText = reason;
    }
    return reason.isEmpty() ? document.object() : QJsonObject();
}

QString acoustIdAnswerError(const QJsonObject &answer)
{
    // A missing or non-string status reads as empty and gets the "no ok status" text.
    const QString status = answer.value(QLatin1String("status")).toString();
    if (status == QLatin1String("ok")) {
        return QString();
    }
    QString text = status == QLatin1String("error") ? QStringLiteral("AcoustID answered with an error")
                                                    : QStringLiteral("AcoustID answer has no \"ok\" status");
    // The message passes answerText; when that gives an empty text, only the leading sentence is
    // returned.
    const QString message = answerText(
        answer.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString());
    if (!message.isEmpty()) {
        text += QStringLiteral(": ") + message;
    }
    return text;
}

// A result without a "results" array adds nothing and returns 0.
int readAcoustIdAnswer(Track *track, const QJsonObject &answer)
{
    int added = 0;
    for (const QJsonValue &resultValue : arrayOf(answer, "results")) {
        const QJsonObject result = resultValue.toObject();
        // A score given as text or missing reads as 0.
        const double score = result.value(QLatin1String("score")).toDouble(0.0);
        // The negated >= skips any score that does not compare as at least the minimum. For
        // example, 0.74 is skipped and 0.9 is read.
        if (!(score >= kMinimumScore)) {
            continue;
        }
        for (const QJsonValue &recording : arrayOf(result, "recordings")) {
            added += readRecording(track, score, recording.toObject());
        }
    }
    return added;
}

// On a parse failure nothing is added to the track and 0 is returned. errorText is only written on
// failure, so on success it keeps whatever the caller passed in.
int readAcoustIdAnswer(Track *track, const QByteArray &bytes, QString *errorText)
{
    QString reason;
    const QJsonObject answer = parseAcoustIdAnswer(bytes, &reason);
    if (!reason.isEmpty()) {
        if (errorText) {
            *errorText = reason;
        }
        return 0;
    }
    return readAcoustIdAnswer(track, answer);
}
