/*
 * Finds the cover picture of an audio file, from its tags or from an image file in its folder.
 * embeddedPictureData opens the file through openTagLibFile and tries FLAC's own picture blocks
 * first, then the picker for the family tag's class, then, for Ogg FLAC only, the header packets.
 * Each picker prefers a picture marked as front cover and otherwise takes the first one. None
 * returns a null array, which sends the caller on to the next source. localAlbumArt tries a folder
 * image before the embedded one.
 */
#include "model/formats/coverart.h"

#include "model/formats/taglibfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4tag.h>
#include <taglib/oggflacfile.h>
#include <taglib/xiphcomment.h>

namespace {

// The picture type number of a front cover in FLAC and ASF pictures, the same as ID3v2's
// FrontCover.
constexpr int kFrontCover = 3;

// Empty bytes give a null array rather than an empty one, so an empty picture counts as no picture
// in every isNull check below.
QByteArray toQByteArray(const TagLib::ByteVector &bytes)
{
    if (bytes.isEmpty()) {
        return QByteArray();
    }
    return QByteArray(bytes.data(), int(bytes.size()));
}

// Returns the first front cover in list order, else the list's first picture; an empty list gives
// null.
QByteArray pictureListData(const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    for (const TagLib::FLAC::Picture *picture : pictures) {
        if (picture->type() == kFrontCover) {
            return toQByteArray(picture->data());
        }
    }
    if (!pictures.isEmpty()) {
        return toQByteArray(pictures.front()->data());
    }
    return QByteArray();
}

// Only the first entry of covr is used, because MP4 cover art carries a format, not a picture
// type.
QByteArray mp4PictureData(const TagLib::MP4::Tag *tag)
{
    const TagLib::MP4::ItemMap &items = tag->itemMap();
    const auto it = items.find("covr");
    if (it == items.end()) {
        return QByteArray();
    }
    const TagLib::MP4::CoverArtList covers = it->second.toCoverArtList();
    if (covers.isEmpty()) {
        return QByteArray();
    }
    return toQByteArray(covers.front().data());
}

// Only valid pictures are tested for the front cover type; otherwise the first attribute's picture
// is returned.
QByteArray asfPictureData(const TagLib::ASF::Tag *tag)
{
    const TagLib::ASF::AttributeListMap &attributes = tag->attributeListMap();
    const auto it = attributes.find("WM/Picture");
    if (it == attributes.end() || it->second.isEmpty()) {
        return QByteArray();
    }
    for (const TagLib::ASF::Attribute &attribute : it->second) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid() && picture.type() == kFrontCover) {
            return toQByteArray(picture.picture());
        }
    }
    return toQByteArray(it->second.front().toPicture().picture());
}

// The picker of the family tag's class; null for other classes.
QByteArray familyTagPictureData(TagLib::Tag *tag)
{
    if (auto *id3v2 = dynamic_cast<TagLib::ID3v2::Tag *>(tag)) {
        return id3v2PictureData(id3v2);
    }
    if (auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(tag)) {
        return xiphPictureData(xiph);
    }
    if (auto *ape = dynamic_cast<TagLib::APE::Tag *>(tag)) {
        return apePictureData(ape);
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::Tag *>(tag)) {
        return mp4PictureData(mp4);
    }
    if (auto *asf = dynamic_cast<TagLib::ASF::Tag *>(tag)) {
        return asfPictureData(asf);
    }
    return QByteArray();
}

