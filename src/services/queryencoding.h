#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QUrl;

// Sets the query of a URL from name/value pairs in order, every reserved
// character of a value percent-encoded ("+" as "%2B", "&" as "%26"), so that
// no artist or title can add or change a query item.
void setEncodedQuery(QUrl &url, const QList<QPair<QString, QString>> &items);

// The base address with a fixed path appended to its own path.
QUrl serviceUrl(const QUrl &base, const QString &path);
