#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// A service address: base + path + query. Values are percent-encoded
// completely, "+" too, since these services read a bare "+" as a space.
QUrl serviceUrl(const QString &base, const QString &path, const QList<QPair<QString, QString>> &query = {});
