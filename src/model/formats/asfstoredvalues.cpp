// The order of many-valued ASF attributes and the empty description texts, kept through TagLib's save.

#include "model/formats/asfstoredvalues.h"

#include "model/formats/asfcontentdescription.h"
#include "model/formats/changedrecord.h"

#include <iterator>
#include <utility>

namespace {

// Walks the top-level objects of the ASF header. It checks the header identifier at byte 0, reads
// the object count at byte 24 (little-endian) and then each object's 24-byte head: a 16-byte
// identifier and a 64-bit little-endian size. It returns true only when the header extension
// object comes before any extended content description. A bad header, a short read or an
// implausible size all end in false.
bool metadataLibraryReadFirst(TagLib::ASF::File *file)
{
    static const char header[] = "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c";
    static const char extendedContent[] = "\x40\xa4\xd0\xd2\x07\xe3\xd2\x11\x97\xf0\x00\xa0\xc9\x5e\xa8\x50";
    static const char headerExtension[] = "\xb5\x03\xbf\x5f\x2e\xa9\xcf\x11\x8e\xe3\x00\xc0\x0c\x20\x53\x65";
    file->seek(0);
    const TagLib::ByteVector start = file->readBlock(30);
    if (start.size() != 30 || start.mid(0, 16) != TagLib::ByteVector(header, 16)) {
        return false;
    }
    const unsigned int objects = start.toUInt(24, false);
    long position = 30;
    for (unsigned int i = 0; i < objects; ++i) {
        file->seek(position);
        const TagLib::ByteVector object = file->readBlock(24);
        if (object.size() != 24) {
            break;
        }
        const TagLib::ByteVector guid = object.mid(0, 16);
        if (guid == TagLib::ByteVector(extendedContent, 16)) {
            return false;
        }
        if (guid == TagLib::ByteVector(headerExtension, 16)) {
            // A missing extended content description is added after it.
            return true;
        }
        const unsigned long long size = object.toLongLong(16, false);
        // A size under 24 would not move past the object's own head, and a size over the file's
        // length cannot be a real object, so either one ends the walk.
        if (size < 24 || size > static_cast<unsigned long long>(file->length())) {
            break;
        }
        position += static_cast<long>(size);
    }
    return false;
}

// Only a value that passes these checks is rotated to the front. A GUID value, more than 65535
// data bytes, or a language or stream index would keep it out of the extended content description.
bool fitsExtendedContent(const TagLib::ASF::Attribute &attribute)
{
    return attribute.type() != TagLib::ASF::Attribute::GuidType && attribute.dataSize() <= 65535 &&
           attribute.language() == 0 && attribute.stream() == 0;
}

} // namespace

void keepAsfValueOrder(TagLib::ASF::File *file)
{
    TagLib::ASF::Tag *tag = file->tag();
    if (!tag || !metadataLibraryReadFirst(file)) {
        return;
    }
    // A copy of the map, because setAttribute changes the tag's own map while this loop walks it.
    const TagLib::ASF::AttributeListMap attributes = tag->attributeListMap();
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const TagLib::ASF::AttributeList &values = it->second;
        if (values.size() < 2 || !fitsExtendedContent(values.back())) {
            continue;
        }
        // Example: values A, B, C become C, A, B. Attributes with fewer than two values are
        // skipped, since there is nothing to reorder.
        TagLib::ASF::AttributeList rotated;
        rotated.append(values.back());
        for (auto value = values.begin(); value != values.end(); ++value) {
            if (std::next(value) != values.end()) {
                rotated.append(*value);
            }
        }
        tag->setAttribute(it->first, rotated);
    }
}

unsigned int keptAsfDescriptionTexts(TagLib::IOStream *stream, const Fix *fix)
{
    unsigned int kept = storedAsfDescriptionTexts(stream);
    const std::pair<unsigned int, const char *> owners[] = {
        {AsfTitle, "title"}, {AsfAuthor, "artistString"}, {AsfDescription, "comment"}};
    for (const auto &owner : owners) {
        if (recordChanged(fix, owner.second)) {
            kept &= ~owner.first;
        }
    }
    return kept;
}