// TagLib's Ogg FLAC class reads only the comment block; flac --ogg puts the
// picture into a metadata block of its own, one block per header packet.
QByteArray oggFlacBlockPictureData(TagLib::Ogg::FLAC::File *file)
{
    // Bounds the walk through a stream whose blocks never set the last flag.
    constexpr unsigned kMaxHeaderPackets = 1024;
    constexpr char kPictureBlock = 6;
    unsigned index = 0;
    // Packet 0 decides the mapping. The split literal stops the hex escape from taking the
    // following F as another digit.
    TagLib::ByteVector packet = file->packet(index);
    if (packet.startsWith("\x7f"
                          "FLAC") &&
        packet.size() >= 13) {
        packet = packet.mid(13); // the mapping header, then the stream info block
    } else if (packet.startsWith("fLaC")) {
        packet = file->packet(++index); // the older mapping: the marker packet alone
    } else {
        return QByteArray();
    }
    TagLib::List<TagLib::FLAC::Picture *> pictures;
    // The list owns the parsed pictures and frees them when it goes, after pictureListData has
    // copied out the bytes.
    pictures.setAutoDelete(true);
    while (packet.size() >= 4 && index < kMaxHeaderPackets) {
        // Each block starts with one byte holding the last flag in its high bit and the block type
        // in its low seven bits, followed by a 3-byte big-endian length. Example: a head of 0x86
        // 00 01 00 is the last block, type 6, with 256 bytes.
        const bool last = (uchar(packet[0]) & 0x80) != 0;
        if ((packet[0] & 0x7f) == kPictureBlock) {
            auto *picture = new TagLib::FLAC::Picture;
            if (picture->parse(packet.mid(4, packet.toUInt(1U, 3U, true)))) {
                pictures.append(picture);
            } else {
                delete picture;
            }
        }
        if (last) {
            break;
        }
        packet = file->packet(++index);
    }
    return pictureListData(pictures);
}

// A BMP's header holds its own size and the size of an info header of a
// known kind; two letters alone could begin a file name ("BMcover.jpg").
bool isBmpHeader(const TagLib::ByteVector &bytes)
{
    // At least 18 bytes are needed, since the reads go up to offset 17. The size stored at offset
    // 2 must equal the whole byte count, and the info size at offset 14 must be one of the listed
    // values.
    if (bytes.size() < 18 || !bytes.startsWith("BM")) {
        return false;
    }
    if (bytes.toUInt(2U, false) != bytes.size()) {
        return false;
    }
    const unsigned int infoSize = bytes.toUInt(14U, false);
    for (unsigned int known : {12U, 16U, 40U, 52U, 56U, 64U, 108U, 124U}) {
        if (infoSize == known) {
            return true;
        }
    }
    return false;
}

// The whole signature of an image, so that a stored file name is never
// taken for image bytes.
bool startsWithImageHeader(const TagLib::ByteVector &bytes)
{
    static const TagLib::ByteVector signatures[] = {
        TagLib::ByteVector("\xFF\xD8\xFF", 3),
        TagLib::ByteVector("\x89PNG\r\n\x1A\n", 8),
        TagLib::ByteVector("GIF87a", 6),
        TagLib::ByteVector("GIF89a", 6),
    };
    // Each signature must match in full at the very start.
    for (const TagLib::ByteVector &signature : signatures) {
        if (bytes.startsWith(signature)) {
            return true;
        }
    }
    return isBmpHeader(bytes);
}

} // namespace

QByteArray id3v2PictureData(const TagLib::ID3v2::Tag *tag)
{
    const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
    const auto it = frames.find("APIC");
    if (it == frames.end() || it->second.isEmpty()) {
        return QByteArray();
    }
    const TagLib::ID3v2::AttachedPictureFrame *first = nullptr;
    // Frames that do not cast to a picture frame are skipped. The first picture seen is kept as
    // the fallback, so a missing front cover still gives a result.
    for (const TagLib::ID3v2::Frame *frame : it->second) {
        const auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (!picture) {
            continue;
        }
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
            return toQByteArray(picture->picture());
        }
        if (!first) {
            first = picture;
        }
    }
    return first ? toQByteArray(first->picture()) : QByteArray();
}

QByteArray xiphPictureData(TagLib::Ogg::XiphComment *comment)
{
    // TagLib moves METADATA_BLOCK_PICTURE and COVERART fields into its
    // picture list while parsing; the fields are a fallback for comments it
    // left as they were.
    QByteArray data = pictureListData(comment->pictureList());
    if (!data.isNull()) {
        return data;
    }
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    const auto blocks = fields.find("METADATA_BLOCK_PICTURE");
    if (blocks != fields.end() && !blocks->second.isEmpty()) {
        QByteArray firstData;
        bool first = true;
        for (const TagLib::String &value : blocks->second) {
            // Base64 is ASCII, so the C string's bytes decode as written.
            const QByteArray block = QByteArray::fromBase64(QByteArray(value.toCString()));
            TagLib::FLAC::Picture picture(TagLib::ByteVector(block.constData(), uint(block.size())));
            if (picture.type() == kFrontCover) {
                return toQByteArray(picture.data());
            }
            if (first) {
                firstData = toQByteArray(picture.data());
                first = false;
            }
        }
        return firstData;
    }
    const auto coverArt = fields.find("COVERART");
    if (coverArt != fields.end() && !coverArt->second.isEmpty()) {
        // Multiple values are joined with spaces. fromBase64 in its default mode skips characters
        // outside the base64 alphabet, so the spaces drop out.
        const TagLib::String joined = coverArt->second.toString(" ");
        return QByteArray::fromBase64(QByteArray(joined.toCString()));
    }
    return QByteArray();
}

