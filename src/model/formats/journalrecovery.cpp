#include "model/formats/writejournal.h"

#include "model/formats/journalformat.h"
#include "model/formats/ownfile.h"
#include "model/formats/positionalio.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Recovery of interrupted writes: what is found on disk is outside input.

namespace WriteJournal {

namespace {

// Only we write what we act on: a file another user made, or one that all
// may read or change, is not ours whatever its name.
QString notOursBecause(OwnFile::Refusal refusal)
{
    switch (refusal) {
    case OwnFile::Refusal::None:
        return QString();
    case OwnFile::Refusal::Unreadable:
        return errorText(errno);
    case OwnFile::Refusal::NotPlain:
        return tr("it is not a plain file");
    case OwnFile::Refusal::OtherUser:
        return tr("it belongs to another user");
    case OwnFile::Refusal::OpenToOthers:
        return tr("others may read or change it");
    case OwnFile::Refusal::OtherNames:
        return tr("other names lead to it");
    }
    return QString();
}

// A journal as read back.
struct Parsed
{
    int version = 2;
    quint64 device = 0;
    quint64 inode = 0;
    long long oldLength = 0;
    long long newLength = 0;
    Times times;
    QByteArray name;
    quint32 flags = 0;
    std::vector<Range> ranges;
    long long dataStart = 0;
    long long total = 0;
};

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

// False for a journal that is damaged: cut short, changed, or no journal.
bool parse(int descriptor, Parsed *parsed)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    const long long size = status.st_size;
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
    const long long summed = size - static_cast<long long>(sizeof trailer);
    for (long long offset = 0; offset < summed; offset += kChunk) {
        const long long n = std::min(kChunk, summed - offset);
        if (!readAt(descriptor, chunk.data(), n, offset)) {
            return false;
        }
        sum.add(chunk.data(), static_cast<size_t>(n));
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
    if (std::memcmp(magic, kMagicV1, kMagicSize) == 0) {
        parsed->version = 1;
    } else if (std::memcmp(magic, kMagic, kMagicSize) != 0) {
        return false;
    }
    if (!reader.number(&parsed->device) || !reader.number(&parsed->inode) || !reader.number(&oldLength) ||
        !reader.number(&newLength)) {
        return false;
    }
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
    if (!reader.number32(&nameLength) || nameLength > 4096) {
        return false;
    }
    parsed->oldLength = static_cast<long long>(oldLength);
    parsed->newLength = static_cast<long long>(newLength);
    parsed->name.resize(static_cast<int>(nameLength));
    if (!reader.take(parsed->name.data(), nameLength) || !reader.number32(&parsed->flags) ||
        !reader.number32(&count) || parsed->oldLength < 0 || parsed->newLength < 0) {
        return false;
    }
    long long total = 0;
    for (quint32 i = 0; i < count; ++i) {
        quint64 offset = 0;
        quint64 length = 0;
        if (!reader.number(&offset) || !reader.number(&length) || length > static_cast<quint64>(summed) ||
            offset > static_cast<quint64>(std::max(parsed->oldLength, parsed->newLength))) {
            return false;
        }
        parsed->ranges.push_back({static_cast<long long>(offset), static_cast<long long>(length)});
        total += static_cast<long long>(length);
    }
    parsed->dataStart = reader.position();
    parsed->total = total;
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
    return expected == summed;
}

// Whether every byte of the ranges is the old byte or the new one: the file
// is somewhere between the two, not changed by someone else since.
bool holdsOldOrNew(int file, int journal, const Parsed &parsed)
{
    long long oldAt = parsed.dataStart;
    long long newAt = parsed.dataStart + parsed.total;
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
            }
        }
        oldAt += range.length;
        newAt += range.length;
    }
    return true;
}

