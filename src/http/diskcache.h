#pragma once

#include <QNetworkDiskCache>

// A network disk cache that admits only text and application documents (not images).
class DiskCache : public QNetworkDiskCache
{
    Q_OBJECT

public:
    explicit DiskCache(QObject *parent = nullptr);

    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
};
