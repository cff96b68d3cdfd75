/*
 * Reads from a stored Vorbis comment the fields a save would lose and puts them back afterwards.
 * storedComment and storedFlacComment collect the empty fields and the name spellings that are not
 * upper case, and withStoredComment rebuilds a rendered comment with them. restoreFlacComment
 * locates the FLAC comment block through metadataBlocks and rewrites it in place, into padding
 * that follows, or by inserting. Field names are compared without regard to case through
 * fieldName.
 */
#include "model/formats/xiphemptyfields.h"

namespace {

struct Block
{
    long offset = 0; // of its four-byte header
    int type = 0;
    unsigned int size = 0;
    bool last = false;
};

// The metadata blocks after the stream marker, which follows an ID3v2 tag
// when there is one.
QList<Block> metadataBlocks(TagLib::File *file)
{
    QList<Block> blocks;
    file->seek(0);
    const TagLib::ByteVector start = file->readBlock(10);
    long position = 0;
    if (start.size() == 10 && start.startsWith("ID3")) {
        unsigned int size = 0;
        for (unsigned int i = 6; i < 10; ++i) {
            // The ID3v2 size is four bytes of seven bits each. Example: size bytes 00 00 02 01
            // give (2 << 7) | 1 = 257, so the stream marker is sought at 10 + 257 = 267, or at 277
            // when the footer flag in byte 5 is set.
            size = (size << 7) | (static_cast<unsigned char>(start[i]) & 0x7f);
        }
        position = 10 + static_cast<long>(size) + ((start[5] & 0x10) ? 10 : 0);
    }
    file->seek(position);
    if (file->readBlock(4) != TagLib::ByteVector("fLaC", 4)) {
        return blocks;
    }
    position += 4;
    const long length = file->length();
    for (;;) {
        file->seek(position);
        const TagLib::ByteVector header = file->readBlock(4);
        if (header.size() < 4) {
            return {};
        }
        Block block;
        block.offset = position;
        block.type = header[0] & 0x7f;
        block.last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
        // A 24-bit big-endian size follows the type byte; the high bit of the first byte marks the
        // last block.
        block.size = header.toUInt(1U, 3U, true);
        // A block that runs past the end of the file, or a header cut short, drops the whole list,
        // so callers see no blocks rather than a partial layout.
        if (position + 4 + static_cast<long>(block.size) > length) {
            return {};
        }
        blocks.append(block);
        position += 4 + static_cast<long>(block.size);
        if (block.last) {
            return blocks;
        }
    }
}

// The fields of a Vorbis comment block; false when they do not fit in it.
bool commentFields(const TagLib::ByteVector &data, TagLib::ByteVector *vendor,
                   QList<TagLib::ByteVector> *fields)
{
    if (data.size() < 8) {
        return false;
    }
    // Lengths are little-endian; bounds are summed in 64 bits, so a huge stored length cannot wrap
    // the checks.
    const unsigned long long vendorSize = data.toUInt(0U, false);
    if (4 + vendorSize + 4 > data.size()) {
        return false;
    }
    *vendor = data.mid(0, static_cast<unsigned int>(4 + vendorSize));
    unsigned long long position = 4 + vendorSize;
    const unsigned int count = data.toUInt(static_cast<unsigned int>(position), false);
    position += 4;
    // Bytes after the last field, such as a framing byte, are ignored.
    for (unsigned int i = 0; i < count; ++i) {
        if (position + 4 > data.size()) {
            return false;
        }
        const unsigned long long size = data.toUInt(static_cast<unsigned int>(position), false);
        if (position + 4 + size > data.size()) {
            return false;
        }
        fields->append(data.mid(static_cast<unsigned int>(position + 4), static_cast<unsigned int>(size)));
        position += 4 + size;
    }
    return true;
}

TagLib::ByteVector fieldName(const TagLib::ByteVector &field)
{
    // Only the part before "=" counts, upper-cased for ASCII letters only; a field without "="
    // counts as all name.
    const int separator = field.find('=');
    TagLib::ByteVector name = separator < 0 ? field : field.mid(0, static_cast<unsigned int>(separator));
    for (unsigned int i = 0; i < name.size(); ++i) {
        if (name[i] >= 'a' && name[i] <= 'z') {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    return name;
}

TagLib::ByteVector blockHeader(int type, bool last, unsigned int size)
{
    // size must stay below 2^24, because its top byte is overwritten with the type and the last
    // flag.
    TagLib::ByteVector header = TagLib::ByteVector::fromUInt(size, true);
    header[0] = static_cast<char>(type | (last ? 0x80 : 0));
    return header;
}

} // namespace

StoredComment storedComment(const TagLib::ByteVector &comment)
{
    StoredComment stored;
    TagLib::ByteVector vendor;
    QList<TagLib::ByteVector> fields;
    if (!commentFields(comment, &vendor, &fields)) {
        return stored;
    }
    for (const TagLib::ByteVector &field : fields) {
        // A name TagLib accepts: printable ASCII without "=".
        const int separator = field.find('=');
        bool valid = separator > 0;
        for (int i = 0; valid && i < separator; ++i) {
            valid = field[i] >= 0x20 && field[i] <= 0x7d;
        }
        if (!valid) {
            continue;
        }
        // Empty when "=" is the final byte, as in "DISCTOTAL=".
        if (static_cast<unsigned int>(separator) == field.size() - 1) {
            stored.emptyFields.append(field);
        }
        const TagLib::ByteVector name = field.mid(0, static_cast<unsigned int>(separator));
        // Kept only when it differs from its upper-case form, and once per exact spelling.
        if (name != fieldName(name) && !stored.spellings.contains(name)) {
            stored.spellings.append(name);
        }
    }
    return stored;
}

TagLib::ByteVector withStoredComment(const TagLib::ByteVector &comment, const StoredComment &stored,
                                     bool framingBit)
{
    TagLib::ByteVector vendor;
    QList<TagLib::ByteVector> saved;
    if (stored.isEmpty() || !commentFields(comment, &vendor, &saved)) {
        return comment;
    }
    QList<TagLib::ByteVector> names;
    for (const TagLib::ByteVector &field : saved) {
        names.append(fieldName(field));
    }
    for (const TagLib::ByteVector &field : stored.emptyFields) {
        // Added only when no field of that name, in any case, is present; recording its name keeps
        // a second stored empty field of the same name out.
        if (!names.contains(fieldName(field))) {
            saved.append(field);
            names.append(fieldName(field));
        }
    }
    // The first spelling the file used for a name, which TagLib wrote in upper case.
    for (TagLib::ByteVector &field : saved) {
        const TagLib::ByteVector name = fieldName(field);
        for (const TagLib::ByteVector &spelling : stored.spellings) {
            if (fieldName(spelling) == name) {
                // Upper-casing keeps the length, so the spelling replaces exactly the name part.
                // Example: "ENCODER=x" becomes "encoder=x".
                field = spelling + field.mid(spelling.size());
                break;
            }
        }
    }
    TagLib::ByteVector data = vendor;
    data.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(saved.size()), false));
    for (const TagLib::ByteVector &field : saved) {
        data.append(TagLib::ByteVector::fromUInt(field.size(), false));
        data.append(field);
    }
    if (framingBit) {
        data.append(char(1));
    }
    return data;
}

