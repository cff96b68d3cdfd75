/*
 * Rewrites a URL for logging: each query item whose decoded name matches one of a fixed set of
 * credential names, in any case, has its value replaced by "***", and the password is dropped from
 * the user info.
 */
#include "http/redactedurl.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

bool isCredential(const QString &encodedKey)
{
    // Names are compared after percent-decoding, so an encoded spelling of a listed name is still
    // hidden.
    const QString key = QUrl::fromPercentEncoding(encodedKey.toUtf8());
    // Services do not care about the case of a name, so neither may the log.
    for (const char *name : {"api_key", "client", "token", "secret", "key", "password", "sig"}) {
        if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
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
