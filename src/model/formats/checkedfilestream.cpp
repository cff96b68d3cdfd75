/*
 * Implements TagLib's stream interface over a raw descriptor using positioned reads and writes, so
 * the read/write position lives only in m_position and never in the descriptor. A failed read in
 * readBlock and every failed write, resize or size lookup sets m_failed, which the caller checks
 * once TagLib is done. After that, insert and removeBlock stop moving bytes. Both shift the file's
 * tail through moveTail in 1 MiB chunks before writing or cutting. length asks the file system on
 * every call, so it follows each resize.
 */
#include "model/formats/checkedfilestream.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Buffer size for moveTail, which keeps memory bounded whatever the file's size.
constexpr long kChunk = 1024 * 1024;

} // namespace

CheckedFileStream::CheckedFileStream(int descriptor, const QByteArray &name)
    : m_descriptor(descriptor), m_name(name)
{}

CheckedFileStream::~CheckedFileStream() = default;

TagLib::FileName CheckedFileStream::name() const
{
    return m_name.constData();
}

// Loops because pread may return fewer bytes than asked, and retries on EINTR. A return of 0 (end
// of file) or an error gives false; marking m_failed is left to the caller.
bool CheckedFileStream::readAt(char *data, long size, long offset)
{
    while (size > 0) {
        const ssize_t n = pread(m_descriptor, data, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Same loop as readAt. A return of 0 also counts as failure so the loop cannot spin forever, and
// the flag is set here.
bool CheckedFileStream::writeAt(const char *data, long size, long offset)
{
    while (size > 0) {
        const ssize_t n = pwrite(m_descriptor, data, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

TagLib::ByteVector CheckedFileStream::readBlock(unsigned long length)
{
    // Clamps to the bytes left. Example: length 100, position 90, 30 asked gives 10 bytes. At or
    // past the end the result is empty, which is not marked as a failure.
    const long available = std::max(0L, this->length() - m_position);
    const long size = std::min(static_cast<long>(length), available);
    if (size <= 0) {
        return TagLib::ByteVector();
    }
    TagLib::ByteVector data(static_cast<unsigned int>(size), '\0');
    if (!readAt(data.data(), size, m_position)) {
        m_failed = true;
        return TagLib::ByteVector();
    }
    // The position moves only after a complete read.
    m_position += size;
    return data;
}

void CheckedFileStream::writeBlock(const TagLib::ByteVector &data)
{
    // On a failed write the position stays where it was.
    if (writeAt(data.data(), static_cast<long>(data.size()), m_position)) {
        m_position += static_cast<long>(data.size());
    }
}

// Example, growing: end 100, from 40, to 50 copies 60 bytes backwards from the end. Example,
// shrinking: from 50 to 40 copies forwards, then cuts the file to 90.
bool CheckedFileStream::moveTail(long from, long to)
{
    const long end = length();
    if (from == to) {
        return true;
    }
    // With no tail to move, only a shrink needs a cut. A grow past the end is left to the write
    // that follows.
    if (from >= end) {
        // Nothing follows: the file only ends elsewhere.
        if (to < from && to < end && ftruncate(m_descriptor, to) != 0) {
            m_failed = true;
            return false;
        }
        return true;
    }
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    if (to > from) {
        // Growing: from the end backwards, so that nothing is overwritten unread.
        long remaining = end - from;
        while (remaining > 0) {
            const long size = std::min(kChunk, remaining);
            const long source = from + remaining - size;
            if (!readAt(buffer.data(), size, source) || !writeAt(buffer.data(), size, source + (to - from))) {
                m_failed = true;
                return false;
            }
            remaining -= size;
        }
        return true;
    }
    // Forward order is right when shrinking, because each destination lies before its source.
    for (long source = from; source < end; source += kChunk) {
        const long size = std::min(kChunk, end - source);
        if (!readAt(buffer.data(), size, source) || !writeAt(buffer.data(), size, source - (from - to))) {
            m_failed = true;
            return false;
        }
    }
    if (ftruncate(m_descriptor, end - (from - to)) != 0) {
        m_failed = true;
        return false;
    }
    return true;
}

// Example: start 10, replace 4, 6 bytes of data moves the tail from 14 to 16 and writes at 10. The
// position is set past the data even when nothing moved.
void CheckedFileStream::insert(const TagLib::ByteVector &data, unsigned long start, unsigned long replace)
{
    const long begin = static_cast<long>(start);
    const long tailFrom = begin + static_cast<long>(replace);
    const long tailTo = begin + static_cast<long>(data.size());
    if (!m_failed && moveTail(tailFrom, tailTo)) {
        writeAt(data.data(), static_cast<long>(data.size()), begin);
    }
    m_position = tailTo;
}

// Once the stream has failed no bytes move, but the position still goes to the start of the block.
void CheckedFileStream::removeBlock(unsigned long start, unsigned long length)
{
    const long begin = static_cast<long>(start);
    if (!m_failed) {
        moveTail(begin + static_cast<long>(length), begin);
    }
    m_position = begin;
}

// Always writable, so TagLib saves through this stream.
bool CheckedFileStream::readOnly() const
{
    return false;
}

bool CheckedFileStream::isOpen() const
{
    return m_descriptor >= 0;
}

// A negative result is clamped to 0. A position past the end is allowed, and readBlock returns
// empty bytes there.
void CheckedFileStream::seek(long offset, Position p)
{
    switch (p) {
    case Beginning:
        m_position = offset;
        break;
    case Current:
        m_position += offset;
        break;
    case End:
        m_position = length() + offset;
        break;
    }
    m_position = std::max(0L, m_position);
}

// Nothing to reset: m_failed stays set, so a failure cannot be cleared by TagLib.
void CheckedFileStream::clear()
{}

long CheckedFileStream::tell() const
{
    return m_position;
}

// If fstat fails, the length reads as 0 and the stream is marked failed.
long CheckedFileStream::length()
{
    struct stat status;
    if (fstat(m_descriptor, &status) != 0) {
        m_failed = true;
        return 0;
    }
    return static_cast<long>(status.st_size);
}

void CheckedFileStream::truncate(long length)
{
    if (ftruncate(m_descriptor, length) != 0) {
        m_failed = true;
    }
}
