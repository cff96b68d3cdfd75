/*
 * Checks a journal from the outside in before believing any of it. It first checks the size, then
 * the trailer's end magic, then a checksum over everything before the trailer, with holes summed
 * as zeros. Only then does Reader walk the header fields in order, and the data after them must be
 * exactly as long as the flags call for. digestCount gives that length for the block-digest
 * layout. Any failure returns false, and parsed may then hold fields that were only partly filled.
 */
#include "model/ondisk/journalreader.h"

#include "model/ondisk/fileholes.h"
#include "model/ondisk/positionalio.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

// Reading a write journal back, and refusing one that is damaged.

namespace WriteJournal {

namespace {

// A cursor over the summed part of the journal, from offset 0, that never reads past m_size; a
// failed take leaves the position unchanged.
class Reader
{
public:
    Reader(int descriptor, long long size) : m_descriptor(descriptor), m_size(size) {}
    bool take(char *data, long long size)
    {
        if (size < 0 || m_position + size > m_size || !readAt(m_descriptor, data, size, m_position)) {
            return false;
        }
        m_position += size;
        return true;
    }
    // Numbers are stored little-endian.
    bool number(quint64 *value)
    {
        quint64 little = 0;
        if (!take(reinterpret_cast<char *>(&little), sizeof little)) {
            return false;
        }
        *value = qFromLittleEndian(little);
        return true;
    }
    bool number32(quint32 *value)
    {
        quint32 little = 0;
        if (!take(reinterpret_cast<char *>(&little), sizeof little)) {
            return false;
        }
        *value = qFromLittleEndian(little);
        return true;
    }
    long long position() const { return m_position; }

private:
    const int m_descriptor;
    const long long m_size;
    long long m_position = 0;
};

// One digest for each kBlock-sized block, from the start of the block that holds the single
// range's offset up to newLength, rounded up. With a block size B, an offset of 2.5B and a
// newLength of 5.2B, start is 2B and the count is 4. -1 for any other number of ranges, which
// parse refuses.
long long digestCount(const Parsed &parsed)
{
    if (parsed.ranges.size() != 1) {
        return -1;
    }
    const long long start = parsed.ranges.front().offset / BlockDigests::kBlock * BlockDigests::kBlock;
    return parsed.newLength <= start
               ? 0
               : (parsed.newLength - start + BlockDigests::kBlock - 1) / BlockDigests::kBlock;
}

} // namespace

bool parse(int descriptor, Parsed *parsed)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    const long long size = status.st_size;
    // The smallest journal is a magic plus the trailer: its 8-byte sum and its end magic.
    if (size < static_cast<long long>(2 * kMagicSize + 8)) {
        return false;
    }
    // The trailer first: it is written last.
    char trailer[8 + kMagicSize];
    if (!readAt(descriptor, trailer, sizeof trailer, size - static_cast<long long>(sizeof trailer)) ||
        std::memcmp(trailer + 8, kEndMagic, kMagicSize) != 0) {
        return false;
    }
    quint64 stored = 0;
    std::memcpy(&stored, trailer, 8);
    stored = qFromLittleEndian(stored);
    Checksum sum;
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    // The trailer is never summed, and the Reader cannot reach it.
    const long long summed = size - static_cast<long long>(sizeof trailer);
    // The holes of a journal (those of a sparse file) are summed as the zeros they read as.
    for (long long offset = 0; offset < summed;) {
        long long holeStart = summed;
        long long holeEnd = summed;
        if (!FileHoles::nextHole(descriptor, offset, summed, &holeStart, &holeEnd)) {
            holeStart = holeEnd = summed;
        }
        for (; offset < holeStart;) {
            const long long n = std::min(kChunk, holeStart - offset);
            if (!readAt(descriptor, chunk.data(), n, offset)) {
                return false;
            }
            sum.add(chunk.data(), static_cast<size_t>(n));
            offset += n;
        }
        // Summed the same as written zeros, so a journal sums alike whether or not its zeros
        // became holes.
        sum.addZeros(holeEnd - holeStart);
        offset = holeEnd;
    }
    if (sum.value() != stored) {
        return false;
    }

    Reader reader(descriptor, summed);
    char magic[kMagicSize];
    quint64 oldLength = 0;
    quint64 newLength = 0;
    quint32 nameLength = 0;
    quint32 count = 0;
    if (!reader.take(magic, kMagicSize)) {
        return false;
    }
    // A version-1 magic is accepted; otherwise version keeps the default of 2 set in Parsed.
    if (std::memcmp(magic, kMagicV1, kMagicSize) == 0) {
        parsed->version = 1;
    } else if (std::memcmp(magic, kMagic, kMagicSize) != 0) {
        return false;
    }
    if (!reader.number(&parsed->device) || !reader.number(&parsed->inode) || !reader.number(&oldLength) ||
        !reader.number(&newLength)) {
        return false;
    }
    // Version 2 adds the change time and the birth time, and a word that tells whether the birth
    // time is known.
    if (parsed->version >= 2) {
        quint64 changed = 0;
        quint64 born = 0;
        quint32 changedNs = 0;
        quint32 bornNs = 0;
        quint32 known = 0;
        if (!reader.number(&changed) || !reader.number32(&changedNs) || !reader.number(&born) ||
            !reader.number32(&bornNs) || !reader.number32(&known)) {
            return false;
        }
        parsed->times.changedSeconds = static_cast<qint64>(changed);
        parsed->times.changedNanoseconds = changedNs;
        parsed->times.hasBirth = (known & kHasBirthTime) != 0;
        parsed->times.bornSeconds = static_cast<qint64>(born);
        parsed->times.bornNanoseconds = bornNs;
    }
    // The cap bounds the resize before any name bytes are read.
    if (!reader.number32(&nameLength) || nameLength > 4096) {
        return false;
    }
    parsed->oldLength = static_cast<long long>(oldLength);
    parsed->newLength = static_cast<long long>(newLength);
    parsed->name.resize(static_cast<int>(nameLength));
    // Lengths stored as 2^63 or more turn negative here and are refused.
    if (!reader.take(parsed->name.data(), nameLength) || !reader.number32(&parsed->flags) ||
        !reader.number32(&count) || parsed->oldLength < 0 || parsed->newLength < 0) {
        return false;
    }
    long long total = 0;
    for (quint32 i = 0; i < count; ++i) {
        quint64 offset = 0;
        quint64 length = 0;
        // No range is longer than the journal itself or starts past the longer of the two file
        // lengths.
        if (!reader.number(&offset) || !reader.number(&length) || length > static_cast<quint64>(summed) ||
            offset > static_cast<quint64>(std::max(parsed->oldLength, parsed->newLength))) {
            return false;
        }
        parsed->ranges.push_back({static_cast<long long>(offset), static_cast<long long>(length)});
        total += static_cast<long long>(length);
    }
    parsed->dataStart = reader.position();
    parsed->total = total;
    // The data holds the old bytes of every range, then either the new bytes again or the block
    // digests. For example, a dataStart of 100 and one 10-byte range with kHasNewBytes must give a
    // summed size of exactly 120.
    long long expected = parsed->dataStart + total;
    if (parsed->flags == kHasNewBytes) {
        expected += total;
    } else if (parsed->flags == kHasBlockDigests && parsed->version >= 2) {
        const long long blocks = digestCount(*parsed);
        if (blocks < 0) {
            return false;
        }
        expected += blocks * kDigestSize;
    } else if (parsed->flags != 0 || parsed->version >= 2) {
        return false;
    }
    // Exact: bytes left over or missing both mean the journal is damaged.
    return expected == summed;
}

} // namespace WriteJournal
