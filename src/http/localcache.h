#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

struct stat;

// A named on-disk store of byte blobs, one file per entry, with a maximum entry age and
// a maximum total size. Callers turn a key into an entry path with hash() and never name
// files themselves.
class LocalCache
{
public:
    // The time that entries are stamped with and aged against; tests replace it.
    using Clock = std::function<QDateTime()>;

    static LocalCache *instance(const QString &name);
    // No answer is larger, so a larger entry is no entry: it is removed, never read whole.
    static constexpr qint64 kMaxEntrySize = 64 * 1024 * 1024;
    // The relative entry path of a key: the digits of hashNumber() spread over two folder levels.
    static QString hash(const QString &key);
    // The first 8 bytes of the key's SHA-1, little-endian and signed, in lower-case base 36.
    static QString hashNumber(const QString &key);

    // True for a relative entry path of hash()'s form; insert() refuses anything else.
    static bool isEntryPath(const QString &path);

    bool isCached(const QString &path) const;
    QByteArray value(const QString &path) const;
    // value() of an entry for which isCached() holds, else empty; one walk down to the entry.
    QByteArray freshValue(const QString &path) const;
    void insert(const QString &path, const QByteArray &value);
    // Removes the entry, never what a link there points at; nothing when there is none.
    void remove(const QString &path);
    // Trims the cache below 90% of maxSize, oldest entries first, and returns the total size found;
    // while another walk is running (on any thread) it trims nothing and returns the estimate.
    qint64 expire();

    QString name() const { return m_name; }
    QString directory() const { return m_directory; }
    unsigned maxSeconds() const { return m_maxSeconds; }
    void setMaxSeconds(unsigned seconds) { m_maxSeconds = seconds; }
    qint64 maxSize() const { return m_maxSize; }
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    void setClock(Clock clock);

private:
    explicit LocalCache(const QString &name);
    QDateTime now() const;
    // A descriptor of the entry's regular file, reached without following links; -1 when none.
    int openEntry(const QString &path, struct stat *info) const;
    bool isFresh(const struct stat &info) const;
    bool store(const QString &path, const QByteArray &value);
    // Walks and trims the cache, unless a walk is already running; false then.
    bool trim(qint64 *total);

    const QString m_name;
    const QString m_directory;
    std::atomic<unsigned> m_maxSeconds{2592000};
    std::atomic<qint64> m_maxSize{104857600};
    std::atomic<qint64> m_size{0};
    std::atomic<bool> m_expiring{false};
    std::atomic<unsigned> m_insertCount{0};
    mutable std::mutex m_clockMutex;
    Clock m_clock;
};
