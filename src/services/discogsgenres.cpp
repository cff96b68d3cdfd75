/*
 * Reads the genre names of the first search hit out of a Discogs JSON answer. wellFormed is set
 * before anything is read, so callers learn it even when the list comes back empty.
 */
#include "services/discogsgenres.h"

#include "services/answertext.h"
#include "services/jsonanswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QStringList discogsGenres(const QByteArray &bytes, bool *wellFormed)
{
    QString fault;
    const QJsonDocument document = readJsonAnswer(bytes, &fault);
    if (wellFormed) {
        *wellFormed = fault.isEmpty() && document.isObject();
    }
    const QJsonObject top = document.object();
    const QJsonArray results = top.value(QLatin1String("results")).toArray();
    if (results.isEmpty()) {
        return {};
    }
    // Only one hit is asked for; should the service send more, the rest are not read.
    const QJsonArray genres = results.first().toObject().value(QLatin1String("genre")).toArray();
    QStringList collected;
    for (const QJsonValue &entry : genres) {
        // Non-string entries and genres that answerText refuses as too long both come out empty
        // and are dropped.
        const QString genre = entry.isString() ? answerText(entry.toString()) : QString();
        if (!genre.isEmpty()) {
            collected.append(genre);
        }
    }
    return collected;
}
