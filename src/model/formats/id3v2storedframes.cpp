// The frames of a stored ID3v2 tag that TagLib's save would drop or rewrite, kept as the file had them.

#include "model/formats/id3v2storedframes.h"

#include "model/formats/changedrecord.h"
#include "model/formats/taglibstring.h"

#include <QString>

#include <taglib/aifffile.h>
#include <taglib/id3v2header.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <taglib/wavfile.h>

#include <algorithm>

namespace {

// Reads the four 7-bit size bytes at 6..9 of a tag header, most significant first: 00 00 02 01
// gives 2*128+1 = 257, not counting the 10-byte header.
unsigned int syncSafeSize(const TagLib::ByteVector &header)
{
    unsigned int size = 0;
    for (unsigned int i = 6; i < 10; ++i) {
        size = (size << 7) | (static_cast<unsigned char>(header[i]) & 0x7f);
    }
    return size;
}

// Inverse of syncSafeSize: 257 becomes 00 00 02 01, each byte holding 7 bits with its top bit
// clear.
TagLib::ByteVector syncSafeBytes(unsigned int size)
{
    TagLib::ByteVector bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[i] = static_cast<char>(size & 0x7f);
        size >>= 7;
    }
    return bytes;
}

// Where the padding of an ID3v2.3 tag body begins; false when its frames do
// not line up.
bool id3v23FramesEnd(const TagLib::ByteVector &body, unsigned int *end)
{
    *end = 0;
    // Each ID3v2.3 frame is a 10-byte header with a big-endian 32-bit size at +4; a zero byte
    // where an ID would start marks padding, and fewer than 10 bytes left ends the walk.
    while (*end + 10 <= body.size() && body[*end] != 0) {
        const unsigned int frameSize = body.toUInt(*end + 4, true);
        // A frame running past the body means the frames do not line up; the loop condition keeps
        // the subtraction from wrapping.
        if (frameSize > body.size() - *end - 10) {
            return false;
        }
        *end += 10 + frameSize;
    }
    return true;
}

// The body of the ID3v2.3 tag at offset, when it is one whose frames can be
// walked as stored (not unsynchronised, no extended header).
bool id3v23Body(TagLib::File *file, long offset, TagLib::ByteVector *body)
{
    if (offset < 0) {
        return false;
    }
    file->seek(offset);
    const TagLib::ByteVector header = file->readBlock(10);
    // Only version 3 with neither 0xc0 flag set (unsynchronisation, extended header), so frames
    // start right after the header.
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != 3 || (header[5] & 0xc0)) {
        return false;
    }
    const unsigned int size = syncSafeSize(header);
    *body = file->readBlock(size);
    unsigned int end = 0;
    return body->size() == size && id3v23FramesEnd(*body, &end);
}

} // namespace

void foldId3v22Date(TagLib::ID3v2::Tag *tag)
{
    if (!tag || tag->header()->majorVersion() != 2) {
        return;
    }
    const TagLib::ID3v2::FrameList years = tag->frameList("TDRC");
    auto *year =
        years.size() == 1 ? dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(years.front()) : nullptr;
    // Text of a lone TDA or TIM frame, held by TagLib as an unknown frame: byte 0 is the encoding
    // (0 to 3), the rest is text that must trim to exactly four digits; anything else gives an
    // empty string.
    const auto textOf = [tag](const char *id) {
        const TagLib::ID3v2::FrameList frames = tag->frameList(id);
        const auto *frame =
            frames.size() == 1 ? dynamic_cast<const TagLib::ID3v2::UnknownFrame *>(frames.front()) : nullptr;
        if (!frame || frame->data().size() < 5 || static_cast<unsigned char>(frame->data()[0]) > 3) {
            return TagLib::String();
        }
        const TagLib::String text(frame->data().mid(1), TagLib::String::Type(frame->data()[0]));
        const TagLib::String trimmed = text.stripWhiteSpace();
        const QString digits = fromTagLibString(trimmed);
        const bool allDigits = std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (digits.size() != 4 || !allDigits) {
            return TagLib::String();
        }
        return trimmed;
    };
    // Without a four-character year and a usable TDA the tag is left untouched.
    if (!year || year->toString().size() != 4) {
        return;
    }
    const TagLib::String dayMonth = textOf("TDA");
    if (dayMonth.isEmpty()) {
        return;
    }
    // TDA holds day then month: year 1999 with TDA 2512 gives 1999-12-25, and TIM 1430 then adds
    // T14:30.
    TagLib::String date = year->toString() + "-" + dayMonth.substr(2, 2) + "-" + dayMonth.substr(0, 2);
    const TagLib::String time = textOf("TIM");
    if (!time.isEmpty()) {
        date += "T" + time.substr(0, 2) + ":" + time.substr(2, 2);
        // TIM and TDA are removed only once folded into TDRC, so nothing is lost when the fold is
        // skipped.
        tag->removeFrames("TIM");
    }
    year->setText(date);
    tag->removeFrames("TDA");
}