// For a rewrite, journaled with digests of its new content: each page of the
// file holds wholly its old bytes or wholly its new ones (as after a power
// cut), or the file is the new content up to where a kill stopped the write
// and the old content after it, the page where it stopped unchecked before
// that point but not after. A page that holds both (silence, padding) fits
// either side. Past the old end the old content is the zeros the file was
// grown by before the rewrite began.
bool holdsOldOrNewBlocks(int file, long long fileSize, int journal, const Parsed &parsed)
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
            // Where the old bytes start again: the write stopped before that.
            long long suffix = end;
            while (suffix > oldFrom && isOldAt(suffix - 1)) {
                --suffix;
            }
            if (suffix >= newEnd) {
                return false;
            }
            tornSuffix = suffix;
        }
    }
    if (torn < 0) {
        return true;
    }
    // Stopped by a kill: new bytes before, old ones after, and the file has its old length, the new
    // one it was grown to first, or, grown as it was written, ends where the write stopped.
    for (long long i = 0; i < static_cast<long long>(kinds.size()); ++i) {
        if ((i < torn && !kinds[i].isNew) || (i > torn && !kinds[i].isOld)) {
            return false;
        }
    }
    // (No byte is moved before the file has its whole new length.)
    return fileSize == parsed.oldLength || (grownFirst && fileSize == parsed.newLength) ||
           (fileSize > parsed.oldLength && tornSuffix == fileSize);
}

