/*
 * Keeps a rollback journal beside a file that is rewritten in place. begin copies the old bytes of
 * every range through Writer into a new journal and syncs it before the caller touches the file,
 * and finish deletes it once the new bytes are on disk; recover and recoverLeftovers handle any
 * journal left behind. A journal holds a header (device, inode, old and new length, file name,
 * flags, range table), the old bytes end to end, optionally the new bytes in the same order, then
 * a checksum of all that and an end marker. parse accepts only a journal whose trailer and lengths
 * agree; the identity, size and byte checks decide whether it still applies before rollBack
 * restores the old bytes and length.
 */
#include "model/formats/writejournal.h"

#include "model/formats/positionalio.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriteJournal {

namespace {

const char kOwnPrefix[] = ".corvalen-";
const char kJournalPrefix[] = ".corvalen-journal-";
const char kCopyPrefix[] = ".corvalen-write-";
const char kMagic[] = "CRVJRNL1";
const char kEndMagic[] = "CRVJEND1";
constexpr size_t kMagicSize = 8;
constexpr long long kChunk = 1024 * 1024;
// Set when begin was given newBytes: the journal then carries the new bytes after the old ones,
// and its data section is twice the range total.
constexpr quint32 kHasNewBytes = 1;

// FNV-1a: a journal cut short or never completed must not pass for one.
class Checksum
{
public:
    // Folds each byte into the running value; parse recomputes this over everything before the
    // trailer and compares the result with the stored value.
    void add(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            m_value ^= static_cast<unsigned char>(data[i]);
            m_value *= 0x100000001b3ULL;
        }
    }
    quint64 value() const { return m_value; }

private:
    // Starting value; an empty input yields exactly this.
    quint64 m_value = 0xcbf29ce484222325ULL;
};

// Appends to a new journal through a buffer, summing what it writes.
class Writer
{
public:
    explicit Writer(int descriptor) : m_descriptor(descriptor) {}

    // The sum covers every byte added, in order, header fields included. Bytes reach the
    // descriptor only once the buffer reaches kChunk or on flush, so a false return comes from the
    // write in flush.
    bool add(const char *data, size_t size)
    {
        m_sum.add(data, size);
        m_buffer.append(data, static_cast<int>(size));
        return m_buffer.size() < kChunk || flush();
    }
    // Stored little-endian whatever the host order, matching Reader::number.
    bool addNumber(quint64 value)
    {
        const quint64 little = qToLittleEndian(value);
        return add(reinterpret_cast<const char *>(&little), sizeof little);
    }
    bool addNumber32(quint32 value)
    {
        const quint32 little = qToLittleEndian(value);
        return add(reinterpret_cast<const char *>(&little), sizeof little);
    }
    // Old bytes of the file, read in chunks.
    bool addFrom(int file, long long offset, long long length)
    {
        // Sized to the first piece; later pieces are never larger, since each is min(length,
        // kChunk).
        std::vector<char> chunk(static_cast<size_t>(std::min(length, kChunk)));
        while (length > 0) {
            const long long n = std::min(length, kChunk);
            if (!readAt(file, chunk.data(), n, offset) || !add(chunk.data(), static_cast<size_t>(n))) {
                return false;
            }
            offset += n;
            length -= n;
        }
        return true;
    }
    bool flush()
    {
        // Written at the explicit offset m_written, so the journal fills front to back without
        // relying on the descriptor's file position.
        if (!writeAt(m_descriptor, m_buffer.constData(), m_buffer.size(), m_written)) {
            return false;
        }
        m_written += m_buffer.size();
        m_buffer.clear();
        return true;
    }
    // Journal offset that the next added byte will have, counting bytes still in the buffer.
    long long position() const { return m_written + m_buffer.size(); }
    quint64 sum() const { return m_sum.value(); }

private:
    const int m_descriptor;
    QByteArray m_buffer;
    long long m_written = 0;
    Checksum m_sum;
};