TagLib::ID3v2::Tag *leadingId3v2Tag(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag(false) : nullptr;
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return tta->hasID3v2Tag() ? tta->ID3v2Tag(false) : nullptr;
    }
    return nullptr;
}

std::vector<TagLib::ByteVector> framesTagLibDropsFromId3v23(const TagLib::ID3v2::Tag *tag)
{
    static const char *const ids[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN",
                                      "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};
    std::vector<TagLib::ByteVector> frames;
    if (!tag || tag->header()->majorVersion() != 3) {
        return frames;
    }
    for (const TagLib::ID3v2::Frame *frame : tag->frameList()) {
        for (const char *id : ids) {
            if (frame->frameID() == TagLib::ByteVector(id, 4)) {
                // Each matching frame is rendered to bytes in tag order, ready for
                // restoreId3v23Frames to append.
                frames.push_back(frame->render());
            }
        }
    }
    return frames;
}

unsigned long leadingId3v2Size(TagLib::File *file)
{
    file->seek(0);
    const TagLib::ByteVector header = file->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3")) {
        return 0;
    }
    // Header plus body, plus 10 for a footer when flag 0x10 is set: a body of 257 with a footer
    // gives 277.
    return 10 + syncSafeSize(header) + ((header[5] & 0x10) ? 10 : 0);
}

void restoreId3v23Frames(TagLib::File *file, const std::vector<TagLib::ByteVector> &frames)
{
    if (frames.empty()) {
        return;
    }
    file->seek(0);
    const TagLib::ByteVector header = file->readBlock(10);
    // Same checks as id3v23Body, on the tag just saved at the start of the file; any other tag is
    // left as saved.
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != 3 || (header[5] & 0xc0)) {
        return;
    }
    const unsigned int size = syncSafeSize(header);
    const TagLib::ByteVector body = file->readBlock(size);
    unsigned int end = 0;
    if (body.size() != size || !id3v23FramesEnd(body, &end)) {
        return;
    }
    TagLib::ByteVector added;
    for (const TagLib::ByteVector &frame : frames) {
        added.append(frame);
    }
    // Frames that fit in the padding overwrite it right after the last frame, keeping tag and file
    // size.
    if (end + added.size() <= body.size()) {
        file->seek(10 + static_cast<long>(end));
        file->writeBlock(added);
        return;
    }
    // Otherwise they are inserted after the last frame, pushing padding and audio back, and the
    // header size grows: body 100, frames ending at 90 and 30 bytes added give 130.
    file->insert(added, 10 + end, 0);
    file->seek(6);
    file->writeBlock(syncSafeBytes(size + added.size()));
}

long id3v2TagOffset(TagLib::File *file)
{
    if (leadingId3v2Tag(file)) {
        return 0;
    }
    const bool aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file) != nullptr;
    if (!aiff && !dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        return -1;
    }
    const long length = file->length();
    // RIFF and FORM files start with a 12-byte header; each chunk then has a 4-byte ID and a
    // 4-byte size, big-endian in AIFF and little-endian in WAV.
    long position = 12;
    while (position + 8 <= length) {
        file->seek(position);
        const TagLib::ByteVector chunk = file->readBlock(8);
        if (chunk.size() != 8) {
            break;
        }
        const unsigned int size = chunk.toUInt(4U, aiff);
        if (chunk.startsWith("ID3 ") || chunk.startsWith("id3 ")) {
            return position + 8;
        }
        // Chunk data is padded to an even length: a 33-byte chunk at 12 puts the next at 12+8+33+1
        // = 54.
        position += 8 + static_cast<long>(size) + static_cast<long>(size & 1);
    }
    return -1;
}

