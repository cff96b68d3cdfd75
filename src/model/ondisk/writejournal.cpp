/*
 * Builds the journal of a write in place: a header with the file's device, inode, size, new
 * length, times and name, then the range table and the old bytes of each range. After those come
 * either the new bytes or block digests, then a checksum and an end marker. Writer buffers and
 * sums all of it into a file with no name yet, and placeJournal names the file only once it is
 * whole and synced. begin syncs the folder before returning a Handle, which keeps the journal and
 * its folder open and locked until finish removes the name. BlockDigests hashes data in blocks of
 * kBlock bytes and stands holes in as zeros.
 */
#include "model/ondisk/writejournal.h"

#include "model/ondisk/fileholes.h"
#include "model/ondisk/foldersync.h"
#include "model/ondisk/journalformat.h"
#include "model/ondisk/positionalio.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Writing the journal of a write in place, and letting it go once the write is on disk.

namespace WriteJournal {

namespace {

// Appends to a new journal through a buffer, summing what it writes.
class Writer
{
public:
    explicit Writer(int descriptor) : m_descriptor(descriptor) {}

    bool add(const char *data, size_t size)
    {
        // Every byte is summed as soon as it is buffered; the buffer goes to the file once it
        // holds kChunk bytes or more.
        m_sum.add(data, size);
        m_buffer.append(data, static_cast<int>(size));
        return m_buffer.size() < kChunk || flush();
    }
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
    // Old bytes of the file, read in chunks. Its holes stay holes here: the
    // journal is a new file, whose bytes read as zeros until written.
    bool addFrom(int file, long long offset, long long length)
    {
        // One buffer serves every chunk; a zero length leaves it empty and the loop never runs.
        std::vector<char> chunk(static_cast<size_t>(std::min(length, kChunk)));
        const long long end = offset + length;
        while (offset < end) {
            long long holeStart = end;
            long long holeEnd = end;
            // When no hole can be found, the rest of the range is read as data.
            if (!FileHoles::nextHole(file, offset, end, &holeStart, &holeEnd)) {
                holeStart = holeEnd = end;
            }
            while (offset < holeStart) {
                const long long n = std::min(holeStart - offset, kChunk);
                if (!readAt(file, chunk.data(), n, offset) || !add(chunk.data(), static_cast<size_t>(n))) {
                    return false;
                }
                offset += n;
            }
            // The buffer goes out first because m_written then jumps past the hole, leaving a gap
            // the checksum counts as zeros. In begin the checksum and end marker always follow, so
            // the file's length covers the gap.
            if (holeEnd > holeStart) {
                if (!flush()) {
                    return false;
                }
                m_sum.addZeros(holeEnd - holeStart);
                m_written += holeEnd - holeStart;
            }
            offset = holeEnd;
        }
        return true;
    }
    bool flush()
    {
        // Writing at m_written, not at the descriptor's offset, is what lets addFrom leave gaps.
        if (!writeAt(m_descriptor, m_buffer.constData(), m_buffer.size(), m_written)) {
            return false;
        }
        m_written += m_buffer.size();
        m_buffer.clear();
        return true;
    }
    long long position() const { return m_written + m_buffer.size(); }
    quint64 sum() const { return m_sum.value(); }

private:
    const int m_descriptor;
    QByteArray m_buffer;
    long long m_written = 0;
    Checksum m_sum;
};

// Names the journal, once whole, in the folder: never over another one.
bool placeJournal(int folder, int descriptor, const QByteArray &unnamed, const QByteArray &name)
{
    // An O_TMPFILE journal has no name; linking its /proc/self/fd entry gives it one, and the link
    // fails if the name exists.
    if (unnamed.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
        return linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    }
    const QByteArray base = unnamed.mid(unnamed.lastIndexOf('/') + 1);
    // linkat fails with EEXIST rather than replace a journal; once it succeeds, the temporary name
    // is a second name to drop.
    bool placed = linkat(folder, base.constData(), folder, name.constData(), 0) == 0;
    if (!placed && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        // No hard links here (FAT): a rename that will not replace.
        placed = renameat2(folder, base.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0;
        // The rename has already taken the temporary name away, so nothing is left to unlink.
        if (placed) {
            return true;
        }
    }
    // After a link or any failure the temporary name goes, and errno is kept so the caller sees
    // why placing failed.
    const int failure = errno;
    unlinkat(folder, base.constData(), 0);
    errno = failure;
    return placed;
}

} // namespace

void BlockDigests::add(const char *data, long long size)
{
    // Splits data at block edges: with kBlock − 10 bytes in the block and size 25, 10 bytes finish
    // it and append its digest, and 15 begin the next block.
    while (size > 0) {
        const long long n = std::min(size, kBlock - m_inBlock);
        m_hash.addData(data, static_cast<int>(n));
        m_inBlock += n;
        data += n;
        size -= n;
        if (m_inBlock == kBlock) {
            m_digests += m_hash.result();
            m_hash.reset();
            m_inBlock = 0;
        }
    }
}

// bufferSize must be above zero; holes found by FileHoles are not read but counted through
// addZeros.
bool BlockDigests::addFrom(int descriptor, long long offset, long long length, char *buffer,
                           long long bufferSize)
{
    const long long end = offset + length;
    while (offset < end) {
        long long holeStart = end;
        long long holeEnd = end;
        if (!FileHoles::nextHole(descriptor, offset, end, &holeStart, &holeEnd)) {
            holeStart = holeEnd = end;
        }
        while (offset < holeStart) {
            const long long n = std::min(bufferSize, holeStart - offset);
            if (!readAt(descriptor, buffer, n, offset)) {
                return false;
            }
            add(buffer, n);
            offset += n;
        }
        addZeros(holeEnd - holeStart);
        offset = holeEnd;
    }
    return true;
}

void BlockDigests::addZeros(long long size)
{
    static const QByteArray zeros(static_cast<int>(kBlock), '\0');
    // A whole block of zeros has one digest: worked out once, not for every page of a hole.
    static const QByteArray zeroDigest = QCryptographicHash::hash(zeros, QCryptographicHash::Sha256);
    // head first fills a block already begun: with m_inBlock = 0 and size 2.5 × kBlock, head is 0,
    // two whole blocks take zeroDigest without hashing, and half a block is hashed.
    const long long head = m_inBlock == 0 ? 0 : std::min(size, kBlock - m_inBlock);
    add(zeros.constData(), head);
    size -= head;
    for (; size >= kBlock; size -= kBlock) {
        m_digests += zeroDigest;
    }
    add(zeros.constData(), size);
}

QByteArray BlockDigests::take()
{
    // A trailing partial block still gets a digest, so there is one digest per kBlock bytes,
    // rounded up.
    if (m_inBlock > 0) {
        m_digests += m_hash.result();
        m_hash.reset();
        m_inBlock = 0;
    }
    return std::move(m_digests);
}

Handle::Handle(int descriptor, int folder, const QString &path)
    : m_descriptor(descriptor), m_folder(folder), m_path(path)
{}

Handle::Handle(Handle &&other) noexcept
    : m_descriptor(other.m_descriptor), m_folder(other.m_folder), m_path(std::move(other.m_path))
{
    // The moved-from Handle keeps -1 descriptors, so its destructor closes nothing.
    other.m_descriptor = -1;
    other.m_folder = -1;
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        // This handle's descriptors are closed first, so the swap leaves -1 in other.
        release();
        std::swap(m_descriptor, other.m_descriptor);
        std::swap(m_folder, other.m_folder);
        std::swap(m_path, other.m_path);
    }
    return *this;
}

Handle::~Handle()
{
    release();
}

void Handle::release()
{
    // Closing the journal descriptor also drops the flock taken in begin; a second release does
    // nothing.
    if (m_descriptor >= 0) {
        close(m_descriptor);
    }
    if (m_folder >= 0) {
        close(m_folder);
    }
    m_descriptor = -1;
    m_folder = -1;
}

QString journalPath(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + journalNameOf(QFile::encodeName(info.fileName()));
}

QByteArray copyTemplate(const QString &path, const struct stat &status)
{
    const QFileInfo info(path);
    // The "-XXXXXX" end is the template form that mkstemp and its kin fill in.
    return QFile::encodeName(info.absolutePath()) + '/' + kCopyPrefix +
           copySeal(QFile::encodeName(info.fileName()), status) + "-XXXXXX";
}

Handle begin(const QString &path, int descriptor, long long newLength, const std::vector<Range> &ranges,
             const std::vector<QByteArray> *newBytes, long long *dataStart, const QByteArray *blockDigests)
{
    struct stat status;
    Times times;
    // Identity and times come from the open descriptor, so they describe the very file that is
    // about to be written.
    if (fstat(descriptor, &status) != 0 || !timesOf(descriptor, &times)) {
        return Handle();
    }
    // Exactly one of newBytes and blockDigests must be given; newBytes needs one entry per range,
    // and block digests allow only a single range.
    if ((newBytes != nullptr) == (blockDigests != nullptr) ||
        (newBytes && newBytes->size() != ranges.size()) || (blockDigests && ranges.size() != 1)) {
        errno = EINVAL;
        return Handle();
    }
    const QString journal = journalPath(path);
    const QByteArray name = QFile::encodeName(QFileInfo(journal).fileName());
    const int folder = openFolder(QFileInfo(journal).absolutePath());
    if (folder < 0) {
        return Handle();
    }
    // Unnamed until whole: a journal under its name is always complete, so a
    // damaged one is worth keeping, never a half-written one to throw away.
    QByteArray unnamed;
    int out = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Where O_TMPFILE is unsupported, a mkostemp file named after the journal plus ".XXXXXX" is
    // used instead, and it must be unlinked on failure.
    if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
        unnamed = QFile::encodeName(journal) + ".XXXXXX";
        out = mkostemp(unnamed.data(), O_CLOEXEC);
    }
    if (out < 0) {
        const int failure = errno;
        close(folder);
        errno = failure;
        return Handle();
    }
    Handle held(out, folder, journal);
    // Undoes begin with errno kept: any temporary name is unlinked, and both descriptors are
    // closed.
    const auto fail = [&] {
        const int failure = errno;
        if (!unnamed.isEmpty()) {
            unlink(unnamed.constData());
        }
        held.release();
        errno = failure;
        return Handle();
    };
    // Held for the whole write: another run leaves a locked journal alone.
    if (flock(out, LOCK_EX) != 0 || fchmod(out, 0600) != 0) {
        return fail();
    }
    const QByteArray fileName = QFile::encodeName(QFileInfo(path).fileName());
    Writer writer(out);
    // Header order: magic, device, inode, old size, new length, change time, birth time, birth
    // flag, name length and name, payload kind, range count. Each step runs only while every
    // earlier one succeeded.
    bool written = writer.add(kMagic, kMagicSize) && writer.addNumber(static_cast<quint64>(status.st_dev)) &&
                   writer.addNumber(static_cast<quint64>(status.st_ino)) &&
                   writer.addNumber(static_cast<quint64>(status.st_size)) &&
                   writer.addNumber(static_cast<quint64>(newLength)) &&
                   writer.addNumber(static_cast<quint64>(times.changedSeconds)) &&
                   writer.addNumber32(times.changedNanoseconds) &&
                   writer.addNumber(static_cast<quint64>(times.bornSeconds)) &&
                   writer.addNumber32(times.bornNanoseconds) &&
                   writer.addNumber32(times.hasBirth ? kHasBirthTime : 0) &&
                   writer.addNumber32(static_cast<quint32>(fileName.size())) &&
                   writer.add(fileName.constData(), static_cast<size_t>(fileName.size())) &&
                   writer.addNumber32(newBytes ? kHasNewBytes : kHasBlockDigests) &&
                   writer.addNumber32(static_cast<quint32>(ranges.size()));
    for (const Range &range : ranges) {
        written = written && writer.addNumber(static_cast<quint64>(range.offset)) &&
                  writer.addNumber(static_cast<quint64>(range.length));
    }
    // dataStart gets the journal offset where the old bytes begin, just past the range table.
    if (dataStart) {
        *dataStart = writer.position();
    }
    for (const Range &range : ranges) {
        written = written && writer.addFrom(descriptor, range.offset, range.length);
    }
    if (newBytes) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const QByteArray &bytes = (*newBytes)[i];
            // Each new byte string must be exactly its range's length.
            written = written && bytes.size() == ranges[i].length &&
                      writer.add(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    } else {
        // The digests must come in whole kDigestSize pieces.
        written = written && blockDigests->size() % kDigestSize == 0 &&
                  writer.add(blockDigests->constData(), static_cast<size_t>(blockDigests->size()));
    }
    // The checksum covers everything from the magic through the payload, but not itself or the end
    // marker.
    const quint64 sum = writer.sum();
    // On disk, named, and the name on disk before the file is touched, so that a crash finds it.
    written = written && writer.addNumber(sum) && writer.add(kEndMagic, kMagicSize) && writer.flush() &&
              fdatasync(out) == 0 && placeJournal(folder, out, unnamed, name);
    if (!written) {
        return fail();
    }
    // placeJournal has already removed the temporary name, so fail must not unlink it.
    unnamed.clear();
    // If the folder cannot be synced, the new name is taken back before failing.
    if (fsync(folder) != 0) {
        const int failure = errno;
        unlinkat(folder, name.constData(), 0);
        errno = failure;
        return fail();
    }
    return held;
}

bool finish(Handle &journal)
{
    // A Handle that holds nothing means no journal was written, which counts as done.
    if (!journal) {
        return true;
    }
    // Synced: a journal that came back after a power cut would undo a write reported done.
    const bool removed =
        unlinkat(journal.folder(), QFile::encodeName(QFileInfo(journal.path()).fileName()).constData(), 0) ==
        0;
    const int failure = errno;
    if (removed) {
        // The folder is synced only after a removal, so that the missing name reaches the disk.
        fsync(journal.folder());
    }
    // Both descriptors close and the lock ends whether or not the name went; errno still carries
    // the unlink's result.
    journal.release();
    errno = failure;
    return removed;
}

} // namespace WriteJournal