QByteArray apePictureData(const TagLib::APE::Tag *tag)
{
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    const auto it = items.find("COVER ART (FRONT)");
    if (it == items.end()) {
        return QByteArray();
    }
    const TagLib::ByteVector bytes = it->second.binaryData();
    // The common layout is a file name, a NUL byte and the image; a few tools
    // store the bare image, whose own bytes hold NULs.
    if (startsWithImageHeader(bytes)) {
        return toQByteArray(bytes);
    }
    // Example: "a.jpg", a NUL, then the image returns the bytes after the NUL. Without any NUL,
    // the whole value is returned.
    const int nul = bytes.find(TagLib::ByteVector(1, '\0'));
    if (nul < 0) {
        return toQByteArray(bytes);
    }
    return toQByteArray(bytes.mid(uint(nul) + 1));
}

QByteArray embeddedPictureData(const QString &path)
{
    TagLib::FileRef ref = openTagLibFile(path, false);
    if (ref.isNull()) {
        return QByteArray();
    }
    // The picture bytes are copied into a QByteArray before ref, which owns the file, goes out of
    // scope.
    TagLib::File *file = ref.file();
    // FLAC keeps its own picture blocks, which come before its tags' pictures.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const QByteArray data = pictureListData(flac->pictureList());
        if (!data.isNull()) {
            return data;
        }
    }
    const QByteArray data = familyTagPictureData(familyTag(file));
    if (data.isNull()) {
        // The Ogg FLAC header packets are read only when the tag gave nothing.
        if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) {
            return oggFlacBlockPictureData(oggFlac);
        }
    }
    return data;
}

QImage embeddedCoverImage(const QString &path)
{
    const QByteArray data = embeddedPictureData(path);
    if (data.isNull()) {
        return QImage();
    }
    return QImage::fromData(data);
}

// Files come in unsorted listing order, and the first file that is accepted wins. A file is tested
// only against the first pattern its name matches. If the image is too small or not roughly
// square, the file is dropped without trying the other patterns.
QImage findFolderCoverImage(const QString &folderPath)
{
    // QRegularExpression keeps no match state, so the shared list serves
    // every thread at once.
    static const QVector<QRegularExpression> expressions = [] {
        QVector<QRegularExpression> list;
        for (const char *stem : {".*cover.*", ".*front.*", ".*folder.*"}) {
            list.append(QRegularExpression(QLatin1String(stem) + QLatin1String(".(jpe?g|gif|png|bmp)"),
                                           QRegularExpression::CaseInsensitiveOption));
        }
        return list;
    }();

    const QFileInfoList files =
        QDir(folderPath).entryInfoList(QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &info : files) {
        const QString name = info.fileName();
        for (const QRegularExpression &expression : expressions) {
            if (!expression.match(name).hasMatch()) {
                continue;
            }
            const QImage image(info.absoluteFilePath());
            // The size check comes first, so the division never sees a zero height.
            const bool bigEnough = image.width() > 149 && image.height() > 149;
            const double ratio = bigEnough ? double(image.width()) / image.height() : 0.0;
            // Example: 600x500 has ratio 1.2 and is kept, scaled to 300x250. 160x100 has ratio 1.6
            // and is rejected.
            if (bigEnough && ratio <= 1.2 && ratio >= 0.8) {
                if (image.width() <= 300 && image.height() <= 300) {
                    return image;
                }
                return image.scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
            break;
        }
    }
    return QImage();
}

// The embedded picture is read only when the folder holds no fitting image.
QImage localAlbumArt(const QString &audioPath)
{
    const QImage folderImage = findFolderCoverImage(QFileInfo(audioPath).absolutePath());
    if (!folderImage.isNull()) {
        return folderImage;
    }
    return embeddedCoverImage(audioPath);
}
