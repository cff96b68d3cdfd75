#include "http/localcache.h"

#include "model/artist.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QtEndian>

#include <map>
#include <mutex>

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

bool LocalCache::isCached(const QString &path) const
{
    const QFileInfo info(m_directory + path);
    if (!info.isFile()) {
        return false;
    }
    const unsigned maxSeconds = m_maxSeconds;
    if (maxSeconds == 0) {
        return true;
    }
    // insert() stamps each entry with the cache's clock as it writes it, so the age counts
    // from the last time the entry was stored. A stamp in the future makes the entry stale.
    const qint64 age = info.lastModified().msecsTo(now());
    return age >= 0 && age < qint64(maxSeconds) * 1000;
}

QByteArray LocalCache::value(const QString &path) const
{
    QFile file(m_directory + path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "QByteArray LocalCache::value(const QString&)" << file.fileName() << file.errorString();
        return {};
    }
    return file.readAll();
}

void LocalCache::insert(const QString &path, const QByteArray &value)
{
    const QString fileName = m_directory + path;
    const QFileInfo info(fileName);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
    }
    // Readers on other threads see the old entry or the new one, never part of one.
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        if (file.write(value) == value.size() && file.flush()) {
            file.setFileTime(now(), QFileDevice::FileModificationTime);
            file.commit();
        } else {
            file.cancelWriting();
        }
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
    QDirIterator it(m_directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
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
