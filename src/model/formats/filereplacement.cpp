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
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using WriteJournal::Range;
using Piece = PatchStream::Piece;

constexpr long long kChunk = 1024 * 1024;
// What a window read takes beyond the run that asks for it.
constexpr long long kWindowReadAhead = 64 * 1024;
// Differences closer than this are written as one range.
constexpr long long kJoinGap = 64;

// Copies length bytes of from at offset to to at target, shared where the
// file system can (copy-on-write), else through a buffer.
bool copyRun(int from, long long offset, int to, long long target, long long length)
{
    bool plain = false;
    std::vector<char> buffer;
    while (length > 0) {
        if (!plain) {
            loff_t in = offset;
            loff_t out = target;
            const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(length), 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
            if (n <= 0) {
                return false;
            }
            offset += n;
            target += n;
            length -= n;
            continue;
        }
        buffer.resize(static_cast<size_t>(std::min(length, kChunk)));
        const long long n = std::min(length, kChunk);
        if (!readAt(from, buffer.data(), n, offset) || !writeAt(to, buffer.data(), n, target)) {
            return false;
        }
        offset += n;
        target += n;
        length -= n;
    }
    return true;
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

// Writes a file front to back: small runs (an Ogg file is thousands of
// pages, each a new header before an old body) are gathered into one buffer,
// read from the old file through a window of it, large ones shared with
// copy_file_range.
class SequentialWriter
{
public:
    SequentialWriter(int descriptor, long long at) : m_descriptor(descriptor), m_at(at)
    {
        m_buffer.reserve(static_cast<size_t>(kChunk));
    }

    bool add(const char *data, long long length)
    {
        if (static_cast<long long>(m_buffer.size()) + length > kChunk && !flush()) {
            return false;
        }
        if (length >= kChunk) {
            if (!writeAt(m_descriptor, data, length, m_at)) {
                return false;
            }
            m_at += length;
            return true;
        }
        m_buffer.insert(m_buffer.end(), data, data + length);
        return true;
    }
    bool addRun(int from, long long offset, long long length)
    {
        if (length >= kChunk) {
            if (!flush() || !copyRun(from, offset, m_descriptor, m_at, length)) {
                return false;
            }
            m_at += length;
            return true;
        }
        if (static_cast<long long>(m_buffer.size()) + length > kChunk && !flush()) {
            return false;
        }
        while (length > 0) {
            if (from != m_windowFrom || offset < m_windowOffset || offset >= m_windowOffset + m_windowSize) {
                if (!fillWindow(from, offset, length)) {
                    return false;
                }
            }
            const long long skip = offset - m_windowOffset;
            const long long n = std::min(length, m_windowSize - skip);
            m_buffer.insert(m_buffer.end(), m_window.get() + skip, m_window.get() + skip + n);
            offset += n;
            length -= n;
        }
        return true;
    }
    bool flush()
    {
        if (!writeAt(m_descriptor, m_buffer.data(), static_cast<long long>(m_buffer.size()), m_at)) {
            return false;
        }
        m_at += static_cast<long long>(m_buffer.size());
        m_buffer.clear();
        return true;
    }

private:
    // Reads what the run needs, and a little of what follows for the runs after it: a lone short
    // run (a page at the end of an Ogg file's headers) costs no whole window of reading.
    bool fillWindow(int from, long long offset, long long wanted)
    {
        if (!m_window) {
            // Not zeroed: every byte used is read first.
            m_window.reset(new char[static_cast<size_t>(kChunk)]);
        }
        const long long size = std::min(kChunk, std::max(wanted, kWindowReadAhead));
        ssize_t n = -1;
        do {
            n = pread(from, m_window.get(), static_cast<size_t>(size), offset);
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

    const int m_descriptor;
    long long m_at;
    std::vector<char> m_buffer;
    // What was last read of an old file: runs follow one another in it.
    std::unique_ptr<char[]> m_window;
    long long m_windowSize = 0;
    int m_windowFrom = -1;
    long long m_windowOffset = 0;
};

bool writePieces(const PatchStream &stream, int to, long long from, int journal, long long journalStart,
                 long long journalFrom)
{
    SequentialWriter out(to, from);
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
    return out.flush();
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

// Returns -1 when the copy could not even be made (the caller may try in
// place), else whether the copy replaced the file.
int replaceByCopy(const QString &path, const PatchStream &stream, const struct stat &status)
{
    QByteArray name = WriteJournal::copyTemplate(QFileInfo(path).absolutePath());
    const int copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) {
        return -1;
    }
    const auto discard = [&] {
        close(copy);
        unlink(name.constData());
        return 0;
    };
    if (fchown(copy, status.st_uid, status.st_gid) != 0 || fchmod(copy, status.st_mode & 07777) != 0) {
        discard();
        return -1;
    }
    if (!writePieces(stream, copy, 0, -1, 0, 0) || fsync(copy) != 0) {
        return discard();
    }
    // Checked last: what another program added since the file was read would go with the old inode.
    if (close(copy) != 0 || !stream.unchangedSinceOpened() ||
        rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        unlink(name.constData());
        return 0;
    }
    // Until the folder is on disk, a power cut can bring the old file back.
    syncFolderOf(path);
    return 1;
}

// What the journal of a rewrite keeps of its new content: the digests of
// its pages from the one that holds the first changed byte on.
bool newContentDigests(const PatchStream &stream, long long from, QByteArray *digests)
{
    WriteJournal::BlockDigests blocks(from);
    std::vector<char> chunk;
    const auto addOld = [&](long long offset, long long length) {
        while (length > 0) {
            const long long n = std::min(length, kChunk);
            chunk.resize(static_cast<size_t>(n));
            if (!readAt(stream.descriptor(), chunk.data(), n, offset)) {
                return false;
            }
            blocks.add(chunk.data(), n);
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

// For a file that must stay the same inode: rewritten from its first changed
// byte on, behind a journal of the old bytes from there to its end.
bool rewriteInPlace(const QString &path, const PatchStream &stream)
{
    const int descriptor = stream.descriptor();
    const long long from = firstChange(stream);
    const long long length = newLength(stream);
    const std::vector<Range> ranges{{from, stream.originalLength() - from}};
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
    const bool written = writePieces(stream, descriptor, from, journal.descriptor(), journalStart, from) &&
                         stream.unchangedSinceWritten(length) && ftruncate(descriptor, length) == 0 &&
                         fsync(descriptor) == 0;
    if (written) {
        WriteJournal::finish(journal);
        return true;
    }
    WriteJournal::recover(journal, path);
    return false;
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
