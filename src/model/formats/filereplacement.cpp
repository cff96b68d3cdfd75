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
#include <QRandomGenerator>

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

// Why no journal could be made (errno), in the warning and for the caller. Only a write of ours
// names a journal, and each holds the name for as long as it writes.
void noteNoJournal(const PatchStream &stream, const QString &path, const QString &what)
{
    const int failure = errno;
    stream.noteFailure(failure);
    WriteNotes::warning(
        failure == EEXIST ? (what + QStringLiteral(": another write of ours is writing it (its journal %2 is "
                                                   "in use)"))
                                .arg(path, WriteJournal::journalPath(path))
                          : (what + QStringLiteral(": no journal can be made beside it (%2)"))
                                .arg(path, QString::fromLocal8Bit(std::strerror(failure))));
}

bool patchInPlace(const QString &path, const PatchStream &stream, const std::vector<Patch> &patches)
{
    const int descriptor = stream.descriptor();
    const long long length = stream.originalLength();
    std::vector<Range> ranges;
    std::vector<QByteArray> newBytes;
    for (const Patch &patch : patches) {
        ranges.push_back(patch.range);
        newBytes.push_back(patch.bytes);
    }
    WriteJournal::Handle journal = WriteJournal::begin(path, descriptor, length, ranges, &newBytes);
    if (!journal) {
        // Without a journal a kill half way would leave a broken file: no write.
        noteNoJournal(stream, path, QStringLiteral("Cannot write %1 in place"));
        return false;
    }
    if (writePatches(descriptor, patches)) {
        finishWritten(journal, path);
        return true;
    }
    stream.noteFailure(errno);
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

// Another program wrote to the old file after the copy took its name: what it appended
// there follows the new content (a rewrite of old bytes cannot be kept). *copiedTo is where the
// old file's bytes not yet added start; false (errno set) when they could not all be added and
// synced.
bool addAppendedTail(const QString &path, const PatchStream &stream, const struct stat &copied,
                     long long *copiedTo)
{
    struct stat old;
    if (fstat(stream.descriptor(), &old) != 0) {
        return false;
    }
    if (old.st_size <= *copiedTo) {
        return true;
    }
    const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return false;
    }
    struct stat now;
    bool added = fstat(file, &now) == 0;
    if (added && (now.st_ino != copied.st_ino || now.st_dev != copied.st_dev)) {
        // Not our copy any more: whatever is at the name now is someone else's.
        errno = ESTALE;
        added = false;
    }
    const long long length = static_cast<long long>(old.st_size) - *copiedTo;
    added = added && PieceWriting::copyRange(stream.descriptor(), *copiedTo, file, now.st_size, length) &&
            fsync(file) == 0;
    const int failure = errno;
    struct stat after;
    if (!added && fstat(file, &after) == 0 && after.st_ino == copied.st_ino && after.st_size > now.st_size &&
        after.st_size <= now.st_size + length) {
        // Part of it went in: it is whole in the old file, which stays.
        ftruncate(file, now.st_size);
    }
    close(file);
    if (added) {
        *copiedTo = old.st_size;
    }
    errno = failure;
    return added;
}

// A second name of ours for the file as it is, sealed as a copy of it is: until what another
// program may still append to the old file has followed the new content, the old file stays on
// disk under it. Empty where the file system has no hard links.
QByteArray linkUnderOwnName(const QString &path, const struct stat &status)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray pattern = WriteJournal::copyTemplate(path, status);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray name = pattern;
        for (int i = name.size() - 6; i < name.size(); ++i) {
            name[i] = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        }
        if (link(target.constData(), name.constData()) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return QByteArray();
}