StoredComment storedFlacComment(TagLib::File *file)
{
    for (const Block &block : metadataBlocks(file)) {
        if (block.type == 4) {
            file->seek(block.offset + 4);
            return storedComment(file->readBlock(block.size));
        }
    }
    return StoredComment();
}

bool restoreFlacComment(TagLib::File *file, const StoredComment &stored)
{
    if (stored.isEmpty()) {
        return true;
    }
    const QList<Block> blocks = metadataBlocks(file);
    for (int b = 0; b < blocks.size(); ++b) {
        const Block &block = blocks.at(b);
        if (block.type != 4) {
            continue;
        }
        file->seek(block.offset + 4);
        const TagLib::ByteVector saved = file->readBlock(block.size);
        const TagLib::ByteVector data = withStoredComment(saved, stored, false);
        // Nothing needs putting back, and the file stays as saved.
        if (data == saved) {
            return true;
        }
        if (data.size() >= (1U << 24)) {
            return false;
        }
        // Same size: overwritten in place, and nothing moves.
        if (data.size() == block.size) {
            file->seek(block.offset + 4);
            file->writeBlock(data);
            return true;
        }
        const unsigned int grown = data.size() - block.size;
        TagLib::ByteVector replacement = blockHeader(4, block.last, data.size());
        replacement.append(data);
        unsigned long replaced = 4 + block.size;
        // A padding block after it gives up the room when it has it, as
        // TagLib takes it, so that the next save finds the same layout.
        for (int p = b + 1; p < blocks.size(); ++p) {
            const Block &padding = blocks.at(p);
            if (padding.type != 1 || padding.size < grown) {
                continue;
            }
            const long between = padding.offset - (block.offset + 4 + static_cast<long>(block.size));
            file->seek(block.offset + 4 + static_cast<long>(block.size));
            replacement.append(file->readBlock(static_cast<unsigned long>(between)));
            replacement.append(blockHeader(1, padding.last, padding.size - grown));
            replacement.append(TagLib::ByteVector(padding.size - grown, '\0'));
            // Example: the comment grows by 12 bytes and a padding block of 8192 shrinks to 8180.
            // The span from the comment block through the padding is replaced by one of equal
            // length, so nothing after it moves.
            replaced = static_cast<unsigned long>(padding.offset + 4 + static_cast<long>(padding.size) -
                                                  block.offset);
            break;
        }
        // Without padding that fits, only the old block is replaced, and the rest of the file
        // shifts.
        file->insert(replacement, static_cast<unsigned long>(block.offset), replaced);
        return true;
    }
    // Reached when the file has no comment block.
    return false;
}
