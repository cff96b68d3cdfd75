/*
 * Lets the disk cache store a response only when its Content-Type starts with "text/" or
 * "application/"; prepare returns null otherwise.
 */
#include "http/diskcache.h"

DiskCache::DiskCache(QObject *parent) : QNetworkDiskCache(parent)
{}

QIODevice *DiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    const QNetworkCacheMetaData::RawHeaderList headers = metaData.rawHeaders();
    for (const QNetworkCacheMetaData::RawHeader &header : headers) {
        // The name match is case-sensitive, and the first match alone decides.
        if (header.first == "Content-Type") {
            if (header.second.startsWith("text/") || header.second.startsWith("application/")) {
                return QNetworkDiskCache::prepare(metaData);
            }
            break;
        }
    }
    return nullptr;
}
