#include "model/formats/tagintegrity.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>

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
    return QString();
}
