/*
 * Builds a service URL from a base, a path and query pairs: base and path go in as they stand,
 * while each query name and value is percent-encoded, so ("q", "a b") gives "?q=a%20b".
 */
#include "services/serviceurl.h"

#include <QByteArray>

QUrl serviceUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query)
{
    QByteArray encoded = base.toUtf8() + path.toUtf8();
    for (int i = 0; i < query.size(); ++i) {
        encoded += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query.at(i).first) + '=' +
                   QUrl::toPercentEncoding(query.at(i).second);
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}
