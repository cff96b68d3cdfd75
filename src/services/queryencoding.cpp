/*
 * Builds service URLs in two ways: a query from percent-encoded name/value pairs, and a base
 * address with a fixed path under its own path, with its query and fragment dropped.
 */
#include "services/queryencoding.h"

#include <QByteArray>
#include <QUrl>

void setEncodedQuery(QUrl &url, const QList<QPair<QString, QString>> &items)
{
    QByteArray query;
    for (const auto &item : items) {
        if (!query.isEmpty()) {
            query.append('&');
        }
        query.append(QUrl::toPercentEncoding(item.first));
        query.append('=');
        query.append(QUrl::toPercentEncoding(item.second));
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

QUrl serviceUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = base.path();
    // Example: base path "/api/" and path "/ws/2" give "/api/ws/2", not "/api//ws/2".
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}
