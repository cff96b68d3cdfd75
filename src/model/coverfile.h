#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Album cover pictures: the checks every picture passes before it is kept as a cover file or
// embedded (whether it was downloaded or found in the cache), and the cover files themselves,
// reached like the local cache's entries (never through a link, never a FIFO or a device).
namespace Cover {

// Larger files are no cover; a larger picture is not decoded at all.
constexpr qint64 kMaxBytes = 20 * 1024 * 1024;
constexpr qint64 kMaxPixels = 25000000;

struct Picture
{
    QByteArray bytes;    // JPEG or PNG
    QByteArray mimeType; // "image/jpeg" or "image/png"
    QString problem;     // why the bytes are no cover; empty when they are one

    bool isNull() const { return bytes.isEmpty(); }
};

// JPEG and PNG are kept as they are, once a full decode shows them whole and within kMaxPixels
// (checked from the header first); other raster formats that Qt reads become JPEG; anything else
// (SVG among them) is refused.
Picture checked(const QByteArray &bytes);

// "image/jpeg" or "image/png" from the bytes' signature; empty for anything else.
QByteArray mimeTypeOf(const QByteArray &bytes);

// The bytes of the cover file at an absolute path below coverArtCacheDir(); empty when there is no
// regular, non-empty file there of at most kMaxBytes (a larger one is removed). *identity, when
// given, tells this file from any other or from a later state of it (device, inode, size, time).
QByteArray readFile(const QString &path, QByteArray *identity = nullptr);
// The identity readFile() would give, from the file's status alone; empty when readFile() would
// read nothing.
QByteArray fileIdentity(const QString &path);
bool fileExists(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
bool removeFile(const QString &path);

// The picture decoded, at `size` when that is valid (the reader scales as it decodes); null when the bytes
// are no picture or are larger than kMaxPixels by their header.
QImage decode(const QByteArray &bytes, const QSize &size = QSize());

} // namespace Cover
