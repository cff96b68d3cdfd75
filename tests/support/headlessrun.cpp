#include "headlessrun.h"

#include "filebytes.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

bool HeadlessRun::startStandIn(QProcess &standIn, const QString &program, const QString &fixtures,
                               QString *url)
{
    standIn.start(program, {fixtures});
    // Its first line, or its end: a sanitizer tree on a loaded machine takes its time to start, so
    // the bound is only against a stand-in that hangs.
    if (!standIn.waitForStarted(120000) ||
        !QTest::qWaitFor(
            [&standIn] { return standIn.canReadLine() || standIn.state() == QProcess::NotRunning; },
            120000) ||
        !standIn.canReadLine()) {
        // Its stderr is shown so that a failure to start explains itself.
        qWarning() << "the stand-in" << program << "gave no address:" << standIn.readAllStandardError();
        return false;
    }
    *url = QString::fromUtf8(standIn.readLine().trimmed());
    return true;
}

// The script appends line to spawns and then execs the real fpcalc with the same arguments, so the
// program sees fpcalc's usual output while each start leaves one line in spawns.
bool HeadlessRun::countFingerprints(const QString &bin, const QString &fpcalc, const QString &spawns,
                                    const QByteArray &line, QByteArray *path)
{
    const QString wrapper = bin + QStringLiteral("/fpcalc");
    if (!writeFile(wrapper, "#!/bin/sh\necho " + line + " >> '" + spawns.toUtf8() + "'\nexec " +
                                fpcalc.toUtf8() + " \"$@\"\n") ||
        !QFile::setPermissions(wrapper,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return false;
    }
    *path = qgetenv("PATH");
    // bin goes first, so a lookup of fpcalc finds the wrapper before the real program.
    qputenv("PATH", bin.toLocal8Bit() + ':' + *path);
    return true;
}

QJsonObject HeadlessRun::releaseEntry(const QString &id, const QString &country, int year,
                                      const QString &format, int media, int mediumTracks, int medium,
                                      int position, const QString &title)
{
    // track_count at the top is the release's total, e.g. media 2 and mediumTracks 12 give 24,
    // while mediums lists one disc with just the one track at position.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("track_count"), media * mediumTracks},
        {QStringLiteral("medium_count"), media},
        {QStringLiteral("country"), country},
        {QStringLiteral("date"), QJsonObject{{QStringLiteral("year"), year}}},
        {QStringLiteral("mediums"),
         QJsonArray{QJsonObject{
             {QStringLiteral("position"), medium},
             {QStringLiteral("format"), format},
             {QStringLiteral("track_count"), mediumTracks},
             {QStringLiteral("tracks"), QJsonArray{QJsonObject{{QStringLiteral("position"), position},
                                                               {QStringLiteral("title"), title}}}}}}}};
}

QJsonObject HeadlessRun::releaseGroup(const QString &id, const QString &title, const QString &type,
                                      const QJsonObject &artist, const QJsonArray &releases)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("artists"), QJsonArray{artist}},
                       {QStringLiteral("releases"), releases}};
}

QByteArray HeadlessRun::lookupAnswer(const QString &recordingId, const QString &title, int duration,
                                     const QJsonObject &artist, const QJsonArray &groups)
{
    const QJsonObject recording{{QStringLiteral("id"), recordingId},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("duration"), duration},
                                {QStringLiteral("artists"), QJsonArray{artist}},
                                {QStringLiteral("releasegroups"), groups}};
    // One result with a single recording at a fixed score of 0.95, wrapped in the ok status.
    const QJsonObject result{{QStringLiteral("score"), 0.95},
                             {QStringLiteral("recordings"), QJsonArray{recording}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                     {QStringLiteral("results"), QJsonArray{result}}})
        .toJson();
}

QByteArray HeadlessRun::lookupAnswer(const AlbumTrack &track)
{
    // The same artist object goes into both the recording and the release group.
    const QJsonObject artist{{QStringLiteral("id"), track.artistId}, {QStringLiteral("name"), track.artist}};
    const QJsonObject release =
        releaseEntry(track.releaseId, QStringLiteral("GB"), track.year, QStringLiteral("CD"), 1,
                     track.trackCount, 1, track.position, track.title);
    const QJsonObject group =
        releaseGroup(track.groupId, track.album, QStringLiteral("Album"), artist, QJsonArray{release});
    return lookupAnswer(track.recordingId, track.title, track.duration, artist, QJsonArray{group});
}

bool HeadlessRun::writeArtist(const QString &fixtures, const QString &id, const QString &name,
                              const QString &sortName)
{
    return writeFile(
        QStringLiteral("%1/musicbrainz/artist/%2.xml").arg(fixtures, id),
        "<?xml version=\"1.0\"?><metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><artist id=\"" +
            id.toUtf8() + "\"><name>" + name.toUtf8() + "</name><sort-name>" + sortName.toUtf8() +
            "</sort-name></artist></metadata>");
}

HeadlessRun::Ending HeadlessRun::run(const QString &program, const QStringList &arguments)
{
    QProcess headless;
    // stderr goes straight to the test's own output, while stdout is kept for the summary.
    headless.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    headless.start(program, arguments);
    Ending ending;
    // 300000 ms is the five minutes of the bound; if the program has not finished by then, the
    // QProcess destructor kills it when run returns.
    ending.finished = headless.waitForFinished(300000);
    ending.exitCode = headless.exitCode();
    ending.output = headless.readAllStandardOutput();
    return ending;
}

std::optional<QByteArray> HeadlessRun::tagsOnlyOutput(const QString &program, const QString &url,
                                                      const QStringList &extra, const QString &music)
{
    // The fixed options turn off cover art, genre and lyrics and turn on duplicate checks; extra
    // comes after them and the music folder is always last.
    const Ending ending =
        run(program,
            QStringList{QStringLiteral("--standin"), url, QStringLiteral("--option"),
                        QStringLiteral("albumart=off"), QStringLiteral("--option"),
                        QStringLiteral("genre=off"), QStringLiteral("--option"), QStringLiteral("lyrics=off"),
                        QStringLiteral("--option"), QStringLiteral("duplicates=on")} +
                extra + QStringList{music});
    // A timeout and a nonzero exit code are both treated as failure.
    if (!ending.finished || ending.exitCode != 0) {
        qWarning() << "headless run failed" << ending.exitCode;
        return std::nullopt;
    }
    return ending.output;
}

QStringList HeadlessRun::strings(const QJsonValue &value)
{
    QStringList list;
    // A value that is not an array gives an empty list, and entries that are not strings give
    // empty strings.
    for (const QJsonValue &entry : value.toArray()) {
        list.append(entry.toString());
    }
    return list;
}

QByteArray HeadlessRun::report(const QJsonObject &summary)
{
    const QJsonObject shown{{QStringLiteral("finished"), summary.value(QStringLiteral("finished"))},
                            {QStringLiteral("applied"), summary.value(QStringLiteral("applied"))},
                            {QStringLiteral("tracks"), summary.value(QStringLiteral("tracks"))},
                            {QStringLiteral("albums"), summary.value(QStringLiteral("albums"))},
                            {QStringLiteral("log"), summary.value(QStringLiteral("log"))}};
    // Compact output keeps the whole report on one line of the failure message.
    return QJsonDocument(shown).toJson(QJsonDocument::Compact);
}
