#include "headlessrun.h"

#include <QJsonArray>
#include <QJsonDocument>

QStringList HeadlessRun::strings(const QJsonValue &value)
{
    QStringList list;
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
    return QJsonDocument(shown).toJson(QJsonDocument::Compact);
}