// Syncs the folder that holds path, so a name created or removed in it is on disk too; false when
// the folder cannot be opened or synced.
bool syncFolderOf(const QString &path)
{
    const int folder = open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    const bool synced = fsync(folder) == 0;
    close(folder);
    return synced;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("WriteJournal", text);
}

// A journal as read back.
struct Parsed
{
    quint64 device = 0;
    quint64 inode = 0;
    long long oldLength = 0;
    long long newLength = 0;
    QByteArray name;
    quint32 flags = 0;
    std::vector<Range> ranges;
    // Journal offset where the old bytes start, right after the range table.
    long long dataStart = 0;
};

class Reader
{
public:
    Reader(int descriptor, long long size) : m_descriptor(descriptor), m_size(size) {}
    bool take(char *data, long long size)
    {
        // m_size is the journal size less the trailer, so header and range table reads can never
        // reach into the checksum or end marker.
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

// False for a journal that is incomplete or not one of ours.
bool parse(int descriptor, Parsed *parsed)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    const long long size = status.st_size;
    // Smallest possible journal: the start marker plus the trailer of checksum and end marker, 8 +
    // 8 + 8 = 24 bytes.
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
    // Everything before the trailer; begin took its sum over exactly these bytes.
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
    // The header in the order begin wrote it: marker, device, inode, old length, new length, name
    // length. A name over 4096 bytes is refused before the buffer is resized.
    if (!reader.take(magic, kMagicSize) || std::memcmp(magic, kMagic, kMagicSize) != 0 ||
        !reader.number(&parsed->device) || !reader.number(&parsed->inode) || !reader.number(&oldLength) ||
        !reader.number(&newLength) || !reader.number32(&nameLength) || nameLength > 4096) {
        return false;
    }
    parsed->oldLength = static_cast<long long>(oldLength);
    parsed->newLength = static_cast<long long>(newLength);
    parsed->name.resize(static_cast<int>(nameLength));
    if (!reader.take(parsed->name.data(), nameLength) || !reader.number32(&parsed->flags) ||
        !reader.number32(&count)) {
        return false;
    }
    long long total = 0;
    for (quint32 i = 0; i < count; ++i) {
        quint64 offset = 0;
        quint64 length = 0;
        // Each length is capped by the journal size, so a bad range table is rejected here or by
        // the final length check.
        if (!reader.number(&offset) || !reader.number(&length) || length > static_cast<quint64>(summed)) {
            return false;
        }
        parsed->ranges.push_back({static_cast<long long>(offset), static_cast<long long>(length)});
        total += static_cast<long long>(length);
    }
    parsed->dataStart = reader.position();
    // Example: a 6-byte name and one 100-byte range with new bytes give a header of 8 + 8·4 + 4 +
    // 6 + 4 + 4 = 58, a range table of 16, dataStart 74, expected 74 + 100·2 = 274, and a whole
    // journal of 274 + 16 = 290 bytes. Any other size means a cut-short or foreign journal.
    const long long expected = parsed->dataStart + total * ((parsed->flags & kHasNewBytes) ? 2 : 1);
    return expected == summed;
}

// Whether every byte of the ranges is the old byte or the new one: the file
// is somewhere between the two, not changed by someone else since.
bool holdsOldOrNew(int file, int journal, const Parsed &parsed)
{
    long long total = 0;
    for (const Range &range : parsed.ranges) {
        total += range.length;
    }
    // Old bytes start at dataStart and new bytes right after all the old ones; both cursors
    // advance by each range's length, so they stay on the same range.
    long long oldAt = parsed.dataStart;
    long long newAt = parsed.dataStart + total;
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
                // A mix of old and new bytes is expected, since the write may have stopped midway;
                // a byte matching neither means the file was written by someone else.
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

bool rollBack(int file, int journal, const Parsed &parsed)
{
    // Old bytes are read from dataStart on, in range order, as begin laid them out; any new bytes
    // after them are not used here.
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
    // Also undoes any growing or shrinking of the file; truncation happens only when the size
    // differs.
    if (status.st_size != parsed.oldLength && ftruncate(file, parsed.oldLength) != 0) {
        return false;
    }
    // Synced before the caller removes the journal, so a crash at this point still finds the
    // journal and repeats the rollback.
    return fsync(file) == 0;
}

Outcome recoverJournal(const QString &journalPath, const QString &knownTarget, QString *message)
{
    const QByteArray encoded = QFile::encodeName(journalPath);
    // O_NOFOLLOW: a symbolic link at the journal's name fails to open instead of being followed.
    const int journal = open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (journal < 0) {
        return errno == ENOENT ? Outcome::NoJournal : Outcome::Failed;
    }
    struct stat journalStatus;
    // Anything that is not a regular file is reported as no journal and left in place.
    if (fstat(journal, &journalStatus) != 0 || !S_ISREG(journalStatus.st_mode)) {
        close(journal);
        return Outcome::NoJournal;
    }
    const auto say = [message](const QString &text) {
        if (message) {
            *message = text;
        }
    };
    Parsed parsed;
    if (!parse(journal, &parsed)) {
        close(journal);
        // Cut short: it was being written, and the file is only touched once it is whole.
        unlink(encoded.constData());
        say(tr("Removed the unfinished journal %1").arg(journalPath));
        return Outcome::Discarded;
    }
    // recover passes a known target; recoverLeftovers passes none, so the name stored in the
    // journal is joined to the journal's own folder.
    const QString target = knownTarget.isEmpty() ? QFileInfo(journalPath).absolutePath() + QLatin1Char('/') +
                                                       QFile::decodeName(parsed.name)
                                                 : knownTarget;
    const int file = open(QFile::encodeName(target).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat status;
    // The journal applies only to the same file (device and inode, not just the name) with a size
    // between the old and new lengths. Example: old 1000, new 1200: a size of 1100 passes, while
    // 900 or 1300 does not.
    const bool same = file >= 0 && fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                      static_cast<quint64>(status.st_dev) == parsed.device &&
                      static_cast<quint64>(status.st_ino) == parsed.inode &&
                      status.st_size >= std::min(parsed.oldLength, parsed.newLength) &&
                      status.st_size <= std::max(parsed.oldLength, parsed.newLength);
    // The byte check runs only when new bytes were journaled; otherwise identity and size are all
    // that is checked.
    if (!same || ((parsed.flags & kHasNewBytes) && !holdsOldOrNew(file, journal, parsed))) {
        // errno is still the one from the failed open here, since fstat is not reached when file
        // is negative.
        if (file < 0 && errno != ENOENT) {
            // Not reachable now (permissions, a medium away): kept for later.
            close(journal);
            say(tr("Cannot roll back the interrupted write of %1").arg(target));
            return Outcome::Failed;
        }
        if (file >= 0) {
            close(file);
        }
        close(journal);
        // Replaced or changed by someone else since: the journal no longer applies.
        unlink(encoded.constData());
        say(tr("Removed the journal of %1, which was changed since").arg(target));
        return Outcome::Discarded;
    }
    const bool rolledBack = rollBack(file, journal, parsed);
    close(file);
    close(journal);
    if (!rolledBack) {
        say(tr("Cannot roll back the interrupted write of %1").arg(target));
        return Outcome::Failed;
    }
    // Removed only after rollBack has synced the file; the folder is then synced so the removal
    // persists, and its result does not change the outcome.
    unlink(encoded.constData());
    syncFolderOf(journalPath);
    say(tr("Rolled back the interrupted write of %1").arg(target));
    return Outcome::RolledBack;
}

} // namespace

// kOwnPrefix begins both the journal and copy prefixes, so either kind of leftover matches.
bool isOwnName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(kOwnPrefix));
}

