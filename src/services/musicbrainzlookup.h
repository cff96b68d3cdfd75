#pragma once

#include <QString>
#include <QVariant>

class QObject;

// Asks MusicBrainz for one entity ("artist", "release") by its id, with the
// "inc" list when one is given. The reply carries `item` under the property
// `property`; its answer goes to the receiver's parseResponse(QByteArray) slot
// and its failure to requestError(QString).
QObject *sendMusicBrainzLookup(QObject *receiver, const char *property, const QVariant &item,
                               const QString &entity, const QString &id, const QString &include = QString());
