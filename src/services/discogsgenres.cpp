#include "services/discogsgenres.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QStringList discogsGenres(const QByteArray &bytes)
{
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    const QJsonArray results = top.value(QLatin1String("results")).toArray();
    if (results.isEmpty()) {
        return {};
    }
    // Only one hit is asked for; should the service send more, the rest are not read.
    const QJsonArray genres = results.first().toObject().value(QLatin1String("genre")).toArray();
    QStringList collected;
    for (const QJsonValue &entry : genres) {
        if (entry.isString() && !entry.toString().isEmpty()) {
            collected.append(entry.toString());
        }
    }
    return collected;
}
