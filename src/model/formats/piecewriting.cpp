#include "model/formats/piecewriting.h"

#include "model/ondisk/fileholes.h"
#include "model/ondisk/positionalio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// Streaming new content out through buffers kept per thread, holes kept as holes.

namespace PieceWriting {

namespace {

using Piece = PatchStream::Piece;

// What one read of the old file takes for the short runs that follow one
// another in it; longer runs are read straight into the buffer.
constexpr long long kWindowReadAhead = 64 * 1024;

// Buffers kept by each writing thread from one write to the next: memory
// touched for the first time can cost more than the copy made through it.
struct Scratch
{
    // Not zeroed: every byte used is written first.
    std::unique_ptr<char[]> gather{new char[static_cast<size_t>(kChunk)]};
    std::unique_ptr<char[]> window{new char[static_cast<size_t>(kWindowReadAhead)]};
};

Scratch &scratch()
{
    thread_local Scratch buffers;
    return buffers;
}

// ext4 shares no blocks between files: copy_file_range copies there through
// the page cache in small steps, slower than our own buffer, and the copy
// then takes longer to sync. Elsewhere it may share blocks (Btrfs, XFS) or
// copy on the server (NFS, SMB).
bool kernelCopyPays(int descriptor)
{
    constexpr long kExt4Magic = 0xef53;
    struct statfs system;
    return fstatfs(descriptor, &system) != 0 || static_cast<long>(system.f_type) != kExt4Magic;
}

// Writes a file front to back in whole buffers: small runs (an Ogg file is
// thousands of pages, each a new header before an old body) are read from the
// old file through a window of it, longer ones straight into the buffer; the
// longest go through copy_file_range where that pays. The holes of the old
// one are left unwritten in a new file, punched into the file rewritten in
// place: written as zeros, a sparse file would take all its length on disk.
class SequentialWriter
{
public:
    enum class Holes
    {
        Written, // as the zeros they read as
        Skipped, // left unwritten in a new file
        Punched, // into a file that holds other bytes there
    };

    SequentialWriter(int descriptor, long long at, Holes holes)
        : m_descriptor(descriptor), m_at(at), m_buffer(scratch().gather.get()),
          m_window(scratch().window.get()), m_kernelCopy(kernelCopyPays(descriptor)), m_holes(holes)
    {}

