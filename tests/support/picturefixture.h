#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

// Small audio files with or without an embedded front cover, made by the
// standard tools (sox, flac, metaflac), for tests that compare covers.
namespace PictureFixture {

// PNG bytes of a plain square picture.
QByteArray pngBytes(const QColor &color, int size = 16);

// Writes a half-second FLAC file at path; when picture is not empty, embeds it
// as the front cover. Returns false (with a warning) when a tool failed.
bool makeFlac(const QString &path, const QByteArray &picture = QByteArray());

} // namespace PictureFixture
