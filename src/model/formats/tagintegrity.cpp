#include "model/formats/tagintegrity.h"

#include <taglib/apefile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>

namespace {

unsigned int syncSafe(const TagLib::ByteVector &bytes, unsigned int offset)
{
    unsigned int value = 0;
    for (unsigned int i = 0; i < 4; ++i) {
        value = (value << 7) | (static_cast<unsigned char>(bytes[offset + i]) & 0x7f);
    }
    return value;
}

bool isFrameIdCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allZero(const TagLib::ByteVector &bytes, unsigned int from)
{
    for (unsigned int i = from; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Whether a frame header of a common kind (text, link, comment, picture) with
// a size that fits lies somewhere after from.
bool holdsFrameHeader(const TagLib::ByteVector &body, unsigned int from, int major)
{
    const unsigned int headerSize = major == 2 ? 6 : 10;
    const unsigned int idSize = major == 2 ? 3 : 4;
    for (unsigned int p = from; p + headerSize <= body.size(); ++p) {
        const char first = body[p];
        if (first != 'T' && first != 'W' && first != 'C' && first != 'A' && first != 'P' && first != 'U') {
            continue;
        }
        bool id = true;
        for (unsigned int i = 1; i < idSize && id; ++i) {
            id = isFrameIdCharacter(body[p + i]);
        }
        if (!id) {
            continue;
        }
        const unsigned int size = major == 2 ? body.toUInt(p + 3, 3U, true) : body.toUInt(p + 4, true);
        if (size > 0 && size <= body.size() - p - headerSize) {
            return true;
        }
    }
    return false;
}

// Walks the frames of a tag body; true when they fill it up to padding.
bool framesLineUp(const TagLib::ByteVector &body, unsigned int start, int major, bool syncSafeSizes,
                  int *frames)
{
    const unsigned int headerSize = major == 2 ? 6 : 10;
    const unsigned int idSize = major == 2 ? 3 : 4;
    unsigned int position = start;
    *frames = 0;
    while (position + headerSize <= body.size()) {
        // Padding begins; what a tagger left behind in it is no loss unless
        // frames follow (a frame too short for its content ends in a NUL).
        if (body[position] == 0) {
            return allZero(body, position) || !holdsFrameHeader(body, position, major);
        }
        for (unsigned int i = 0; i < idSize; ++i) {
            if (!isFrameIdCharacter(body[position + i])) {
                return false;
            }
        }
        unsigned int size = 0;
        if (major == 2) {
            size = body.toUInt(position + 3, 3U, true);
        } else if (syncSafeSizes) {
            size = syncSafe(body, position + 4);
        } else {
            size = body.toUInt(position + 4, true);
        }
        if (size > body.size() - position - headerSize) {
            return false;
        }
        position += headerSize + size;
        ++*frames;
    }
    return position == body.size() || allZero(body, position);
}

QString id3v2Problem(TagLib::File *file, const TagLib::ID3v2::Tag *tag)
{
    file->seek(0);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() < 10 || !header.startsWith("ID3")) {
        return QString();
    }
    const int major = header[3];
    const unsigned char flags = static_cast<unsigned char>(header[5]);
    const unsigned int size = syncSafe(header, 6);
    const TagLib::ByteVector body = file->readBlock(size);
    if (body.size() < size) {
        return QStringLiteral("the ID3v2 tag is cut short");
    }
    // A tag unsynchronised as a whole cannot be walked as it is stored.
    if (major < 2 || major > 4 || (major < 4 && (flags & 0x80))) {
        return QString();
    }
    unsigned int start = 0;
    if (major > 2 && (flags & 0x40) && body.size() >= 4) {
        start = major == 3 ? body.toUInt(0U, true) + 4 : syncSafe(body, 0);
        if (start > body.size()) {
            return QStringLiteral("the ID3v2 extended header runs past the tag");
        }
    }
    int frames = 0;
    bool lineUp = framesLineUp(body, start, major, major == 4, &frames);
    if (!lineUp && major == 4) {
        // Some taggers write ID3v2.4 frame sizes as plain numbers.
        lineUp = framesLineUp(body, start, major, false, &frames);
    }
    if (!lineUp) {
        return QStringLiteral("a frame of the ID3v2 tag has a wrong size");
    }
    if (frames > 0 && tag && tag->frameList().isEmpty()) {
        return QStringLiteral("TagLib read no frame of the ID3v2 tag");
    }
    return QString();
}

// True when every field of a Vorbis comment lies inside its block.
bool vorbisCommentFits(const TagLib::ByteVector &data)
{
    if (data.size() < 8) {
        return false;
    }
    unsigned long long position = 4ULL + data.toUInt(0U, false);
    if (position + 4 > data.size()) {
        return false;
    }
    const unsigned int count = data.toUInt(static_cast<unsigned int>(position), false);
    position += 4;
    for (unsigned int i = 0; i < count; ++i) {
        if (position + 4 > data.size()) {
            return false;
        }
        position += 4ULL + data.toUInt(static_cast<unsigned int>(position), false);
        if (position > data.size()) {
            return false;
        }
    }
    return true;
}

QString flacProblem(TagLib::FLAC::File *file)
{
    // The stream marker follows an ID3v2 tag, if there is one.
    file->seek(0);
    TagLib::ByteVector start = file->readBlock(10);
    long position = 0;
    if (start.size() == 10 && start.startsWith("ID3")) {
        position = 10 + static_cast<long>(syncSafe(start, 6)) + ((start[5] & 0x10) ? 10 : 0);
    }
    file->seek(position);
    if (file->readBlock(4) != TagLib::ByteVector("fLaC", 4)) {
        return QString();
    }
    position += 4;
    const long length = file->length();
    for (;;) {
        file->seek(position);
        const TagLib::ByteVector header = file->readBlock(4);
        if (header.size() < 4) {
            return QStringLiteral("the FLAC metadata is cut short");
        }
        const bool last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const unsigned int size = header.toUInt(1U, 3U, true);
        if (position + 4 + static_cast<long>(size) > length) {
            return QStringLiteral("a FLAC metadata block runs past the file");
        }
        if (type == 4 && !vorbisCommentFits(file->readBlock(size))) {
            return QStringLiteral("the FLAC comment block is shorter than its fields");
        }
        position += 4 + static_cast<long>(size);
        if (last) {
            return QString();
        }
    }
}

// TagLib skips an APE item whose key is not 2 to 255 printable ASCII
// characters or is one of the names that mark other tags.
bool apeKeyTagLibReads(const TagLib::ByteVector &key)
{
    if (key.size() < 2 || key.size() > 255) {
        return false;
    }
    for (const char c : key) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    const TagLib::String upper = TagLib::String(key, TagLib::String::Latin1).upper();
    return upper != "ID3" && upper != "TAG" && upper != "OGGS" && upper != "MP+";
}

// The APE tag at the end of the file, before an ID3v1 tag, as TagLib finds
// it. TagLib reads its items until one does not fit and saves only those.
QString apeProblem(TagLib::File *file)
{
    const long length = file->length();
    long end = length;
    if (length >= 128) {
        file->seek(length - 128);
        if (file->readBlock(3) == TagLib::ByteVector("TAG", 3)) {
            end = length - 128;
        }
    }
    if (end < 32) {
        return QString();
    }
    file->seek(end - 32);
    const TagLib::ByteVector footer = file->readBlock(32);
    if (footer.size() != 32 || !footer.startsWith("APETAGEX")) {
        return QString();
    }
    // The size counts the items and the footer, not a header in front.
    const unsigned long long tagSize = footer.toUInt(12U, false);
    const unsigned long long count = footer.toUInt(16U, false);
    if (tagSize < 32 || tagSize > static_cast<unsigned long long>(end)) {
        return QStringLiteral("the APE tag runs past the start of the file");
    }
    const unsigned int itemsSize = static_cast<unsigned int>(tagSize - 32);
    file->seek(end - static_cast<long>(tagSize));
    const TagLib::ByteVector items = file->readBlock(itemsSize);
    if (items.size() != itemsSize) {
        return QStringLiteral("the APE tag is cut short");
    }
    // An item takes at least 11 bytes: sizes, a key of two and its NUL.
    if (count > itemsSize / 11) {
        return QStringLiteral("the APE tag declares more items than it can hold");
    }
    unsigned long long position = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        if (position + 11 > itemsSize) {
            return QStringLiteral("the APE tag holds fewer items than it declares");
        }
        const unsigned long long valueSize = items.toUInt(static_cast<unsigned int>(position), false);
        const int nul = items.find('\0', static_cast<unsigned int>(position + 8));
        if (nul < 0) {
            return QStringLiteral("an item of the APE tag runs past the tag");
        }
        const unsigned long long valueStart = static_cast<unsigned long long>(nul) + 1;
        if (valueSize > itemsSize - valueStart) {
            return QStringLiteral("an item of the APE tag runs past the tag");
        }
        const TagLib::ByteVector key =
            items.mid(static_cast<unsigned int>(position + 8), static_cast<unsigned int>(nul - position - 8));
        if (!apeKeyTagLibReads(key)) {
            return QStringLiteral("an item of the APE tag has a key TagLib skips");
        }
        position = valueStart + valueSize;
    }
    return QString();
}

// TagLib counts the packets of an Ogg file over all its pages, whatever
// their stream, and rewrites the pages that hold the second one as the
// comment header, together with every packet on them: with a second stream
// in the file it writes into that stream, and audio on those pages loses
// its granule position.
QString oggProblem(TagLib::File *file)
{
    const long length = file->length();
    long position = 0;
    bool first = true;
    unsigned int serial = 0;
    // The packet that the next segment belongs to; the comment is packet 1.
    unsigned int packet = 0;
    while (position + 27 <= length) {
        file->seek(position);
        const TagLib::ByteVector header = file->readBlock(27);
        if (header.size() != 27 || !header.startsWith("OggS")) {
            break;
        }
        const unsigned int pageSerial = header.toUInt(14U, false);
        if (first) {
            serial = pageSerial;
            first = false;
        } else if (pageSerial != serial) {
            return QStringLiteral("the Ogg file holds more than one logical stream");
        }
        const unsigned int segments = static_cast<unsigned char>(header[26]);
        const TagLib::ByteVector table = file->readBlock(segments);
        if (table.size() != segments) {
            break;
        }
        bool holdsComment = false;
        long body = 0;
        for (unsigned int i = 0; i < segments; ++i) {
            const unsigned int lacing = static_cast<unsigned char>(table[i]);
            holdsComment = holdsComment || packet == 1;
            body += lacing;
            if (lacing < 255) {
                ++packet;
            }
        }
        // A granule position other than 0 (headers) or -1 (no packet ends
        // here) means audio ends on the page.
        const long long granule = header.toLongLong(6U, false);
        if (holdsComment && granule != 0 && granule != -1) {
            return QStringLiteral("the Ogg comment header shares its pages with audio");
        }
        position += 27 + static_cast<long>(segments) + body;
    }
    return QString();
}

} // namespace

QString unreadTagContent(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return mpeg->hasID3v2Tag() ? id3v2Problem(file, mpeg->ID3v2Tag(false)) : QString();
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return tta->hasID3v2Tag() ? id3v2Problem(file, tta->ID3v2Tag(false)) : QString();
    }
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        return flacProblem(flac);
    }
    // The formats whose APE tag TagLib saves anew.
    if (dynamic_cast<TagLib::APE::File *>(file) || dynamic_cast<TagLib::MPC::File *>(file) ||
        dynamic_cast<TagLib::WavPack::File *>(file)) {
        return apeProblem(file);
    }
    if (dynamic_cast<TagLib::Ogg::File *>(file)) {
        return oggProblem(file);
    }
    return QString();
}
