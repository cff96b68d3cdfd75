/*
 * Reads and edits an ASF file's header objects in place through a TagLib stream. After the 30-byte
 * header, each object starts with a 16-byte GUID and a little-endian 64-bit size, and the walk
 * stops at the first malformed one. storedAsfDescriptionTexts() reports which of the five
 * content-description texts have a nonzero length. dropEmptyAsfDescriptionTexts() rewrites that
 * object without the empty texts not marked in keep and corrects the header's size.
 * keepAsfFileSize() updates the file size stored in the file-properties object once the stream's
 * length has changed. Each function seeks the stream itself, so none relies on a position left by
 * another.
 */
#include "model/formats/asfcontentdescription.h"

namespace {

const char kHeader[] = "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c";
const char kContentDescription[] = "\x33\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c";
const char kFileProperties[] = "\xa1\xdc\xab\x8c\x47\xa9\xcf\x11\x8e\xe4\x00\xc0\x0c\x20\x53\x65";
// Five length-prefixed texts with two-byte lengths, so the lengths take 10 bytes.
constexpr int kTexts = 5;

// The header object of that GUID in the stream: its offset and size, the
// header's size; false when the stream has no well-formed header or no such object.
bool findHeaderObject(TagLib::IOStream *stream, const char *guid, long *position, long long *size,
                      long long *headerSize)
{
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(30);
    if (header.size() != 30 || header.mid(0, 16) != TagLib::ByteVector(kHeader, 16)) {
        return false;
    }
    *headerSize = header.toLongLong(16U, false);
    const unsigned int objects = header.toUInt(24U, false);
    *position = 30;
    // The walk ends at the object count, or when no full 24-byte object header fits inside the
    // header size.
    for (unsigned int i = 0; i < objects && *position + 24 <= *headerSize; ++i) {
        stream->seek(*position);
        const TagLib::ByteVector object = stream->readBlock(24);
        if (object.size() != 24) {
            return false;
        }
        *size = object.toLongLong(16U, false);
        // A size under 24 or one running past the header means a malformed header; the lower bound
        // also keeps a size of zero from stalling the loop.
        if (*size < 24 || *position + *size > *headerSize) {
            return false;
        }
        if (object.mid(0, 16) == TagLib::ByteVector(guid, 16)) {
            return true;
        }
        *position += static_cast<long>(*size);
    }
    return false;
}

} // namespace

unsigned int storedAsfDescriptionTexts(TagLib::IOStream *stream)
{
    long position = 0;
    long long size = 0;
    long long headerSize = 0;
    if (!findHeaderObject(stream, kContentDescription, &position, &size, &headerSize) ||
        size < 24 + 2 * kTexts) {
        return 0;
    }
    stream->seek(position + 24);
    const TagLib::ByteVector lengths = stream->readBlock(2 * kTexts);
    unsigned int stored = 0;
    for (int t = 0; t < kTexts && lengths.size() == 2 * kTexts; ++t) {
        if (lengths.toUShort(2U * t, false) > 0) {
            // Example: lengths 4, 0, 0, 0, 2 set bits 0 and 4, giving 17.
            stored |= 1U << t;
        }
    }
    return stored;
}

bool dropEmptyAsfDescriptionTexts(TagLib::IOStream *stream, unsigned int keep)
{
    stream->seek(0);
    const TagLib::ByteVector header = stream->readBlock(30);
    if (header.size() != 30 || header.mid(0, 16) != TagLib::ByteVector(kHeader, 16)) {
        return false;
    }
    const long long headerSize = header.toLongLong(16U, false);
    const unsigned int objects = header.toUInt(24U, false);
    long position = 30;
    for (unsigned int i = 0; i < objects && position + 24 <= headerSize; ++i) {
        stream->seek(position);
        const TagLib::ByteVector object = stream->readBlock(24);
        if (object.size() != 24) {
            return false;
        }
        const long long size = object.toLongLong(16U, false);
        if (size < 24 || position + size > headerSize) {
            return false;
        }
        if (object.mid(0, 16) != TagLib::ByteVector(kContentDescription, 16)) {
            position += static_cast<long>(size);
            continue;
        }
        // The stream sits just after the 24-byte object header, so this reads the object's body.
        const TagLib::ByteVector body = stream->readBlock(static_cast<unsigned long>(size - 24));
        if (body.size() < 2 * kTexts) {
            return false;
        }
        TagLib::ByteVector lengths;
        TagLib::ByteVector texts;
        unsigned int offset = 2 * kTexts;
        for (int t = 0; t < kTexts; ++t) {
            const unsigned short length = body.toUShort(2U * t, false);
            // Lengths that run past the body leave the file untouched.
            if (offset + length > body.size()) {
                return false;
            }
            const TagLib::ByteVector text = body.mid(offset, length);
            offset += length;
            const bool empty =
                text.size() <= 2 && (text.isEmpty() || (text[0] == 0 && text[1] == 0)) && !(keep & (1U << t));
            lengths.append(TagLib::ByteVector::fromShort(empty ? 0 : short(length), false));
            if (!empty) {
                texts.append(text);
            }
        }
        TagLib::ByteVector rendered = object.mid(0, 16);
        rendered.append(TagLib::ByteVector::fromLongLong(24LL + lengths.size() + texts.size(), false));
        rendered.append(lengths);
        rendered.append(texts);
        // When nothing was dropped the object comes out the same size, so nothing is written.
        if (rendered.size() == size) {
            return true;
        }
        const long long delta = static_cast<long long>(rendered.size()) - size;
        // The old object is replaced by the rendered one, and the header's size at offset 16
        // changes by the same delta; dropping one two-byte text gives a delta of -2.
        stream->insert(rendered, static_cast<unsigned long>(position), static_cast<unsigned long>(size));
        stream->seek(16);
        stream->writeBlock(TagLib::ByteVector::fromLongLong(headerSize + delta, false));
        return true;
    }
    // Without a content-description object there is nothing to change, which counts as success.
    return true;
}

bool keepAsfFileSize(TagLib::IOStream *stream, long long lengthBefore)
{
    long position = 0;
    long long size = 0;
    long long headerSize = 0;
    // Object header, file ID, file size, ..., flags at 88 (bit 0: broadcast).
    if (!findHeaderObject(stream, kFileProperties, &position, &size, &headerSize) || size < 92) {
        return false;
    }
    // The stored file size sits at offset 40: after the 24-byte object header and a 16-byte field.
    stream->seek(position + 40);
    const TagLib::ByteVector fileSize = stream->readBlock(8);
    stream->seek(position + 88);
    const TagLib::ByteVector flags = stream->readBlock(4);
    if (fileSize.size() != 8 || flags.size() != 4) {
        return false;
    }
    // A broadcast file's size is undefined, and one the file had wrong is no
    // measure to correct.
    if ((flags[0] & 1) || fileSize.toLongLong(false) != lengthBefore) {
        return true;
    }
    const long long lengthAfter = stream->length();
    if (lengthAfter != lengthBefore) {
        stream->seek(position + 40);
        // The stream's new length replaces the stored size only when the length changed.
        stream->writeBlock(TagLib::ByteVector::fromLongLong(lengthAfter, false));
    }
    return true;
}
