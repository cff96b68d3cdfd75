#include "http/redactedurl.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

bool isCredential(const QString &encodedKey)
{
    const QString key = QUrl::fromPercentEncoding(encodedKey.toUtf8());
    return key == QLatin1String("api_key") || key == QLatin1String("client");
}

} // namespace

QString redactedUrl(const QUrl &url)
{
    QUrl copy = url;
    if (copy.hasQuery()) {
        QUrlQuery query(copy);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        for (QPair<QString, QString> &item : items) {
            if (isCredential(item.first)) {
                item.second = QStringLiteral("***");
            }
        }
        query.setQueryItems(items);
        copy.setQuery(query);
    }
    return copy.toString(QUrl::RemovePassword);
}
