#include "http/localcache.h"

#include "http/http.h"
#include "model/artist.h"
#include "model/cachefile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <map>
#include <mutex>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(LocalCache::kMaxEntrySize == Http::kDefaultMaxBodySize, "an entry holds one answer");

namespace {

// Standard mutexes rather than QMutex, so that thread checkers see the locking.
struct Registry
{
    std::mutex mutex;
    QHash<QString, LocalCache *> caches;
};

// Caches live until the process ends, and so does the registry that holds them.
Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

} // namespace

LocalCache *LocalCache::instance(const QString &name)
{
    Registry &caches = registry();
    const std::lock_guard<std::mutex> locker(caches.mutex);
    LocalCache *&cache = caches.caches[name];
    if (!cache) {
        cache = new LocalCache(name);
    }
    return cache;
}

LocalCache::LocalCache(const QString &name)
    : m_name(name), m_directory(cacheLocation() + QLatin1Char('/') + name + QLatin1Char('/'))
{}

QString LocalCache::hashNumber(const QString &key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1);
    const qint64 value = qFromLittleEndian<qint64>(digest.constData());
    // Qt 5 writes negative numbers in bases other than 10 as unsigned; the key scheme wants a sign.
    const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    const QString digits = QString::number(magnitude, 36);
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString LocalCache::hash(const QString &key)
{
    const QString text = hashNumber(key);
    return text.left(1) + QLatin1Char('/') + text.mid(1, 1) + QLatin1Char('/') + text.mid(2);
}

void LocalCache::setClock(Clock clock)
{
    const std::lock_guard<std::mutex> locker(m_clockMutex);
    m_clock = std::move(clock);
}

QDateTime LocalCache::now() const
{
    const std::lock_guard<std::mutex> locker(m_clockMutex);
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

bool LocalCache::isEntryPath(const QString &path)
{
    // hash() makes nothing else; a raw key such as "../x" would name a file outside the cache.
    static const QRegularExpression s_form(QStringLiteral("^[-0-9a-z]/[0-9a-z]/[0-9a-z]+$"));
    return s_form.match(path).hasMatch();
}

// Opens an entry for reading, walking down from the cache folder without following any link (the
// cache's own folder level included): an entry is a regular file in real folders of the cache,
// anything else is no entry. One larger than any answer may be is removed and is no entry either.
int LocalCache::openEntry(const QString &path, struct stat *info) const
{
    if (!isEntryPath(path)) {
        return -1;
    }
    CacheFile::Fd file(CacheFile::openRegular(m_name + QLatin1Char('/') + path, info));
    if (file.fd >= 0 && info->st_size > kMaxEntrySize) {
        qWarning().noquote() << "Removing cache entry larger than" << kMaxEntrySize
                             << "bytes:" << m_directory + path;
        CacheFile::remove(m_name + QLatin1Char('/') + path);
        return -1;
    }
    return file.release();
}

bool LocalCache::isCached(const QString &path) const
{
    struct stat info;
    CacheFile::Fd file(openEntry(path, &info));
    return file.fd >= 0 && isFresh(info);
}

bool LocalCache::isFresh(const struct stat &info) const
{
    const unsigned maxSeconds = m_maxSeconds;
    if (maxSeconds == 0) {
        return true;
    }
    // insert() stamps each entry with the cache's clock as it writes it, so the age counts
    // from the last time the entry was stored. A stamp in the future makes the entry stale.
    const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const qint64 age = now().toMSecsSinceEpoch() - modified;
    return age >= 0 && age < qint64(maxSeconds) * 1000;
}

QByteArray LocalCache::freshValue(const QString &path) const
{
    QByteArray bytes;
    struct stat info;
    if (!isEntryPath(path) ||
        CacheFile::read(m_name + QLatin1Char('/') + path, kMaxEntrySize, &bytes, &info) !=
            CacheFile::ReadResult::Read ||
        !isFresh(info)) {
        return {};
    }
    return bytes;
}

QByteArray LocalCache::value(const QString &path) const
{
    QByteArray bytes;
    const CacheFile::ReadResult result =
        isEntryPath(path) ? CacheFile::read(m_name + QLatin1Char('/') + path, kMaxEntrySize, &bytes)
                          : CacheFile::ReadResult::Missing;
    if (result != CacheFile::ReadResult::Read) {
        qWarning() << "QByteArray LocalCache::value(const QString&)" << m_directory + path << "no such entry";
        return {};
    }
    return bytes;
}

void LocalCache::insert(const QString &path, const QByteArray &value)
{
    if (!isEntryPath(path)) {
        qWarning() << "void LocalCache::insert(const QString&, const QByteArray&)"
                   << "Not an entry path:" << path;
        return;
    }
    if (!store(path, value)) {
        return;
    }
    const qint64 maxSize = m_maxSize;
    if (maxSize <= 0) {
        return;
    }
    const unsigned count = ++m_insertCount;
    if (m_size > 0) {
        m_size += value.size();
    }
    qint64 total = 0;
    if (count % 100 == 0 && (m_size == 0 || m_size > maxSize) && trim(&total)) {
        m_size = total;
    }
}

// Writes the entry through descriptors from the cache folder down, never through a link: a link
// where a folder or the entry belongs is removed (not what it points at) and replaced. Readers on
// other threads see the old entry or the new one, never part of one.
bool LocalCache::store(const QString &path, const QByteArray &value)
{
    if (value.size() > kMaxEntrySize) {
        return false;
    }
    return CacheFile::write(m_name + QLatin1Char('/') + path, value, now().toMSecsSinceEpoch());
}

qint64 LocalCache::expire()
{
    qint64 total = 0;
    return trim(&total) ? total : m_size.load();
}

bool LocalCache::trim(qint64 *total)
{
    // One walk at a time, on whichever thread: a second one would trim what the first one already
    // removed all over again, from the same stale total.
    bool idle = false;
    if (!m_expiring.compare_exchange_strong(idle, true)) {
        return false;
    }
    // Equal times keep the order in which the walk found them.
    std::multimap<qint64, QString> byTime;
    *total = 0;
    // Links are no entries and are not followed: what they point at is not the cache's to remove.
    // That holds for the cache's own folder too.
    if (!CacheFile::isRealFolder(m_name)) {
        m_expiring = false;
        return true;
    }
    QDirIterator it(m_directory, QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        byTime.emplace(info.lastModified().toMSecsSinceEpoch(), info.filePath());
        *total += info.size();
        QCoreApplication::processEvents();
    }

    const qint64 maxSize = m_maxSize;
    const qint64 limit = maxSize * 9 / 10;
    if (maxSize > 0) {
        for (auto it = byTime.cbegin(); it != byTime.cend() && *total >= limit; ++it) {
            const qint64 size = QFileInfo(it->second).size();
            QFile::remove(it->second);
            *total -= size;
            QCoreApplication::processEvents();
        }
    }
    m_expiring = false;
    return true;
}

void LocalCache::remove(const QString &path)
{
    if (isEntryPath(path)) {
        // Never follows a link: a link itself is removed, not its target.
        CacheFile::remove(m_name + QLatin1Char('/') + path);
    }
}
