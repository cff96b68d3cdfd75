#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace TagLib {
namespace APE {
class Tag;
}
namespace ID3v2 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

// The embedded picture of an audio file: the front cover where the tag family
// tells picture types apart, else the first picture. Each call opens the file
// again; nothing is cached.

// The picture bytes exactly as stored; null when there are none or the file
// cannot be read. Comparing these (or a hash of them) avoids decoding.
QByteArray embeddedPictureData(const QString &path);

// The bytes decoded; a null image when there are none or they do not decode.
QImage embeddedCoverImage(const QString &path);

QByteArray id3v2PictureData(const TagLib::ID3v2::Tag *tag);
QByteArray xiphPictureData(TagLib::Ogg::XiphComment *comment);
QByteArray apePictureData(const TagLib::APE::Tag *tag);

// A cover image file in a folder, and the folder's image else the embedded one.
QImage findFolderCoverImage(const QString &folderPath);
QImage localAlbumArt(const QString &audioPath);
