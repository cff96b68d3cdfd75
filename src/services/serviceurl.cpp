#include "services/serviceurl.h"

#include <QByteArray>
#include <QRegularExpression>

QUrl serviceUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query)
{
    QByteArray encoded = base.toUtf8() + path.toUtf8();
    for (int i = 0; i < query.size(); ++i) {
        encoded += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query.at(i).first) + '=' +
                   QUrl::toPercentEncoding(query.at(i).second);
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

bool isMusicBrainzId(const QString &id)
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return shape.match(id).hasMatch();
}