std::vector<TagLib::ByteVector> storedId3v23Frames(TagLib::File *file, long offset, const char *id)
{
    std::vector<TagLib::ByteVector> frames;
    TagLib::ByteVector body;
    if (!id3v23Body(file, offset, &body)) {
        return frames;
    }
    unsigned int position = 0;
    while (position + 10 <= body.size() && body[position] != 0) {
        // id3v23Body already checked that every frame size fits, so this walk stays inside the
        // body.
        const unsigned int size = 10 + body.toUInt(position + 4, true);
        if (body.mid(position, 4) == TagLib::ByteVector(id, 4)) {
            frames.push_back(body.mid(position, size));
        }
        position += size;
    }
    return frames;
}

void putStoredId3v23Frames(TagLib::File *file, long offset, const char *id,
                           const std::vector<TagLib::ByteVector> &stored)
{
    TagLib::ByteVector body;
    if (stored.empty() || !id3v23Body(file, offset, &body)) {
        return;
    }
    TagLib::ByteVector frames;
    bool placed = false;
    unsigned int position = 0;
    // Rebuilds the body: other frames keep their order, the stored frames take the place of the
    // first frame of that ID, and later frames of that ID are dropped.
    while (position + 10 <= body.size() && body[position] != 0) {
        const unsigned int size = 10 + body.toUInt(position + 4, true);
        if (body.mid(position, 4) != TagLib::ByteVector(id, 4)) {
            frames.append(body.mid(position, size));
        } else if (!placed) {
            for (const TagLib::ByteVector &frame : stored) {
                frames.append(frame);
            }
            placed = true;
        }
        position += size;
    }
    // With no frame of that ID to replace, or a result larger than the body, the saved tag stays
    // as it is.
    if (!placed || frames.size() > body.size()) {
        return;
    }
    // Padding with NULs to the old body size keeps the header size valid, so only the body is
    // rewritten.
    frames.resize(body.size(), '\0');
    if (frames != body) {
        file->seek(offset + 10);
        file->writeBlock(frames);
    }
}

ConvertedId3v23Frames keptConvertedId3v23Frames(TagLib::File *file, const Fix *fix)
{
    static const std::pair<const char *, const char *> convertedFrames[] = {
        {"TCON", "genre"}, {"TYER", "year"},  {"TDAT", "year"},
        {"TIME", "year"},  {"IPLS", nullptr}, {"TORY", nullptr}};
    const long id3v2Offset = id3v2TagOffset(file);
    ConvertedId3v23Frames storedFrames;
    for (const auto &frame : convertedFrames) {
        // Frames with a null record (IPLS, TORY) are always kept, the others only while their
        // record is unchanged; an absent ID gives an empty list, which putStoredId3v23Frames
        // ignores.
        if (id3v2Offset >= 0 && !(frame.second && recordChanged(fix, frame.second))) {
            storedFrames.emplace_back(frame.first, storedId3v23Frames(file, id3v2Offset, frame.first));
        }
    }
    return storedFrames;
}

void putBackConvertedId3v23Frames(TagLib::File *file, const ConvertedId3v23Frames &kept)
{
    for (const auto &frames : kept) {
        // The offset is taken from the file as saved, not from before the save.
        putStoredId3v23Frames(file, id3v2TagOffset(file), frames.first, frames.second);
    }
}

void keepTrueAudioId3v23(TagLib::TrueAudio::File *file, unsigned long sizeBefore)
{
    // stored is the size of the tag the save left at the start of the file, footer included: the
    // bytes replaced at the end.
    const unsigned long stored = leadingId3v2Size(file);
    if (!file->hasID3v2Tag() || stored == 0) {
        return;
    }
    TagLib::ByteVector rendered = file->ID3v2Tag(false)->render(TagLib::ID3v2::v3);
    unsigned int end = 0;
    if (rendered.size() < 10 || !id3v23FramesEnd(rendered.mid(10), &end)) {
        return;
    }
    // When the old room holds header and frames, the render is cut or padded with NULs to exactly
    // sizeBefore and its header set to sizeBefore-10: a room of 2048 with frames ending at 500
    // gives a 2048-byte tag stating 2038; otherwise the render keeps its own size.
    if (sizeBefore >= 10 + end) {
        rendered.resize(static_cast<unsigned int>(sizeBefore), '\0');
        const TagLib::ByteVector size = syncSafeBytes(static_cast<unsigned int>(sizeBefore - 10));
        for (unsigned int i = 0; i < 4; ++i) {
            rendered[6 + i] = size[i];
        }
    }
    file->insert(rendered, 0, stored);
}
