#include "model/formats/filereplacement.h"

#include "model/formats/patchstream.h"
#include "model/formats/positionalio.h"
#include "model/formats/writejournal.h"
#include "model/formats/writenotes.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using WriteJournal::Range;
using Piece = PatchStream::Piece;

constexpr long long kChunk = 1024 * 1024;
// What one read of the old file takes for the short runs that follow one
// another in it; longer runs are read straight into the buffer.
constexpr long long kWindowReadAhead = 64 * 1024;
// Differences closer than this are written as one range.
constexpr long long kJoinGap = 64;
// Holes of the old file at least this long stay holes in a copy; shorter
// ones are copied as the zeros they read as, in the same writes as their data.
constexpr long long kKeptHole = 64 * 1024;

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

void syncFolderOf(const QString &path)
{
    const int folder = open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

// The rename keeps nothing of the old inode but what is copied to the new one.
bool renameLosesNothing(const QByteArray &encoded, const struct stat &status)
{
    if (status.st_nlink != 1) {
        return false;
    }
    return listxattr(encoded.constData(), nullptr, 0) <= 0;
}

struct Patch
{
    Range range;
    QByteArray bytes;
};

// The new content differs from the old only by new bytes at the places of
// old ones: the ranges where they differ, with their new bytes. False when
// the content moved (or reading failed).
bool sameLayoutPatches(const PatchStream &stream, std::vector<Patch> *patches)
{
    long long length = 0;
    for (const Piece &piece : stream.pieces()) {
        if (piece.source >= 0 && piece.source != length) {
            return false;
        }
        length += piece.length;
    }
    if (length != stream.originalLength()) {
        return false;
    }
    long long at = 0;
    std::vector<char> old;
    for (const Piece &piece : stream.pieces()) {
        if (piece.source < 0) {
            old.resize(static_cast<size_t>(piece.length));
            if (!readAt(stream.descriptor(), old.data(), piece.length, at)) {
                return false;
            }
            const char *now = stream.bytes(piece);
            long long i = 0;
            while (i < piece.length) {
                if (now[i] == old[static_cast<size_t>(i)]) {
                    ++i;
                    continue;
                }
                long long end = i + 1;
                long long same = 0;
                while (end < piece.length && same < kJoinGap) {
                    same = now[end] == old[static_cast<size_t>(end)] ? same + 1 : 0;
                    ++end;
                }
                end -= same;
                patches->push_back({{at + i, end - i}, QByteArray(now + i, static_cast<int>(end - i))});
                i = end;
            }
        }
        at += piece.length;
    }
    return true;
}

bool writePatches(int descriptor, const std::vector<Patch> &patches)
{
    for (const Patch &patch : patches) {
        if (!writeAt(descriptor, patch.bytes.constData(), patch.range.length, patch.range.offset)) {
            return false;
        }
    }
    return fdatasync(descriptor) == 0;
}

bool patchInPlace(const QString &path, int descriptor, long long length, const std::vector<Patch> &patches)
{
    std::vector<Range> ranges;
    std::vector<QByteArray> newBytes;
    for (const Patch &patch : patches) {
        ranges.push_back(patch.range);
        newBytes.push_back(patch.bytes);
    }
    WriteJournal::Handle journal = WriteJournal::begin(path, descriptor, length, ranges, &newBytes);
    if (!journal) {
        // Without a journal a kill half way would leave a broken file: no write.
        WriteNotes::warning(QStringLiteral("Cannot write %1 in place: no journal can be made beside it (%2)")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (writePatches(descriptor, patches)) {
        WriteJournal::finish(journal);
        return true;
    }
    // The journal puts back what was written; it stays when it cannot.
    WriteJournal::recover(journal, path);
    return false;
}

// Writes a file front to back in whole buffers: small runs (an Ogg file is
// thousands of pages, each a new header before an old body) are read from the
// old file through a window of it, longer ones straight into the buffer; the
// longest go through copy_file_range where that pays. Into a new file, the
// holes of the old one are left unwritten: written as zeros, a sparse file
// would take all its length on disk.
class SequentialWriter
{
public:
    SequentialWriter(int descriptor, long long at, bool keepHoles)
        : m_descriptor(descriptor), m_at(at), m_buffer(scratch().gather.get()),
          m_window(scratch().window.get()), m_kernelCopy(kernelCopyPays(descriptor)), m_keepHoles(keepHoles)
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
        if (!m_keepHoles || length < kKeptHole) {
            return addData(from, offset, length);
        }
        const long long end = offset + length;
        long long data = offset;
        long long at = offset;
        while (at < end) {
            const long long hole = lseek(from, at, SEEK_HOLE);
            if (hole < 0 || hole >= end) {
                break;
            }
            long long next = lseek(from, hole, SEEK_DATA);
            if (next < 0 && errno == ENXIO) {
                // Nothing but a hole to the end of the file.
                next = end;
            }
            if (next <= hole) {
                break;
            }
            next = std::min(next, end);
            if (next - hole >= kKeptHole) {
                if (!addData(from, data, hole - data) || !flush()) {
                    return false;
                }
                m_at += next - hole;
                data = next;
            }
            at = next;
        }
        return addData(from, data, end - data);
    }
    // Flushes what is left; a hole at the end is given its length.
    bool finish()
    {
        if (!flush()) {
            return false;
        }
        struct stat status;
        return !m_keepHoles || (fstat(m_descriptor, &status) == 0 &&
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
    const bool m_keepHoles;
};

// keepHoles: to is a new file, whose bytes read as zeros until written.
bool writePieces(const PatchStream &stream, int to, long long from, int journal, long long journalStart,
                 long long journalFrom, bool keepHoles = false)
{
    SequentialWriter out(to, from, keepHoles);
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

long long firstChange(const PatchStream &stream)
{
    long long at = 0;
    for (const Piece &piece : stream.pieces()) {
        if (piece.source != at) {
            return at;
        }
        at += piece.length;
    }
    return at;
}

long long newLength(const PatchStream &stream)
{
    long long length = 0;
    for (const Piece &piece : stream.pieces()) {
        length += piece.length;
    }
    return length;
}

// Copies length bytes from one descriptor to another at the given offsets, through the writing
// thread's buffer.
bool copyRange(int from, long long fromAt, int to, long long toAt, long long length)
{
    char *chunk = scratch().gather.get();
    for (long long done = 0; done < length; done += kChunk) {
        const long long n = std::min(kChunk, length - done);
        if (!readAt(from, chunk, n, fromAt + done) || !writeAt(to, chunk, n, toAt + done)) {
            return false;
        }
    }
    return true;
}

// The plain rename put the copy at the file's name, and another program
// wrote to the old file since the last check: what it appended there follows
// the new content (a rewrite of old bytes cannot be kept).
void keepAppendedTail(const QString &path, const PatchStream &stream, const struct stat &copied)
{
    const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat now;
    struct stat old;
    if (file < 0) {
        return;
    }
    if (fstat(file, &now) == 0 && now.st_ino == copied.st_ino && now.st_dev == copied.st_dev &&
        fstat(stream.descriptor(), &old) == 0) {
        copyRange(stream.descriptor(), stream.originalLength(), file, now.st_size,
                  static_cast<long long>(old.st_size) - stream.originalLength());
        fsync(file);
    }
    close(file);
}

// Returns -1 when the copy could not even be made (the caller may try in
// place), else whether the copy replaced the file.
int replaceByCopy(const QString &path, const PatchStream &stream, const struct stat &status)
{
    QByteArray name = WriteJournal::copyTemplate(path, status);
    const int copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) {
        return -1;
    }
    const auto discard = [&] {
        close(copy);
        unlink(name.constData());
        return 0;
    };
    // Only what differs is set: each change of the copy's inode is one more
    // update for the file system's journal. A change of owner may clear the
    // set-user and set-group bits, so the mode follows it.
    struct stat made;
    const mode_t mode = status.st_mode & 07777;
    const bool owned =
        fstat(copy, &made) == 0 && made.st_uid == status.st_uid && made.st_gid == status.st_gid;
    if ((!owned && fchown(copy, status.st_uid, status.st_gid) != 0) ||
        ((!owned || (made.st_mode & 07777) != mode) && fchmod(copy, mode) != 0)) {
        discard();
        return -1;
    }
    if (!writePieces(stream, copy, 0, -1, 0, 0, true) || fsync(copy) != 0) {
        return discard();
    }
    // What another program added since the file was read would go with the old inode.
    const QByteArray target = QFile::encodeName(path);
    if (close(copy) != 0 || !stream.unchangedSinceOpened()) {
        unlink(name.constData());
        return 0;
    }
    // Exchanged rather than renamed over: the old file stays whole under the copy's name until it
    // proves that nothing reached it since the check, and goes back when something did.
    if (renameat2(AT_FDCWD, name.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        if (stream.unchangedSinceReplaced() ||
            renameat2(AT_FDCWD, name.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0) {
            // The old file goes (its bytes still readable through the stream's descriptor).
            unlink(name.constData());
            // Until the folder is on disk, a power cut can bring the old file back.
            syncFolderOf(path);
            if (stream.changedMeanwhile()) {
                keepAppendedTail(path, stream, made);
                return 0;
            }
            return 1;
        }
        // Back at its name: the copy goes.
        unlink(name.constData());
        syncFolderOf(path);
        return 0;
    }
    // No exchange on this file system (FAT, NFS): renamed over, then checked.
    if ((errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) ||
        rename(name.constData(), target.constData()) != 0) {
        unlink(name.constData());
        return 0;
    }
    syncFolderOf(path);
    if (!stream.unchangedSinceReplaced()) {
        keepAppendedTail(path, stream, made);
        return 0;
    }
    return 1;
}

// What the journal of a rewrite keeps of its new content: the digests of
// its pages from the one that holds the first changed byte on.
bool newContentDigests(const PatchStream &stream, long long from, QByteArray *digests)
{
    WriteJournal::BlockDigests blocks(from);
    char *chunk = scratch().gather.get();
    const auto addOld = [&](long long offset, long long length) {
        while (length > 0) {
            const long long n = std::min(length, kChunk);
            if (!readAt(stream.descriptor(), chunk, n, offset)) {
                return false;
            }
            blocks.add(chunk, n);
            offset += n;
            length -= n;
        }
        return true;
    };
    // Before the first change the new content is the old one.
    if (!addOld(blocks.start(), from - blocks.start())) {
        return false;
    }
    long long at = 0;
    for (const Piece &piece : stream.pieces()) {
        const long long end = at + piece.length;
        if (end > from) {
            const long long skip = std::max(0LL, from - at);
            if (piece.source < 0) {
                blocks.add(stream.bytes(piece) + skip, piece.length - skip);
            } else if (!addOld(piece.source + skip, piece.length - skip)) {
                return false;
            }
        }
        at = end;
    }
    *digests = blocks.take();
    return true;
}

// Gives the file its new length by zeros appended at its end as it is then, so
// that what another program appends from then on lands past the new content
// and shows by the size. -1 when that failed, 0 when another program's bytes
// came first (ours are then behind them), 1 when done.
int growAtEnd(int descriptor, long long oldLength, long long length)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) != 0) {
        return -1;
    }
    const std::vector<char> zeros(static_cast<size_t>(std::min(length - oldLength, kChunk)), '\0');
    long long appended = 0;
    bool grown = true;
    while (grown && appended < length - oldLength) {
        const ssize_t n = write(descriptor, zeros.data(),
                                static_cast<size_t>(std::min<long long>(
                                    length - oldLength - appended, static_cast<long long>(zeros.size()))));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        grown = n > 0;
        appended += std::max<ssize_t>(n, 0);
    }
    const int failure = errno;
    // Where our last byte went: the new end, unless someone else's came before it.
    const off_t end = lseek(descriptor, 0, SEEK_CUR);
    fcntl(descriptor, F_SETFL, flags);
    struct stat status;
    if (grown) {
        return end == length ? 1 : 0;
    }
    // A full disk: only our own zeros go again.
    if (appended == 0 || (end == oldLength + appended && fstat(descriptor, &status) == 0 &&
                          status.st_size == end && ftruncate(descriptor, oldLength) == 0)) {
        errno = failure;
        return -1;
    }
    return 0;
}

// Puts the old bytes from the journal back over the new ones, the file's length
// left as it is (another program's bytes follow them).
bool putBackOldBytes(int descriptor, int journal, long long journalStart, long long from, long long oldLength)
{
    return copyRange(journal, journalStart, descriptor, from, oldLength - from) && fsync(descriptor) == 0;
}

// For a file that must stay the same inode: rewritten from its first changed
// byte on, behind a journal of the old bytes from there to its end.
bool rewriteInPlace(const QString &path, const PatchStream &stream)
{
    const int descriptor = stream.descriptor();
    const long long from = firstChange(stream);
    const long long length = newLength(stream);
    const long long oldLength = stream.originalLength();
    const std::vector<Range> ranges{{from, oldLength - from}};
    long long journalStart = 0;
    QByteArray digests;
    if (!newContentDigests(stream, from, &digests)) {
        return false;
    }
    WriteJournal::Handle journal =
        WriteJournal::begin(path, descriptor, length, ranges, nullptr, &journalStart, &digests);
    if (!journal) {
        WriteNotes::warning(
            QStringLiteral("Cannot rewrite %1 in place: no journal can be made beside it (%2)")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!stream.unchangedSinceOpened()) {
        // Nothing written yet: the journal has nothing to undo.
        WriteJournal::finish(journal);
        return false;
    }
    if (length > oldLength) {
        const int grown = growAtEnd(descriptor, oldLength, length);
        if (grown <= 0) {
            // No old byte was moved yet.
            if (grown == 0) {
                stream.noteChangedMeanwhile();
            }
            WriteJournal::finish(journal);
            return false;
        }
    }
    if (!writePieces(stream, descriptor, from, journal.descriptor(), journalStart, from)) {
        WriteJournal::recover(journal, path);
        return false;
    }
    if (!stream.unchangedSinceWritten(std::max(oldLength, length))) {
        // Another program appended meanwhile, past our end: its bytes stay, after the new content
        // of a file that grew, or after the old one put back.
        if ((length > oldLength
                 ? fsync(descriptor) == 0
                 : putBackOldBytes(descriptor, journal.descriptor(), journalStart, from, oldLength))) {
            WriteJournal::finish(journal);
        }
        return false;
    }
    if ((length < oldLength && ftruncate(descriptor, length) != 0) || fsync(descriptor) != 0) {
        WriteJournal::recover(journal, path);
        return false;
    }
    WriteJournal::finish(journal);
    return true;
}

} // namespace

bool replaceFileContent(const QString &path, PatchStream &stream)
{
    if (stream.failed()) {
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status;
    if (fstat(stream.descriptor(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !stream.unchangedSinceOpened()) {
        return false;
    }
    std::vector<Patch> patches;
    if (sameLayoutPatches(stream, &patches)) {
        return patches.empty() || patchInPlace(path, stream.descriptor(), stream.originalLength(), patches);
    }
    if (renameLosesNothing(encoded, status)) {
        const int copied = replaceByCopy(path, stream, status);
        if (copied >= 0) {
            return copied == 1;
        }
    }
    return rewriteInPlace(path, stream);
}
