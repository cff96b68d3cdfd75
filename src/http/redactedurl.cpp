#include "http/redactedurl.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

bool isCredential(const QString &encodedKey)
{
    const QString key = QUrl::fromPercentEncoding(encodedKey.toUtf8());
    // Services do not care about the case of a name, so neither may the log.
    return key.compare(QLatin1String("api_key"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("client"), Qt::CaseInsensitive) == 0;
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