// The new content has the file's name, and the old file (under kept, a name of ours, or under
// no name when empty) took bytes another program wrote to it meanwhile: they follow the new
// content, and only then does the old file go. When they cannot, it stays, named in a warning.
void keepWhatReachedTheOld(const QString &path, const PatchStream &stream, const struct stat &copied,
                           const QByteArray &kept)
{
    const QString folder = QFileInfo(path).absolutePath();
    long long copiedTo = stream.originalLength();
    const bool added = addAppendedTail(path, stream, copied, &copiedTo);
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    stream.noteNewContentKept();
    if (!added && !kept.isEmpty()) {
        syncFolder(folder);
        WriteNotes::warning(QStringLiteral("Another program wrote to %1 while it was written, and what it "
                                           "wrote cannot follow the new content (%2): the old file with it "
                                           "is kept as %3")
                                .arg(path, why, QFile::decodeName(kept)));
        return;
    }
    if (!kept.isEmpty()) {
        unlink(kept.constData());
    }
    syncFolder(folder);
    // What reached the old file until its last name went, read through our own descriptor.
    if (added && addAppendedTail(path, stream, copied, &copiedTo)) {
        WriteNotes::warning(
            QStringLiteral("Another program wrote to %1 while it was written: what it appended follows the "
                           "new content")
                .arg(path));
        return;
    }
    WriteNotes::warning(QStringLiteral("Another program wrote to %1 while it was written, and what it "
                                       "wrote could not follow the new content (%2): it is lost")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// The old file, replaced, goes; one that cannot stays under its sealed name of ours, which the
// next run removes while it is still that unchanged file.
void dropReplaced(const QString &path, const QByteArray &name)
{
    if (unlink(name.constData()) != 0) {
        WriteNotes::warning(
            QStringLiteral("Wrote %1, but cannot remove the old file, kept as %2: %3. The next "
                           "run removes it.")
                .arg(path, QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno))));
    }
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
        stream.noteFailure(errno);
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
        close(copy);
        unlink(name.constData());
        return -1;
    }
    if (!PieceWriting::writePieces(stream, copy, 0, -1, 0, 0, true) || fsync(copy) != 0) {
        return discard();
    }
    // What another program added since the file was read would go with the old inode.
    const QByteArray target = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (close(copy) != 0) {
        stream.noteFailure(errno);
        unlink(name.constData());
        return 0;
    }
    if (!stream.unchangedSinceOpened()) {
        unlink(name.constData());
        return 0;
    }
    // Exchanged rather than renamed over: the old file stays whole under the copy's name until it
    // proves that nothing reached it since the check, and goes back when something did.
    if (renameat2(AT_FDCWD, name.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
        if (!stream.unchangedSinceReplaced()) {
            if (renameat2(AT_FDCWD, name.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
                // Back at its name: the copy goes.
                unlink(name.constData());
                syncFolder(folder);
                return 0;
            }
            keepWhatReachedTheOld(path, stream, made, name);
            return 0;
        }
        // The old file goes (its bytes still readable through the stream's descriptor).
        dropReplaced(path, name);
        // Until the folder is on disk, a power cut can bring the old file back.
        syncFolder(folder);
        // A program that opened the old file before may have written to it up to the unlink.
        if (!stream.unchangedSinceReplaced()) {
            keepWhatReachedTheOld(path, stream, made, QByteArray());
            return 0;
        }
        return 1;
    }
    // No exchange on this file system (FAT, NFS): renamed over, then checked.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        stream.noteFailure(errno);
        unlink(name.constData());
        return 0;
    }
    const QByteArray kept = linkUnderOwnName(path, status);
    if (rename(name.constData(), target.constData()) != 0) {
        stream.noteFailure(errno);
        unlink(name.constData());
        if (!kept.isEmpty()) {
            unlink(kept.constData());
        }
        return 0;
    }
    syncFolder(folder);
    if (!stream.unchangedSinceReplaced()) {
        keepWhatReachedTheOld(path, stream, made, kept);
        return 0;
    }
    if (!kept.isEmpty()) {
        dropReplaced(path, kept);
        syncFolder(folder);
        if (!stream.unchangedSinceReplaced()) {
            keepWhatReachedTheOld(path, stream, made, QByteArray());
            return 0;
        }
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

// How many times the bytes another program goes on appending are moved after ours before giving up.
constexpr int kMoveRounds = 16;

// Takes our own bytes (ours, in the order they went in) out of the file again: what another
// program wrote between and after them moves down over them, in its order, and the file is cut
// after it. What it appends meanwhile is moved too; only what lands between the last look at the
// size and the cut is lost.
bool takeOutOwnBytes(int descriptor, const std::vector<Range> &ours)
{
    long long to = ours.front().offset;
    long long from = to;
    size_t next = 0;
    for (int round = 0; round < kMoveRounds; ++round) {
        struct stat status;
        if (fstat(descriptor, &status) != 0) {
            return false;
        }
        const long long end = status.st_size;
        if (end < ours.back().offset + ours.back().length) {
            // Cut by someone else meanwhile: nothing here is ours to move.
            errno = ESTALE;
            return false;
        }
        while (from < end) {
            if (next < ours.size() && from == ours[next].offset) {
                from += ours[next].length;
                ++next;
                continue;
            }
            const long long until = next < ours.size() ? ours[next].offset : end;
            if (!PieceWriting::copyRange(descriptor, from, descriptor, to, until - from)) {
                return false;
            }
            to += until - from;
            from = until;
        }
        if (fstat(descriptor, &status) != 0) {
            return false;
        }
        if (status.st_size == end) {
            return ftruncate(descriptor, to) == 0 && fsync(descriptor) == 0;
        }
    }
    errno = EBUSY;
    return false;
}

// Gives the file its new length by zeros appended at its end as it is then, so
// that what another program appends from then on lands past the new content
// and shows by the size. 1 when done. Otherwise our zeros are taken out again,
// another program's bytes staying in their order: 0 when such bytes came
// before some of ours, -1 (errno set) when a write failed.
int growAtEnd(const QString &path, int descriptor, long long oldLength, long long length)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) != 0) {
        return -1;
    }
    const std::vector<char> zeros(static_cast<size_t>(std::min(length - oldLength, PieceWriting::kChunk)),
                                  '\0');
    // Where each of our writes went: after each, the descriptor's offset is its end.
    std::vector<Range> ours;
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
        if (grown) {
            off_t end = lseek(descriptor, 0, SEEK_CUR);
            int lost = 0;
            if (end < 0) {
                // Where the write went is not known: it went to the end as it was then, which is
                // the size now unless another program wrote since. The write counts as failed.
                lost = errno;
                struct stat now;
                end = fstat(descriptor, &now) == 0 ? now.st_size : -1;
            }
            if (end < n) {
                errno = lost != 0 ? lost : EIO;
                grown = false;
                break;
            }
            ours.push_back({end - n, n});
            appended += n;
            if (lost != 0) {
                errno = lost;
                grown = false;
            }
        }
    }
    int failure = grown ? 0 : errno;
    fcntl(descriptor, F_SETFL, flags);
    bool inPlace = true;
    long long expected = oldLength;
    for (const Range &range : ours) {
        inPlace = inPlace && range.offset == expected;
        expected = range.offset + range.length;
    }
    if (grown && inPlace) {
        return 1;
    }
    if (!ours.empty() && !takeOutOwnBytes(descriptor, ours)) {
        failure = failure != 0 ? failure : errno;
        WriteNotes::warning(QStringLiteral("Cannot take the zeros of a rewrite back out of %1: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    errno = failure;
    return inPlace ? -1 : 0;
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
        noteNoJournal(stream, path, QStringLiteral("Cannot rewrite %1 in place"));
        return false;
    }
    if (!stream.unchangedSinceOpened()) {
        // Nothing written yet: the journal has nothing to undo.
        WriteJournal::finish(journal);
        return false;
    }
    if (length > oldLength) {
        const int grown = growAtEnd(path, descriptor, oldLength, length);
        if (grown <= 0) {
            // No old byte was moved yet, and none of our zeros is left.
            if (grown == 0) {
                stream.noteChangedMeanwhile();
            } else {
                stream.noteFailure(errno);
            }
            WriteJournal::finish(journal);
            return false;
        }
    }
    if (!PieceWriting::writePieces(stream, descriptor, from, journal.descriptor(), journalStart, from,
                                   true)) {
        stream.noteFailure(errno);
        WriteJournal::recover(journal, path);
        return false;
    }
    // Looked at right before the cut of a file that shrinks: what is appended from here to the
    // cut is lost.
    if (!stream.unchangedSinceWritten(std::max(oldLength, length))) {
        // Another program appended meanwhile, past our end: its bytes stay, after the new content
        // of a file that grew, or after the old one put back.
        if (length > oldLength) {
            if (fsync(descriptor) == 0) {
                WriteJournal::finish(journal);
                stream.noteNewContentKept();
                WriteNotes::warning(
                    QStringLiteral("Another program wrote to %1 while it was written: what it "
                                   "appended follows the new content")
                        .arg(path));
            }
        } else if (putBackOldBytes(descriptor, journal.descriptor(), journalStart, from, oldLength)) {
            WriteJournal::finish(journal);
        }
        return false;
    }
    if ((length < oldLength && ftruncate(descriptor, length) != 0) || fsync(descriptor) != 0) {
        stream.noteFailure(errno);
        WriteJournal::recover(journal, path);
        return false;
    }
    finishWritten(journal, path);
    // Appended once the check was made: past the new end, where it stays.
    struct stat now;
    if (fstat(descriptor, &now) == 0 && now.st_size > length) {
        stream.noteNewContentKept();
        WriteNotes::warning(
            QStringLiteral("Another program wrote to %1 while it was written: what it appended follows the "
                           "new content")
                .arg(path));
        return false;
    }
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
        return patches.empty() || patchInPlace(path, stream, patches);
    }
    if (renameLosesNothing(encoded, status)) {
        const int copied = replaceByCopy(path, stream, status);
        if (copied >= 0) {
            return copied == 1;
        }
    }
    return rewriteInPlace(path, stream);
}
