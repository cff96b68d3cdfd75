#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

struct stat;

// How a write journal is laid out on disk, and the names our writer gives
// its leftovers: shared by the journal's writer, its recovery and the
// telling of our names (leftovers.cpp), no one else.
namespace WriteJournal {

const char kJournalPrefix[] = ".corvalen-journal-";
const char kCopyPrefix[] = ".corvalen-write-";
// The first format had no times and could hold no new bytes at all.
const char kMagicV1[] = "CRVJRNL1";
const char kMagic[] = "CRVJRNL2";
const char kEndMagic[] = "CRVJEND1";
constexpr size_t kMagicSize = 8;
constexpr long long kChunk = 1024 * 1024;
constexpr quint32 kHasNewBytes = 1;
constexpr quint32 kHasBlockDigests = 2;
constexpr quint32 kHasBirthTime = 1;
constexpr int kDigestSize = 32;
// The hash in a journal's name, and the random part mkostemp gives a name.
constexpr int kHashLength = 40;
constexpr int kRandomLength = 6;
// The seal in a copy's name: two halves of hexadecimal digits.
constexpr int kSealHalfLength = 16;

// FNV-1a: a journal cut short or never completed must not pass for one.
class Checksum
{
public:
    void add(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            m_value ^= static_cast<unsigned char>(data[i]);
            m_value *= kPrime;
        }
    }
    // As add() of count zero bytes, which a hole of the journal reads as.
    void addZeros(long long count)
    {
        // A zero byte only multiplies by the prime.
        quint64 factor = 1;
        quint64 power = kPrime;
        for (unsigned long long n = static_cast<unsigned long long>(count); n > 0; n >>= 1) {
            if (n & 1) {
                factor *= power;
            }
            power *= power;
        }
        m_value *= factor;
    }
    quint64 value() const { return m_value; }

private:
    static constexpr quint64 kPrime = 0x100000001b3ULL;
    quint64 m_value = 0xcbf29ce484222325ULL;
};

// What tells a file from another that took its inode since: its change
// time never goes back, and its birth time (where the file system keeps
// one) is its own.
struct Times
{
    qint64 changedSeconds = 0;
    quint32 changedNanoseconds = 0;
    bool hasBirth = false;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;
};

bool timesOf(int descriptor, Times *times);

QString tr(const char *text);
QString errorText(int error);

// What a copy's name carries of the file it is made from: a digest of the
// file's name, to find it by, then one of its name and its identity (device,
// inode, size and modification time) as it was when the copy began. No change
// time: exchanging the copy with its file changes it, and the old file left
// under the copy's name by a kill right after the exchange must still prove
// itself.
QByteArray copySeal(const QByteArray &fileName, const struct stat &status);
QString journalNameOf(const QByteArray &fileName);
// A name in the folder itself: no way out of it, nor onto the folder.
bool isPlainName(const QByteArray &name);

} // namespace WriteJournal