bool rollBack(int file, int journal, const Parsed &parsed)
{
    long long at = parsed.dataStart;
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    for (const Range &range : parsed.ranges) {
        for (long long done = 0; done < range.length; done += kChunk) {
            const long long n = std::min(kChunk, range.length - done);
            if (!readAt(journal, chunk.data(), n, at + done) ||
                !writeAt(file, chunk.data(), n, range.offset + done)) {
                return false;
            }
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

struct Found
{
    Outcome outcome;
    QString message;
    // For a journal in the way of a new write: why, and what the user can do.
    QString reason;
};

// A journal that no write goes past until the user has seen to the file.
QString removeWhenChecked(const QString &journalPath)
{
    return tr("check the file, then remove %1").arg(journalPath);
}

// The journal at name in folder is open as journal, locked by us, and proved
// ours by its name, owner and mode; knownName, when given, is the name of the
// file it must be the journal of.
Found recoverOpen(int folder, const QString &journalPath, int journal, const QByteArray &knownName)
{
    Parsed parsed;
    if (!parse(journal, &parsed)) {
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: it is damaged, and the file it was made for may "
                   "need its old content back. Check the file, then remove %1.")
                    .arg(journalPath),
                tr("the journal %1 of a write cut short is damaged, and the file may need its old "
                   "content back: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const QString journalName = QFileInfo(journalPath).fileName();
    if (!isPlainName(parsed.name) || journalNameOf(parsed.name) != journalName ||
        (!knownName.isEmpty() && parsed.name != knownName)) {
        return {Outcome::LeftAlone,
                tr("Left %1 alone: it is no journal of ours (it names another file). Check the file, "
                   "then remove %1.")
                    .arg(journalPath),
                tr("%1 lies where its journal goes, and it is no journal of ours (it names another "
                   "file): %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const QString target =
        QFileInfo(journalPath).absolutePath() + QLatin1Char('/') + QFile::decodeName(parsed.name);
    if (parsed.flags == 0) {
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: an earlier version wrote it, and it cannot show that "
                   "%2 is still the file it was made for. Check the file, then remove %1.")
                    .arg(journalPath, target),
                tr("the journal %1 of a write cut short, made by an earlier version, cannot show "
                   "that it fits the file: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const int file = openat(folder, parsed.name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0) {
        const int failure = errno;
        if (failure == ENOENT) {
            return {Outcome::LeftAlone,
                    tr("Left the journal %1 alone: its file %2 is gone. Check whether it was renamed or "
                       "moved, then remove %1.")
                        .arg(journalPath, target),
                    tr("the journal %1 of a write cut short names no file there: %2")
                        .arg(journalPath, removeWhenChecked(journalPath))};
        }
        // Not reachable now (permissions, a medium away): kept for later.
        return {Outcome::Failed,
                tr("Cannot roll back the interrupted write of %1: %2").arg(target, errorText(failure)),
                tr("the write cut short that %1 journals cannot be rolled back (%2)")
                    .arg(journalPath, errorText(failure))};
    }
    struct stat status;
    Times times;
    bool same = fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<quint64>(status.st_dev) == parsed.device &&
                static_cast<quint64>(status.st_ino) == parsed.inode &&
                status.st_size >= std::min(parsed.oldLength, parsed.newLength) &&
                status.st_size <= std::max(parsed.oldLength, parsed.newLength);
    if (same && parsed.version >= 2 && timesOf(file, &times)) {
        // Another file in the freed inode was born later; a change time never goes back.
        same = (!parsed.times.hasBirth || !times.hasBirth ||
                (times.bornSeconds == parsed.times.bornSeconds &&
                 times.bornNanoseconds == parsed.times.bornNanoseconds)) &&
               (times.changedSeconds > parsed.times.changedSeconds ||
                (times.changedSeconds == parsed.times.changedSeconds &&
                 times.changedNanoseconds >= parsed.times.changedNanoseconds));
    }
    if (same) {
        same = parsed.flags == kHasNewBytes ? holdsOldOrNew(file, journal, parsed)
                                            : holdsOldOrNewBlocks(file, status.st_size, journal, parsed);
    }
    if (!same) {
        close(file);
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: %2 is no longer the file it was made for, or was "
                   "changed since. Check the file, then remove %1.")
                    .arg(journalPath, target),
                tr("the journal %1 of a write cut short no longer fits the file, which was changed "
                   "since: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const bool rolledBack = rollBack(file, journal, parsed);
    const int failure = errno;
    close(file);
    if (!rolledBack) {
        return {Outcome::Failed,
                tr("Cannot roll back the interrupted write of %1: %2").arg(target, errorText(failure)),
                tr("the write cut short that %1 journals cannot be rolled back (%2)")
                    .arg(journalPath, errorText(failure))};
    }
    if (unlinkat(folder, journalName.toLatin1().constData(), 0) != 0) {
        const int failure = errno;
        // The file is whole again; the journal would only roll it back once more.
        return {Outcome::RolledBackJournalStays,
                tr("Rolled back the interrupted write of %1, but cannot remove its journal %2: %3")
                    .arg(target, journalPath, errorText(failure)),
                tr("its write cut short was rolled back, but its journal %1 cannot be removed (%2): "
                   "remove %1, then write the file again")
                    .arg(journalPath, errorText(failure))};
    }
    fsync(folder);
    return {Outcome::RolledBack, tr("Rolled back the interrupted write of %1").arg(target), QString()};
}

enum class Kind
{
    Journal,
    UnfinishedJournal,
    Copy,
};

// Opens a leftover of ours by name in its folder, checks that it is ours and
// takes its lock; -1 (and found set) when it is not to be touched.
int openOwn(int folder, const QString &path, Kind kind, Found *found)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const int descriptor = OwnFile::openToCheck(folder, name.constData());
    if (descriptor < 0) {
        const int failure = errno;
        *found = failure == ENOENT
                     ? Found{Outcome::NoJournal, QString(), QString()}
                     : Found{Outcome::LeftAlone, tr("Left %1 alone: %2").arg(path, errorText(failure)),
                             tr("its journal %1 cannot be looked into (%2)").arg(path, errorText(failure))};
        return -1;
    }
    struct stat status;
    OwnFile::Demands demands;
    demands.privateMode = kind != Kind::Copy;
    QString reason = notOursBecause(OwnFile::check(descriptor, demands, &status));
    if (!reason.isEmpty()) {
        close(descriptor);
        if (kind == Kind::Journal) {
            *found = {Outcome::LeftAlone,
                      tr("Left %1 alone: it is no journal of ours (%2). Check the file, then remove %1.")
                          .arg(path, reason),
                      tr("%1 lies where its journal goes, and it is no journal of ours (%2): %3")
                          .arg(path, reason, removeWhenChecked(path))};
        } else if (kind == Kind::Copy) {
            *found = {
                Outcome::LeftAlone,
                tr("Left %1 alone: nothing shows it is an unfinished copy of ours (%2)").arg(path, reason),
                QString()};
        } else {
            // A journal still being written never blocks a write: another's under such a name is harmless.
            *found = {Outcome::NoJournal, QString(), QString()};
        }
        return -1;
    }
    // Held by a write of ours from the journal's start to its end, and by a recovery while it works.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        *found = {Outcome::InUse,
                  tr("Left %1 alone: another write or recovery of ours is using it").arg(path),
                  tr("another write or recovery of ours is using its journal %1: write the file again "
                     "once that is done")
                      .arg(path)};
        return -1;
    }
    // Locked once its writer was done with it: the name may be gone or another file's now.
    struct stat named;
    if (status.st_nlink == 0 || fstat(descriptor, &status) != 0 || status.st_nlink == 0 ||
        fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != status.st_ino || named.st_dev != status.st_dev) {
        close(descriptor);
        *found = {Outcome::NoJournal, QString(), QString()};
        return -1;
    }
    return descriptor;
}

Found recoverJournal(const QString &journalPath, const QByteArray &knownName)
{
    const int folder = openFolder(QFileInfo(journalPath).absolutePath());
    if (folder < 0) {
        const int failure = errno;
        return {failure == ENOENT ? Outcome::NoJournal : Outcome::Failed,
                tr("Cannot look for the journal %1: %2").arg(journalPath, errorText(failure)),
                tr("its journal %1 cannot be looked for (%2)").arg(journalPath, errorText(failure))};
    }
    Found found{Outcome::NoJournal, QString(), QString()};
    const int journal = openOwn(folder, journalPath, Kind::Journal, &found);
    if (journal >= 0) {
        found = recoverOpen(folder, journalPath, journal, knownName);
        close(journal);
    }
    close(folder);
    return found;
}

// What a journal being written starts with, as far as it got.
bool startsAsJournal(int descriptor)
{
    char head[kMagicSize];
    const ssize_t n = pread(descriptor, head, kMagicSize, 0);
    return n >= 0 && std::memcmp(head, kMagic, static_cast<size_t>(n)) == 0;
}

// Whether the copy's name carries the seal of a file beside it as that file is now, or, once the
// copy was exchanged with that file, the seal of the old file it now is, unchanged since.
bool sealedByItsFile(int folder, const QString &copyName, const struct stat &copyStatus)
{
    const QByteArray seal = copyName.mid(int(sizeof kCopyPrefix) - 1, 2 * kSealHalfLength).toLatin1();
    const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) {
            close(listed);
        }
        return false;
    }
    bool sealed = false;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isOwnName(entry->d_name) ||
            QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(kSealHalfLength) !=
                seal.left(kSealHalfLength)) {
            continue;
        }
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            (copySeal(name, status) == seal || copySeal(name, copyStatus) == seal)) {
            sealed = true;
            break;
        }
    }
    closedir(dir);
    return sealed;
}