    bool add(const char *data, long long length)
    {
        if (m_used == 0 && length >= kChunk) {
            return writeOut(data, length);
        }
        while (length > 0) {
            const long long n = std::min(length, kChunk - m_used);
            std::memcpy(m_buffer + m_used, data, static_cast<size_t>(n));
            m_used += n;
            data += n;
            length -= n;
            if (m_used == kChunk && !flush()) {
                return false;
            }
        }
        return true;
    }
    bool addRun(int from, long long offset, long long length)
    {
        if (m_holes == Holes::Written || length < FileHoles::kKeptHole) {
            return addData(from, offset, length);
        }
        const long long end = offset + length;
        long long holeStart = 0;
        long long holeEnd = 0;
        while (offset < end && FileHoles::nextHole(from, offset, end, &holeStart, &holeEnd)) {
            if (!addData(from, offset, holeStart - offset) || !flush()) {
                return false;
            }
            // The file rewritten in place holds other bytes there, a new one none yet.
            if (m_holes == Holes::Punched && !FileHoles::punch(m_descriptor, m_at, holeEnd - holeStart)) {
                return false;
            }
            m_at += holeEnd - holeStart;
            offset = holeEnd;
        }
        return addData(from, offset, end - offset);
    }
    // Flushes what is left; a hole at the end is given its length.
    bool finish()
    {
        if (!flush()) {
            return false;
        }
        struct stat status;
        return m_holes != Holes::Skipped || (fstat(m_descriptor, &status) == 0 &&
                                             (status.st_size >= m_at || ftruncate(m_descriptor, m_at) == 0));
    }
    bool addData(int from, long long offset, long long length)
    {
        if (length >= kChunk && m_kernelCopy) {
            if (!flush() || !copyInKernel(from, &offset, &length)) {
                return false;
            }
        }
        if (length > kWindowReadAhead) {
            while (length > 0) {
                const long long n = std::min(length, kChunk - m_used);
                if (!readAt(from, m_buffer + m_used, n, offset)) {
                    return false;
                }
                m_used += n;
                offset += n;
                length -= n;
                if (m_used == kChunk && !flush()) {
                    return false;
                }
            }
            return true;
        }
        if (m_used + length > kChunk && !flush()) {
            return false;
        }
        while (length > 0) {
            if (from != m_windowFrom || offset < m_windowOffset || offset >= m_windowOffset + m_windowSize) {
                if (!fillWindow(from, offset)) {
                    return false;
                }
            }
            const long long skip = offset - m_windowOffset;
            const long long n = std::min(length, m_windowSize - skip);
            std::memcpy(m_buffer + m_used, m_window + skip, static_cast<size_t>(n));
            m_used += n;
            offset += n;
            length -= n;
        }
        return true;
    }
    bool flush()
    {
        if (m_used > 0 && !writeOut(m_buffer, m_used)) {
            return false;
        }
        m_used = 0;
        return true;
    }

private:
    bool writeOut(const char *data, long long length)
    {
        if (!writeAt(m_descriptor, data, length, m_at)) {
            return false;
        }
        // The disk starts on what is written while the rest is made: the sync
        // before the commit then waits for less. It is no sync of its own.
        sync_file_range(m_descriptor, m_at, length, SYNC_FILE_RANGE_WRITE);
        m_at += length;
        return true;
    }
    // Reads the window from offset on: what follows serves the runs after this one.
    bool fillWindow(int from, long long offset)
    {
        ssize_t n = -1;
        do {
            n = pread(from, m_window, static_cast<size_t>(kWindowReadAhead), offset);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            m_windowFrom = -1;
            m_windowSize = 0;
            return false;
        }
        m_windowSize = n;
        m_windowFrom = from;
        m_windowOffset = offset;
        return true;
    }
    // Copies what the kernel will of the run; what it cannot copy between
    // these files is left in *offset and *length for the buffer.
    bool copyInKernel(int from, long long *offset, long long *length)
    {
        while (*length > 0) {
            loff_t in = *offset;
            loff_t out = m_at;
            const ssize_t n = copy_file_range(from, &in, m_descriptor, &out, static_cast<size_t>(*length), 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                m_kernelCopy = false;
                return true;
            }
            if (n <= 0) {
                return false;
            }
            *offset += n;
            *length -= n;
            m_at += n;
        }
        return true;
    }

    const int m_descriptor;
    long long m_at;
    char *const m_buffer;
    long long m_used = 0;
    // What was last read of an old file: runs follow one another in it.
    char *const m_window;
    long long m_windowSize = 0;
    int m_windowFrom = -1;
    long long m_windowOffset = 0;
    bool m_kernelCopy;
    const Holes m_holes;
};

} // namespace

char *chunkBuffer()
{
    return scratch().gather.get();
}

bool writePieces(const PatchStream &stream, int to, long long from, int journal, long long journalStart,
                 long long journalFrom, bool keepHoles)
{
    using Holes = SequentialWriter::Holes;
    SequentialWriter out(to, from,
                         !keepHoles ? Holes::Written
                                    : (to == stream.descriptor() ? Holes::Punched : Holes::Skipped));
    long long at = 0;
    for (const Piece &piece : stream.pieces()) {
        const long long end = at + piece.length;
        if (end <= from) {
            at = end;
            continue;
        }
        const long long skip = std::max(0LL, from - at);
        const long long length = piece.length - skip;
        bool written = false;
        if (piece.source < 0) {
            written = out.add(stream.bytes(piece) + skip, length);
        } else if (journal >= 0 && piece.source + skip >= journalFrom) {
            // Overwritten by now: read back from the journal.
            written = out.addRun(journal, journalStart + piece.source + skip - journalFrom, length);
        } else {
            written = out.addRun(stream.descriptor(), piece.source + skip, length);
        }
        if (!written) {
            return false;
        }
        at = end;
    }
    return out.finish();
}

bool copyRange(int from, long long fromAt, int to, long long toAt, long long length)
{
    char *chunk = chunkBuffer();
    for (long long done = 0; done < length; done += kChunk) {
        const long long n = std::min(kChunk, length - done);
        if (!readAt(from, chunk, n, fromAt + done) || !writeAt(to, chunk, n, toAt + done)) {
            return false;
        }
    }
    return true;
}

} // namespace PieceWriting
