#include "model/ondisk/journalrollback.h"

#include "model/ondisk/fileholes.h"
#include "model/ondisk/journalreader.h"
#include "model/ondisk/positionalio.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Whether a file still fits its journal, and putting its old bytes back.

namespace WriteJournal {

bool holdsOldOrNew(int file, int journal, const Parsed &parsed, bool *holdsNew)
{
    long long oldAt = parsed.dataStart;
    long long newAt = parsed.dataStart + parsed.total;
    bool allNew = true;
    for (const Range &range : parsed.ranges) {
        for (long long done = 0; done < range.length; done += kChunk) {
            const long long n = std::min(kChunk, range.length - done);
            std::vector<char> now(static_cast<size_t>(n));
            std::vector<char> before(static_cast<size_t>(n));
            std::vector<char> after(static_cast<size_t>(n));
            if (!readAt(file, now.data(), n, range.offset + done) ||
                !readAt(journal, before.data(), n, oldAt + done) ||
                !readAt(journal, after.data(), n, newAt + done)) {
                return false;
            }
            for (long long i = 0; i < n; ++i) {
                if (now[i] != before[i] && now[i] != after[i]) {
                    return false;
                }
                allNew = allNew && now[i] == after[i];
            }
        }
        oldAt += range.length;
        newAt += range.length;
    }
    if (holdsNew) {
        *holdsNew = allNew;
    }
    return true;
}

// For a rewrite, journaled with digests of its new content: each page of the
// file holds wholly its old bytes or wholly its new ones (as after a power
// cut), or the file is new pages up to one page and old ones after it. That
// page is where a write stopped: the writer's (new bytes, then old ones from
// where it stopped, so unchecked before that point but not after) or a
// rollback's (old bytes up to where it stopped, the writer's after; a
// rollback goes page by page from the end, each page front to back). A page
// that holds both (silence, padding) fits either side. Past the old end the
// old content is the zeros the file was grown by before the rewrite began.
bool holdsOldOrNewBlocks(int file, long long fileSize, int journal, const Parsed &parsed, bool *holdsNew)
{
    const Range &range = parsed.ranges.front();
    const long long from = range.offset;
    const long long start = from / BlockDigests::kBlock * BlockDigests::kBlock;
    const long long digestsAt = parsed.dataStart + parsed.total;
    const long long oldEnd = from + range.length;
    std::vector<char> now(static_cast<size_t>(BlockDigests::kBlock));
    std::vector<char> old(static_cast<size_t>(BlockDigests::kBlock));
    struct Kind
    {
        bool isOld;
        bool isNew;
    };
    std::vector<Kind> kinds;
    // Given its new length before its first byte was moved, or killed while it was given it: zeros
    // past the old end are ours (a file grown as it was written, by an earlier version, has old
    // bytes only up to the old end).
    const bool grownFirst = fileSize > parsed.oldLength && fileSize <= parsed.newLength;
    long long torn = -1;
    long long tornSuffix = 0;
    bool writerStop = false;
    bool rollbackStop = false;
    for (long long block = start, index = 0; block < fileSize; block += BlockDigests::kBlock, ++index) {
        const long long end = std::min(block + BlockDigests::kBlock, fileSize);
        if (!readAt(file, now.data(), end - block, block)) {
            return false;
        }
        // The old bytes from the first changed one on are those of the journal.
        const long long oldFrom = std::max(block, from);
        const long long oldTo = std::min(end, oldEnd);
        if (oldTo > oldFrom &&
            !readAt(journal, old.data(), oldTo - oldFrom, parsed.dataStart + oldFrom - from)) {
            return false;
        }
        const auto isOldAt = [&](long long offset) {
            return offset < oldFrom ||
                   (offset < oldTo ? now[offset - block] == old[offset - oldFrom]
                                   : offset >= oldEnd && grownFirst && now[offset - block] == 0);
        };
        bool isOld = true;
        for (long long offset = oldFrom; isOld && offset < end; ++offset) {
            isOld = isOldAt(offset);
        }
        // New: the block's new bytes (cut at the new end), then old ones not yet cut off.
        bool isNew = false;
        const long long newEnd = std::min(block + BlockDigests::kBlock, parsed.newLength);
        if (block < parsed.newLength && end >= newEnd) {
            char digest[kDigestSize];
            isNew = readAt(journal, digest, kDigestSize, digestsAt + index * kDigestSize) &&
                    QCryptographicHash::hash(
                        QByteArray::fromRawData(now.data(), static_cast<int>(newEnd - block)),
                        QCryptographicHash::Sha256) == QByteArray::fromRawData(digest, kDigestSize);
            for (long long offset = newEnd; isNew && offset < end; ++offset) {
                isNew = offset >= from && isOldAt(offset);
            }
        } else if (block >= parsed.newLength) {
            isNew = isOld;
        }
        kinds.push_back({isOld, isNew});
        if (!isOld && !isNew) {
            if (torn >= 0) {
                return false;
            }
            torn = index;
            // Where the old bytes start again: the writer stopped before that.
            long long suffix = end;
            while (suffix > oldFrom && isOldAt(suffix - 1)) {
                --suffix;
            }
            // Where they end: a rollback stopped there.
            long long prefix = oldFrom;
            while (prefix < end && isOldAt(prefix)) {
                ++prefix;
            }
            writerStop = suffix < newEnd;
            rollbackStop = prefix > oldFrom && block < parsed.newLength;
            if (!writerStop && !rollbackStop) {
                return false;
            }
            tornSuffix = suffix;
        }
    }
    if (holdsNew) {
        *holdsNew = fileSize == parsed.newLength &&
                    std::all_of(kinds.begin(), kinds.end(), [](const Kind &kind) { return kind.isNew; });
    }
    if (torn < 0) {
        return true;
    }
    // Stopped by a kill: new bytes before, old ones after.
    for (long long i = 0; i < static_cast<long long>(kinds.size()); ++i) {
        if ((i < torn && !kinds[i].isNew) || (i > torn && !kinds[i].isOld)) {
            return false;
        }
    }
    // The writer's stop: the file has its old length, the new one it was grown to first, or, grown
    // as it was written, ends where the write stopped. (No byte is moved before the file has its
    // whole new length.) A rollback gives the file its old length before it moves a byte.
    return (writerStop && (fileSize == parsed.oldLength || (grownFirst && fileSize == parsed.newLength) ||
                           (fileSize > parsed.oldLength && tornSuffix == fileSize))) ||
           (rollbackStop && fileSize == parsed.oldLength);
}

namespace {

// A rewrite's old bytes go back so that a rollback stopped anywhere, even inside a write, leaves
// what holdsOldOrNewBlocks takes: first the old length (past the old end nothing is left to put
// back; short of it, the old bytes follow the new end in order), then page by page from the end,
// only the pages that are not old yet. Each page is one write, which a kill does not split.
bool rollBackRewrite(int file, int journal, const Parsed &parsed)
{
    const Range &range = parsed.ranges.front();
    const long long from = range.offset;
    const long long oldEnd = from + range.length;
    const long long block = BlockDigests::kBlock;
    struct stat status;
    if (fstat(file, &status) != 0) {
        return false;
    }
    const long long size = status.st_size;
    if (size > parsed.oldLength && ftruncate(file, parsed.oldLength) != 0) {
        return false;
    }
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    std::vector<char> now(static_cast<size_t>(kChunk));
    for (long long at = std::max(size, from); at < oldEnd; at += kChunk) {
        const long long n = std::min(kChunk, oldEnd - at);
        if (!readAt(journal, chunk.data(), n, parsed.dataStart + at - from) ||
            !writeAt(file, chunk.data(), n, at)) {
            return false;
        }
    }
    // Chunks of whole pages, read back to front.
    for (long long chunkEnd = oldEnd; chunkEnd > from;) {
        const long long chunkStart = std::max(from, (chunkEnd - 1) / block * block - (kChunk - block));
        const long long n = chunkEnd - chunkStart;
        if (!readAt(journal, chunk.data(), n, parsed.dataStart + chunkStart - from) ||
            !readAt(file, now.data(), n, chunkStart)) {
            return false;
        }
        for (long long pageEnd = chunkEnd; pageEnd > chunkStart;) {
            const long long pageStart = std::max(chunkStart, (pageEnd - 1) / block * block);
            const long long offset = pageStart - chunkStart;
            const long long length = pageEnd - pageStart;
            if (std::memcmp(chunk.data() + offset, now.data() + offset, static_cast<size_t>(length)) != 0 &&
                !writeAt(file, chunk.data() + offset, length, pageStart)) {
                return false;
            }
            pageEnd = pageStart;
        }
        chunkEnd = chunkStart;
    }
    return fsync(file) == 0;
}

} // namespace

bool rollBack(int file, int journal, const Parsed &parsed)
{
    if (parsed.flags == kHasBlockDigests) {
        return rollBackRewrite(file, journal, parsed);
    }
    long long at = parsed.dataStart;
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    for (const Range &range : parsed.ranges) {
        // The holes of a sparse file are holes in its journal: put back as holes.
        if (!FileHoles::copyKeepingHoles(journal, at, file, range.offset, range.length, chunk.data(),
                                         kChunk)) {
            return false;
        }
        at += range.length;
    }
    struct stat status;
    if (fstat(file, &status) != 0) {
        return false;
    }
    if (status.st_size != parsed.oldLength && ftruncate(file, parsed.oldLength) != 0) {
        return false;
    }
    return fsync(file) == 0;
}

} // namespace WriteJournal
