/*
 * Presents an open file to TagLib as a writable stream without ever writing to it: the content is
 * a list of pieces, each a run of the file at a source offset or a run of m_added. Every write,
 * insert, remove and growing truncate goes through replace, which splits pieces at both ends of
 * the changed range and puts one new piece between them. Reads walk the pieces and fetch file runs
 * through a 64 KiB cache. A hint of a piece index and its start offset lets sequential reads and
 * writes skip walking from the front. The fstat checks compare the file with the status given at
 * construction.
 */
#include "model/formats/patchstream.h"

#include "model/ondisk/positionalio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads shorter than this fill the cache from their offset; longer ones go straight into the
// caller's buffer.
constexpr long long kCacheSize = 64 * 1024;

// Nanoseconds since the epoch, so times are compared exactly rather than to the second.
long long changeTimeNs(const struct stat &status)
{
    return static_cast<long long>(status.st_ctim.tv_sec) * 1000000000LL + status.st_ctim.tv_nsec;
}

long long modificationTimeNs(const struct stat &status)
{
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

} // namespace

PatchStream::PatchStream(int descriptor, const QByteArray &name, const struct stat &status, bool readOnly)
    : m_descriptor(descriptor), m_name(name), m_originalLength(status.st_size), m_readOnly(readOnly),
      m_changedNs(changeTimeNs(status)), m_modifiedNs(modificationTimeNs(status)), m_length(status.st_size)
{
    // An empty file starts with no pieces; otherwise one piece maps the whole file from offset 0.
    const long long size = m_originalLength;
    if (size > 0) {
        Piece whole;
        whole.length = size;
        whole.source = 0;
        m_pieces.push_back(whole);
    }
}

PatchStream::~PatchStream() = default;

bool PatchStream::unchangedSinceOpened() const
{
    struct stat now;
    if (fstat(m_descriptor, &now) != 0 || now.st_size != m_originalLength ||
        changeTimeNs(now) != m_changedNs) {
        // Once set the flag stays set, so a later check cannot report the file unchanged again.
        m_changedMeanwhile = true;
    }
    return !m_changedMeanwhile;
}

bool PatchStream::unchangedSinceWritten(long long writtenEnd) const
{
    struct stat now;
    // Expects the larger of the old size and writtenEnd; e.g. old 1000 written up to 1200 expects
    // 1200, and written up to 800 expects 1000.
    if (fstat(m_descriptor, &now) != 0 || now.st_size != std::max(m_originalLength, writtenEnd)) {
        m_changedMeanwhile = true;
    }
    return !m_changedMeanwhile;
}

bool PatchStream::unchangedSinceReplaced() const
{
    struct stat now;
    if (fstat(m_descriptor, &now) != 0 || now.st_size != m_originalLength ||
        modificationTimeNs(now) != m_modifiedNs) {
        m_changedMeanwhile = true;
    }
    return !m_changedMeanwhile;
}

TagLib::FileName PatchStream::name() const
{
    return m_name.constData();
}

// Serves what it can from the cache, then either reads a large rest directly or refills the cache
// at the current offset and loops; a read that returns nothing, at end of file or on error, drops
// the cache and fails.
bool PatchStream::readFile(char *data, long long size, long long offset)
{
    while (size > 0) {
        if (m_cacheOffset >= 0 && offset >= m_cacheOffset &&
            offset < m_cacheOffset + static_cast<long long>(m_cache.size())) {
            const long long from = offset - m_cacheOffset;
            const long long n = std::min(size, static_cast<long long>(m_cache.size()) - from);
            std::memcpy(data, m_cache.data() + from, static_cast<size_t>(n));
            data += n;
            size -= n;
            offset += n;
            continue;
        }
        if (size >= kCacheSize) {
            return readAt(m_descriptor, data, size, offset);
        }
        m_cache.resize(static_cast<size_t>(kCacheSize));
        ssize_t n = -1;
        do {
            n = pread(m_descriptor, m_cache.data(), m_cache.size(), offset);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            m_cacheOffset = -1;
            return false;
        }
        // A short read near the end of file shrinks the cache to what was read, keeping the range
        // test above exact.
        m_cache.resize(static_cast<size_t>(n));
        m_cacheOffset = offset;
    }
    return true;
}

TagLib::ByteVector PatchStream::readBlock(unsigned long length)
{
    // Clamped to what is left before m_length; a read at or past the end gives an empty vector and
    // leaves the position.
    const long long size = std::min(static_cast<long long>(length), std::max(0LL, m_length - m_position));
    if (size <= 0) {
        return TagLib::ByteVector();
    }
    TagLib::ByteVector block(static_cast<unsigned int>(size), '\0');
    char *out = block.data();
    long long done = 0;
    // The hint is used only when the position is at or after the hinted piece's start; otherwise
    // the walk starts at the first piece.
    const bool hinted = m_position >= m_hintStart && m_hintIndex <= m_pieces.size();
    long long start = hinted ? m_hintStart : 0;
    for (size_t i = hinted ? m_hintIndex : 0; i < m_pieces.size(); ++i) {
        const Piece &piece = m_pieces[i];
        const long long end = start + piece.length;
        const long long from = m_position + done;
        // Pieces that end at or before the read point are passed over; skip is nonzero only for
        // the first piece read.
        if (end > from) {
            const long long skip = from - start;
            const long long n = std::min(piece.length - skip, size - done);
            if (piece.source >= 0) {
                if (!readFile(out + done, n, piece.source + skip)) {
                    // A failed file read sets m_failed and returns nothing, leaving the position
                    // where it was.
                    m_failed = true;
                    return TagLib::ByteVector();
                }
            } else {
                std::memcpy(out + done, bytes(piece) + skip, static_cast<size_t>(n));
            }
            done += n;
            if (done == size) {
                break;
            }
        }
        start = end;
    }
    m_position += size;
    return block;
}

