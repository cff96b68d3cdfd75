/*
 * Rewrites the second packet of an Ogg stream, its comment, inside the pages that already hold it.
 * commentPages walks pages from the start of the file, checking each header and each comment
 * page's checksum, and records which pages carry packet 1 and where its bytes lie.
 * writeCommentInItsPages then either overwrites those bytes with the new packet padded by zeros
 * and recomputes each page's checksum, or, for a longer packet, hands the layout to relayComment,
 * which builds the same number of pages anew and swaps them in with one insert. Both paths leave
 * the bytes of every page after the comment's last page as they were.
 */
#include "model/formats/oggcommentpages.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Fixed part of a page header, up to and including the segment count byte at offset 26; a segment
// table of that many lacing bytes follows it.
constexpr unsigned int kHeaderSize = 27;
// The header packets come first; a comment beyond this many pages is left
// to TagLib.
constexpr int kMaxPages = 512;
// As TagLib's own rule for the room of FLAC and ID3v2 tags: at most 1% of
// the file, within 4 KiB and 1 MiB.
constexpr long kMinRoom = 4096;
constexpr long kMaxRoom = 1024 * 1024;

// Built once, on first call: entry i is byte i run through eight steps of a left-shifting CRC
// register, so pageChecksum folds in one byte per lookup.
const std::array<unsigned int, 256> &crcTable()
{
    static const std::array<unsigned int, 256> table = [] {
        std::array<unsigned int, 256> t{};
        for (unsigned int i = 0; i < 256; ++i) {
            unsigned int r = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                r = (r & 0x80000000U) ? (r << 1) ^ 0x04c11db7U : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    return table;
}

// The page checksum, taken with its own four bytes as zeros.
unsigned int pageChecksum(const TagLib::ByteVector &page)
{
    const auto &table = crcTable();
    unsigned int crc = 0;
    for (unsigned int i = 0; i < page.size(); ++i) {
        // Bytes 22 to 25 hold the stored checksum; reading them as zeros lets one function both
        // check a page as read and give the value to store.
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : static_cast<unsigned char>(page[i]);
        crc = (crc << 8) ^ table[((crc >> 24) & 0xff) ^ byte];
    }
    return crc;
}

struct Span
{
    long offset;
    unsigned int length;
};

struct Layout
{
    std::vector<Span> pages;        // that hold the comment
    std::vector<Span> parts;        // where its bytes are
    bool startsPage = false;        // the first of its pages begins with it
    unsigned int segmentsAfter = 0; // of other packets on its last page
};

// The pages that hold the second packet of the stream, and where its bytes
// are in them. False when the pages are not plain pages of one stream with
// sound checksums.
bool commentPages(TagLib::File *file, Layout *layout)
{
    std::vector<Span> *pages = &layout->pages;
    std::vector<Span> *parts = &layout->parts;
    long offset = 0;
    // Index of the packet the next segment belongs to: 0 is the identification header, 1 the
    // comment; each lacing value under 255 ends a packet.
    unsigned int packet = 0;
    // Whether the previous page ended on a 255 lacing, so the next page must carry the continued
    // flag in bit 0 of byte 5.
    bool continues = false;
    unsigned int serial = 0;
    // The page where the comment ends is walked in full, so segments of later packets on it are
    // still counted.
    for (int n = 0; n < kMaxPages && packet <= 1; ++n) {
        file->seek(offset);
        const TagLib::ByteVector header = file->readBlock(kHeaderSize);
        // Byte 4 is the stream structure version, which must be 0.
        if (header.size() != kHeaderSize || !header.startsWith("OggS") || header[4] != 0) {
            return false;
        }
        const bool continued = (static_cast<unsigned char>(header[5]) & 1) != 0;
        const unsigned int pageSerial = header.toUInt(14, false);
        const unsigned int segments = static_cast<unsigned char>(header[26]);
        // A continued flag that disagrees with the previous page, a second serial number, or an
        // empty segment table ends the walk with false.
        if (continued != continues || (n > 0 && pageSerial != serial) || segments == 0) {
            return false;
        }
        serial = pageSerial;
        const TagLib::ByteVector table = file->readBlock(segments);
        if (table.size() != segments) {
            return false;
        }
        long at = offset + static_cast<long>(kHeaderSize + segments);
        bool holdsComment = false;
        for (unsigned int i = 0; i < segments; ++i) {
            const unsigned int lacing = static_cast<unsigned char>(table[i]);
            // Set at the comment's first segment: true only when that segment is the first on its
            // page.
            if (packet == 1 && !holdsComment && pages->empty()) {
                layout->startsPage = i == 0;
            }
            // Segments of packets after the comment on the comment's last page; relayComment
            // copies them as stored.
            if (packet > 1) {
                ++layout->segmentsAfter;
            }
            if (packet == 1 && lacing > 0) {
                // Runs that meet merge into one part, so one page's comment bytes form a single
                // span. E.g. lacings 255, 255, 10 from offset 100 give one part of 520 bytes at
                // 100.
                if (!parts->empty() && parts->back().offset + static_cast<long>(parts->back().length) == at) {
                    parts->back().length += lacing;
                } else {
                    parts->push_back({at, lacing});
                }
            }
            holdsComment = holdsComment || packet == 1;
            at += lacing;
            if (lacing < 255) {
                ++packet;
            }
        }
        continues = static_cast<unsigned char>(table[segments - 1]) == 255;
        if (holdsComment) {
            const unsigned int size = static_cast<unsigned int>(at - offset);
            file->seek(offset);
            const TagLib::ByteVector page = file->readBlock(size);
            // Only pages that hold the comment are read whole and checked; earlier pages have only
            // their headers and tables read.
            if (page.size() != size || pageChecksum(page) != header.toUInt(22, false)) {
                return false;
            }
            pages->push_back({offset, size});
        }
        offset = at;
    }
    // True only when the comment packet ended within the pages walked.
    return packet > 1;
}

// A packet longer than the stored one, laid out over as many pages as that
// one had, with the other packets of its last page as they were: the pages
// after them keep their numbers and bytes.
bool relayComment(TagLib::File *file, const Layout &layout, const TagLib::ByteVector &packet)
{
    const std::vector<Span> &pages = layout.pages;
    const unsigned int count = static_cast<unsigned int>(pages.size());
    // Needs a comment that opens its first page, room in the last page's table for the other
    // packets' segments and at least one more, and the comment's last part on the last page.
    if (!layout.startsPage || layout.segmentsAfter >= 255 || layout.parts.empty() ||
        layout.parts.back().offset < pages.back().offset) {
        return false;
    }
    // 255-byte segments on the pages before the last, then the rest.
    const long long size = packet.size();
    // The most comment bytes the last page can take: all its free segments at 255 but a closing
    // one at 254. With segmentsAfter 2: 252 * 255 + 254 = 64514.
    const long long lastMost = static_cast<long long>(255 - layout.segmentsAfter - 1) * 255 + 254;
    // Starts from one full segment per earlier page, adding more when the rest would overflow the
    // last page; e.g. 3 pages, size 70000, lastMost 64514: (70000 - 64514 + 254) / 255 = 22,
    // leaving 64390 for the last page.
    long long segments = count - 1;
    if (size - 255 * segments > lastMost) {
        segments = (size - lastMost + 254) / 255;
    }
    // False when the earlier pages would need more than 255 segments each, or the packet cannot
    // give each of them one full segment.
    if (segments > 255LL * (count - 1) || size - 255 * segments < 0) {
        return false;
    }
    const long start = pages.front().offset;
    const Span &last = pages.back();
    TagLib::ByteVector out;
    long long from = 0;
    for (unsigned int j = 0; j < count; ++j) {
        file->seek(pages[j].offset);
        TagLib::ByteVector header = file->readBlock(kHeaderSize);
        const unsigned int storedSegments = static_cast<unsigned char>(header[26]);
        TagLib::ByteVector table;
        TagLib::ByteVector body;
        if (j + 1 < count) {
            // Spreads segments as evenly as it can, the first segments % (count - 1) pages taking
            // one more; e.g. 22 over 2 pages gives 11 each.
            const long long here = segments / (count - 1) + (j < segments % (count - 1) ? 1 : 0);
            table = TagLib::ByteVector(static_cast<unsigned int>(here), static_cast<char>(255));
            body = packet.mid(static_cast<unsigned int>(from), static_cast<unsigned int>(here * 255));
            from += here * 255;
        } else {
            const long long rest = size - from;
            // The rest ends with a lacing under 255, which is 0 when the rest is a multiple of
            // 255, so the packet closes on this page.
            table = TagLib::ByteVector(static_cast<unsigned int>(rest / 255), static_cast<char>(255));
            table.append(static_cast<char>(rest % 255));
            body = packet.mid(static_cast<unsigned int>(from));
            // The other packets' segments and bytes, as stored.
            const TagLib::ByteVector storedTable = file->readBlock(storedSegments);
            const long otherBytes =
                last.offset + static_cast<long>(last.length) -
                (layout.parts.back().offset + static_cast<long>(layout.parts.back().length));
            // The stored table's last segmentsAfter entries are the other packets' lacings.
            table.append(storedTable.mid(storedSegments - layout.segmentsAfter));
            file->seek(last.offset + static_cast<long>(last.length) - otherBytes);
            body.append(file->readBlock(static_cast<unsigned int>(otherBytes)));
        }
        // The header is kept as read, with its serial, sequence number, granule and flags; only
        // the segment count and checksum change.
        header[26] = static_cast<char>(table.size());
        TagLib::ByteVector page = header;
        page.append(table);
        page.append(body);
        const TagLib::ByteVector crc = TagLib::ByteVector::fromUInt(pageChecksum(page), false);
        for (unsigned int i = 0; i < 4; ++i) {
            page[22 + i] = crc[i];
        }
        out.append(page);
    }
    // One insert replaces everything from the first comment page to the end of the last; the pages
    // after it move but keep their bytes.
    file->insert(out, static_cast<unsigned long>(start),
                 static_cast<unsigned long>(last.offset + static_cast<long>(last.length) - start));
    return true;
}

} // namespace

bool writeCommentInItsPages(TagLib::File *file, const TagLib::ByteVector &stored,
                            const TagLib::ByteVector &packet)
{
    // E.g. a 50 MB file gets 500000 bytes of room; a 100 KB file gets kMinRoom.
    const long room = std::min(kMaxRoom, std::max(kMinRoom, file->length() / 100));
    if (packet.size() <= stored.size() && static_cast<long>(stored.size() - packet.size()) > room) {
        return false;
    }
    Layout layout;
    if (!commentPages(file, &layout)) {
        return false;
    }
    const std::vector<Span> &pages = layout.pages;
    const std::vector<Span> &parts = layout.parts;
    unsigned int total = 0;
    for (const Span &part : parts) {
        total += part.length;
    }
    // Guards that the pages walked hold exactly as many comment bytes as the stored packet has.
    if (total != stored.size()) {
        return false;
    }
    if (packet.size() > stored.size()) {
        return relayComment(file, layout, packet);
    }
    TagLib::ByteVector padded = packet;
    // Zeros fill the rest of the old packet's length, so each part is overwritten byte for byte
    // and no page changes size.
    padded.resize(stored.size(), '\0');
    unsigned int from = 0;
    for (const Span &part : parts) {
        file->seek(part.offset);
        file->writeBlock(padded.mid(from, part.length));
        from += part.length;
    }
    // Checksums are redone only after every part is written, from each page read back as it now
    // is.
    for (const Span &page : pages) {
        file->seek(page.offset);
        const TagLib::ByteVector bytes = file->readBlock(page.length);
        file->seek(page.offset + 22);
        file->writeBlock(TagLib::ByteVector::fromUInt(pageChecksum(bytes), false));
    }
    return true;
}