QString journalPath(const QString &path)
{
    const QFileInfo info(path);
    // Hashed: a long name plus the prefix could pass the longest name allowed.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(info.fileName()), QCryptographicHash::Sha1).toHex();
    // Example: for /music/a.flac the journal is in /music, named by the journal prefix plus 40 hex
    // digits, whatever the length of the original name.
    return info.absolutePath() + QLatin1Char('/') + QLatin1String(kJournalPrefix) + QString::fromLatin1(hash);
}

QByteArray copyTemplate(const QString &folder)
{
    // Six trailing X characters, the form that mkstemp and mkostemp replace with a unique suffix.
    return QFile::encodeName(folder) + '/' + kCopyPrefix + "XXXXXX";
}

bool begin(const QString &path, int descriptor, long long newLength, const std::vector<Range> &ranges,
           const std::vector<QByteArray> *newBytes, long long *dataStart)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    const QString journal = journalPath(path);
    const QByteArray encoded = QFile::encodeName(journal);
    // O_EXCL: when a journal already exists for this file, open fails and begin returns false,
    // leaving that journal untouched; mode 0600 lets only the owner read it.
    const int out = open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        return false;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    Writer writer(out);
    // The header comes from fstat of the open descriptor, so device, inode and old length describe
    // the file actually being written, not whatever the path names later.
    bool written = writer.add(kMagic, kMagicSize) && writer.addNumber(static_cast<quint64>(status.st_dev)) &&
                   writer.addNumber(static_cast<quint64>(status.st_ino)) &&
                   writer.addNumber(static_cast<quint64>(status.st_size)) &&
                   writer.addNumber(static_cast<quint64>(newLength)) &&
                   writer.addNumber32(static_cast<quint32>(name.size())) &&
                   writer.add(name.constData(), static_cast<size_t>(name.size())) &&
                   writer.addNumber32(newBytes ? kHasNewBytes : 0) &&
                   writer.addNumber32(static_cast<quint32>(ranges.size()));
    for (const Range &range : ranges) {
        written = written && writer.addNumber(static_cast<quint64>(range.offset)) &&
                  writer.addNumber(static_cast<quint64>(range.length));
    }
    // The position after the range table, before any old byte is added.
    if (dataStart) {
        *dataStart = writer.position();
    }
    for (const Range &range : ranges) {
        // Each && short-circuits, so after a failure no further reads or writes happen.
        written = written && writer.addFrom(descriptor, range.offset, range.length);
    }
    if (newBytes) {
        for (const QByteArray &bytes : *newBytes) {
            written = written && writer.add(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }
    // Taken before the checksum itself is added, so it covers exactly the bytes parse sums.
    const quint64 sum = writer.sum();
    // On disk before the file is touched, so that a crash finds it.
    written = written && writer.addNumber(sum) && writer.add(kEndMagic, kMagicSize) && writer.flush() &&
              fdatasync(out) == 0;
    // Saved before close and unlink, which may change errno, and restored afterwards so the caller
    // sees the error of the failing step.
    const int failure = errno;
    close(out);
    if (!written) {
        unlink(encoded.constData());
        errno = failure;
        return false;
    }
    return true;
}

void finish(const QString &path)
{
    // A missing journal is not an error; the result of unlink is ignored.
    unlink(QFile::encodeName(journalPath(path)).constData());
}

Outcome recover(const QString &path, QString *message)
{
    // Passing path as the known target means the name stored in the journal is not used.
    return recoverJournal(journalPath(path), path, message);
}

std::vector<Recovery> recoverLeftovers(const QStringList &paths)
{
    std::vector<Recovery> done;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String(kJournalPrefix))) {
            Recovery recovery;
            recovery.outcome = recoverJournal(path, QString(), &recovery.message);
            // NoJournal results, such as a name that vanished or is not a regular file, are left
            // out, so the list holds only leftovers acted on.
            if (recovery.outcome != Outcome::NoJournal) {
                done.push_back(recovery);
            }
        } else if (name.startsWith(QLatin1String(kCopyPrefix))) {
            // Never renamed over its file, so the file is whole without it.
            struct stat status;
            const QByteArray encoded = QFile::encodeName(path);
            // lstat does not follow links, so a symbolic link with the copy prefix is not a
            // regular file and is left alone; a failed unlink adds no entry.
            if (lstat(encoded.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
                unlink(encoded.constData()) == 0) {
                done.push_back({Outcome::Discarded, tr("Removed the unfinished copy %1").arg(path)});
            }
        }
    }
    return done;
}

} // namespace WriteJournal