// E.g. pieces [0, 100) and [100, 300), offset 150: the second becomes 50 bytes, a 150-byte tail
// starting 50 further in its source is inserted after it, and index 2 is returned.
size_t PatchStream::splitAt(long long offset)
{
    const bool hinted = offset >= m_hintStart && m_hintIndex <= m_pieces.size();
    long long start = hinted ? m_hintStart : 0;
    for (size_t i = hinted ? m_hintIndex : 0; i < m_pieces.size(); ++i) {
        if (start == offset) {
            return i;
        }
        Piece &piece = m_pieces[i];
        if (offset < start + piece.length) {
            Piece tail = piece;
            const long long head = offset - start;
            piece.length = head;
            tail.length -= head;
            if (tail.source >= 0) {
                tail.source += head;
            } else {
                tail.dataOffset += head;
            }
            m_pieces.insert(m_pieces.begin() + static_cast<long>(i) + 1, tail);
            return i + 1;
        }
        start += piece.length;
    }
    return m_pieces.size();
}

void PatchStream::replace(long long start, long long removed, const TagLib::ByteVector &data)
{
    // E.g. m_length 1000 and start 1010: ten zero bytes are appended to m_added as one piece and
    // the content grows to 1010 before the write.
    if (start > m_length) {
        // Written past the end: the gap reads as zeros, as in a file.
        Piece gap;
        gap.length = start - m_length;
        gap.dataOffset = static_cast<long long>(m_added.size());
        m_added.resize(m_added.size() + static_cast<size_t>(gap.length), '\0');
        m_pieces.push_back(gap);
        m_length = start;
    }
    // A removal reaching past the end stops at the end.
    removed = std::min(removed, m_length - start);
    const size_t first = splitAt(start);
    // Splitting only changes pieces from the one split on.
    m_hintIndex = first;
    m_hintStart = start;
    // The second split lies at or after the first, so index first stays valid; the pieces from
    // first up to last are the removed range.
    const size_t last = splitAt(start + removed);
    m_pieces.erase(m_pieces.begin() + static_cast<long>(first), m_pieces.begin() + static_cast<long>(last));
    if (!data.isEmpty()) {
        const long long offset = static_cast<long long>(m_added.size());
        m_added.insert(m_added.end(), data.begin(), data.end());
        Piece *before = first > 0 ? &m_pieces[first - 1] : nullptr;
        // Merging needs the previous piece to be new bytes that end exactly where this data begins
        // in m_added.
        if (before && before->source < 0 && before->dataOffset + before->length == offset) {
            // Written right after the last write: one piece.
            before->length += data.size();
            m_hintIndex = first - 1;
            m_hintStart = start - (before->length - data.size());
        } else {
            Piece added;
            added.length = data.size();
            added.dataOffset = offset;
            m_pieces.insert(m_pieces.begin() + static_cast<long>(first), added);
        }
    }
    m_length += static_cast<long long>(data.size()) - removed;
}

void PatchStream::writeBlock(const TagLib::ByteVector &data)
{
    if (m_readOnly) {
        return;
    }
    // Only bytes over existing content are replaced; the rest extends it. E.g. length 100,
    // position 90, 20 bytes: 10 are replaced and the content becomes 110 long.
    const long long over =
        std::min(static_cast<long long>(data.size()), std::max(0LL, m_length - m_position));
    replace(m_position, over, data);
    m_position += data.size();
}

void PatchStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replaced)
{
    if (m_readOnly) {
        return;
    }
    replace(static_cast<long long>(start), static_cast<long long>(replaced), data);
    m_position = static_cast<long long>(start) + data.size();
}

void PatchStream::removeBlock(unsigned long start, unsigned long length)
{
    if (m_readOnly) {
        return;
    }
    // A start at or past the end removes nothing but still moves the position there.
    if (static_cast<long long>(start) < m_length) {
        replace(static_cast<long long>(start), static_cast<long long>(length), TagLib::ByteVector());
    }
    m_position = static_cast<long long>(start);
}

bool PatchStream::readOnly() const
{
    return m_readOnly;
}

bool PatchStream::isOpen() const
{
    return m_descriptor >= 0;
}

void PatchStream::seek(long offset, Position p)
{
    switch (p) {
    case Beginning:
        m_position = offset;
        break;
    case Current:
        m_position += offset;
        break;
    case End:
        m_position = m_length + offset;
        break;
    }
    // A negative result becomes 0; a position past the end is kept, and a later write fills the
    // gap with zeros.
    m_position = std::max(0LL, m_position);
}

void PatchStream::clear()
{}

long PatchStream::tell() const
{
    return static_cast<long>(m_position);
}

long PatchStream::length()
{
    return static_cast<long>(m_length);
}

void PatchStream::truncate(long length)
{
    if (m_readOnly || length < 0) {
        return;
    }
    // Truncating drops or adds pieces, so the hint is reset to the front.
    m_hintIndex = 0;
    m_hintStart = 0;
    if (length < m_length) {
        splitAt(length);
        long long start = 0;
        size_t keep = 0;
        // Counts the pieces that begin before the new length; after splitAt the last of them ends
        // exactly at it.
        while (keep < m_pieces.size() && start < length) {
            start += m_pieces[keep].length;
            ++keep;
        }
        m_pieces.resize(keep);
        m_length = length;
    } else if (length > m_length) {
        // Growing goes through replace's gap path, which appends zeros up to length.
        replace(length, 0, TagLib::ByteVector());
    }
}