Found removeUnfinished(const QString &path, Kind kind)
{
    const int folder = openFolder(QFileInfo(path).absolutePath());
    if (folder < 0) {
        return {Outcome::NoJournal, QString(), QString()};
    }
    Found found{Outcome::NoJournal, QString(), QString()};
    const int descriptor = openOwn(folder, path, kind, &found);
    if (descriptor >= 0) {
        if (kind == Kind::UnfinishedJournal && !startsAsJournal(descriptor)) {
            found = {Outcome::LeftAlone, tr("Left %1 alone: it is no journal of ours").arg(path), QString()};
        } else if (struct stat copyStatus;
                   kind == Kind::Copy && (fstat(descriptor, &copyStatus) != 0 ||
                                          !sealedByItsFile(folder, QFileInfo(path).fileName(), copyStatus))) {
            // Made from a file that is gone or changed since, or none of ours: the name alone proves nothing.
            found = {Outcome::LeftAlone,
                     tr("Left %1 alone: nothing shows it is an unfinished copy of ours (no file beside it "
                        "is the one it would have been made from, as it was then). Unless it is a file "
                        "of yours, it can be removed.")
                         .arg(path),
                     QString()};
        } else if (unlinkat(folder, QFile::encodeName(QFileInfo(path).fileName()).constData(), 0) != 0) {
            found = {Outcome::LeftAlone, tr("Cannot remove %1: %2").arg(path, errorText(errno)), QString()};
        } else {
            // Never renamed over its file, nor made the journal of one: the file is whole without it.
            found = {Outcome::Discarded,
                     (kind == Kind::Copy ? tr("Removed the unfinished copy %1")
                                         : tr("Removed the unfinished journal %1"))
                         .arg(path),
                     QString()};
        }
        close(descriptor);
    }
    close(folder);
    return found;
}

