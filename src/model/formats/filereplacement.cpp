#include "model/formats/filereplacement.h"

#include "model/formats/patchstream.h"
#include "model/formats/piecewriting.h"
#include "model/formats/writenotes.h"
#include "model/ondisk/foldersync.h"
#include "model/ondisk/positionalio.h"
#include "model/ondisk/writejournal.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using WriteJournal::Range;
using Piece = PatchStream::Piece;

// Differences closer than this are written as one range.
constexpr long long kJoinGap = 64;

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

// The write is whole and on disk. A journal that cannot go stays until the
// next run, which finds the file holding all of the new content and removes it.
void finishWritten(WriteJournal::Handle &journal, const QString &path)
{
    const QString journalPath = journal.path();
    if (!WriteJournal::finish(journal)) {
        WriteNotes::warning(QStringLiteral("Wrote %1, but cannot remove its journal %2: %3. The next run "
                                           "removes it once it finds the file whole.")
                                .arg(path, journalPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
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
        finishWritten(journal, path);
        return true;
    }
    // The journal puts back what was written; it stays when it cannot.
    WriteJournal::recover(journal, path);
    return false;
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
        PieceWriting::copyRange(stream.descriptor(), stream.originalLength(), file, now.st_size,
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
    if (!PieceWriting::writePieces(stream, copy, 0, -1, 0, 0, true) || fsync(copy) != 0) {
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
            syncFolder(QFileInfo(path).absolutePath());
            if (stream.changedMeanwhile()) {
                keepAppendedTail(path, stream, made);
                return 0;
            }
            return 1;
        }
        // Back at its name: the copy goes.
        unlink(name.constData());
        syncFolder(QFileInfo(path).absolutePath());
        return 0;
    }
    // No exchange on this file system (FAT, NFS): renamed over, then checked.
    if ((errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) ||
        rename(name.constData(), target.constData()) != 0) {
        unlink(name.constData());
        return 0;
    }
    syncFolder(QFileInfo(path).absolutePath());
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
    char *chunk = PieceWriting::chunkBuffer();
    const auto addOld = [&](long long offset, long long length) {
        return blocks.addFrom(stream.descriptor(), offset, length, chunk, PieceWriting::kChunk);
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
    const std::vector<char> zeros(static_cast<size_t>(std::min(length - oldLength, PieceWriting::kChunk)),
                                  '\0');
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
    return PieceWriting::copyRange(journal, journalStart, descriptor, from, oldLength - from) &&
           fsync(descriptor) == 0;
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
    if (!PieceWriting::writePieces(stream, descriptor, from, journal.descriptor(), journalStart, from,
                                   true)) {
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
    finishWritten(journal, path);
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
