#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// For tests that run the headless program against the stand-in: the stand-in
// and its answers, the run itself, and the summary it prints.
namespace HeadlessRun {

// Starts the stand-in program serving the answer files below fixtures and
// reads the address it prints; false when it does not start or print one.
bool startStandIn(QProcess &standIn, const QString &program, const QString &fixtures, QString *url);

// Puts a wrapper of the fingerprinter at fpcalc first on PATH, from bin, that
// appends line to the file spawns at each run so that a test can count them;
// path is given the PATH it replaced. False when the wrapper cannot be made.
bool countFingerprints(const QString &bin, const QString &fpcalc, const QString &spawns,
                       const QByteArray &line, QByteArray *path);

// A release as an AcoustID answer lists it: media discs of mediumTracks
// tracks each, of which it shows the one at position on disc medium.
QJsonObject releaseEntry(const QString &id, const QString &country, int year, const QString &format,
                         int media, int mediumTracks, int medium, int position, const QString &title);

// A release group by one artist as an AcoustID answer lists it.
QJsonObject releaseGroup(const QString &id, const QString &title, const QString &type,
                         const QJsonObject &artist, const QJsonArray &releases);

// The AcoustID answer of one recording by artist found on the release groups.
QByteArray lookupAnswer(const QString &recordingId, const QString &title, int duration,
                        const QJsonObject &artist, const QJsonArray &groups);

// A recording whose only release is one CD of an album, made in GB.
struct AlbumTrack
{
    QString artistId, artist;
    QString groupId, album, releaseId;
    int year = 0, trackCount = 0, position = 0;
    QString recordingId, title;
    int duration = 0;
};

// The AcoustID answer of such a recording.
QByteArray lookupAnswer(const AlbumTrack &track);

// Writes the MusicBrainz answer for an artist below fixtures; false when it cannot.
bool writeArtist(const QString &fixtures, const QString &id, const QString &name, const QString &sortName);

// How a run ended: whether it finished within five minutes, its exit code and
// what it printed.
struct Ending
{
    bool finished = false;
    int exitCode = 0;
    QByteArray output;
};

// Runs program, the headless program, to its end; its errors go to the test's own.
Ending run(const QString &program, const QStringList &arguments);

// What a run against the stand-in at url over music printed when it looked up
// no cover, genre or lyrics and looked for duplicates, extra given before the
// folder; nothing, and a warning, when the run failed.
std::optional<QByteArray> tagsOnlyOutput(const QString &program, const QString &url, const QStringList &extra,
                                         const QString &music);

// The texts of a list in a summary (track paths by status, messages).
QStringList strings(const QJsonValue &value);

// What a run ended with, for a failure message: the tracks by status, the
// albums and the log.
QByteArray report(const QJsonObject &summary);

} // namespace HeadlessRun