// A journal under a name we never give is named in a warning; other files
// of the user's that start like ours are none of our business.
bool holdsJournalHeader(const QString &path)
{
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
    char head[kMagicSize];
    struct stat status;
    const bool journal =
        fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        pread(descriptor, head, kMagicSize, 0) == static_cast<ssize_t>(kMagicSize) &&
        (std::memcmp(head, kMagic, kMagicSize) == 0 || std::memcmp(head, kMagicV1, kMagicSize) == 0);
    close(descriptor);
    return journal;
}

} // namespace

Outcome recover(const QString &path, QString *message, QString *reason)
{
    const Found found = recoverJournal(journalPath(path), QFile::encodeName(QFileInfo(path).fileName()));
    if (message) {
        *message = found.message;
    }
    if (reason) {
        *reason = found.reason;
    }
    return found.outcome;
}

Outcome recover(Handle &journal, const QString &path, QString *message)
{
    const Found found = journal ? recoverOpen(journal.folder(), journal.path(), journal.descriptor(),
                                              QFile::encodeName(QFileInfo(path).fileName()))
                                : Found{Outcome::NoJournal, QString(), QString()};
    journal.release();
    if (message) {
        *message = found.message;
    }
    return found.outcome;
}

std::vector<Recovery> recoverLeftovers(const QStringList &paths)
{
    std::vector<Recovery> done;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        Found found{Outcome::NoJournal, QString(), QString()};
        if (isJournalName(name)) {
            found = recoverJournal(path, QByteArray());
        } else if (isUnfinishedJournalName(name)) {
            found = removeUnfinished(path, Kind::UnfinishedJournal);
        } else if (isCopyName(name)) {
            found = removeUnfinished(path, Kind::Copy);
        } else if (isUnsealedCopyName(name)) {
            // The form copies had before they were sealed, and any file of the user's that happens to match
            // it.
            found = {Outcome::LeftAlone,
                     tr("Left %1 alone: nothing shows it is an unfinished copy of ours. Unless it is a file "
                        "of yours, it can be removed.")
                         .arg(path),
                     QString()};
        } else if (name.startsWith(QLatin1String(kJournalPrefix)) && holdsJournalHeader(path)) {
            found = {Outcome::LeftAlone,
                     tr("Left %1 alone: it is no journal of ours (we never give that name)").arg(path),
                     QString()};
        }
        // Anything else with our prefix is the user's, and no concern of ours.
        if (found.outcome != Outcome::NoJournal) {
            done.push_back({found.outcome, found.message});
        }
    }
    return done;
}

} // namespace WriteJournal
