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

namespace {

// Descriptors closed when they go out of scope.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(-1); }
    void reset(int value)
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = value;
    }
};

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

} // namespace

// Opens an entry for reading, walking down from the cache's folder without following any link:
// an entry is a regular file in real folders of the cache, anything else is no entry.
int LocalCache::openEntry(const QString &path, struct stat *info) const
{
    if (!isEntryPath(path)) {
        return -1;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    Fd dir(::open(encoded(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        return -1;
    }
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.fd, encoded(parts.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return -1;
        }
        dir.reset(next);
    }
    Fd file(
        ::openat(dir.fd, encoded(parts.last()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, info) != 0 || !S_ISREG(info->st_mode)) {
        return -1;
    }
    const int fd = file.fd;
    file.fd = -1;
    return fd;
}

bool LocalCache::isCached(const QString &path) const
{
    struct stat info;
    Fd file(openEntry(path, &info));
    if (file.fd < 0) {
        return false;
    }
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

QByteArray LocalCache::value(const QString &path) const
{
    struct stat info;
    Fd fd(openEntry(path, &info));
    QFile file;
    if (fd.fd < 0 || !file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        qWarning() << "QByteArray LocalCache::value(const QString&)" << m_directory + path << "no such entry";
        return {};
    }
    return file.readAll();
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

// Writes the entry through descriptors from the cache's folder down, never through a link: a
// link where a folder or the entry belongs is removed (not what it points at) and replaced. Readers
// on other threads see the old entry or the new one, never part of one.
bool LocalCache::store(const QString &path, const QByteArray &value)
{
    QDir().mkpath(m_directory);
    const QStringList parts = path.split(QLatin1Char('/'));
    Fd dir(::open(encoded(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        return false;
    }
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = encoded(parts.at(i));
        int next = -1;
        for (int attempt = 0; attempt < 2 && next < 0; ++attempt) {
            if (::mkdirat(dir.fd, name.constData(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
            next = ::openat(dir.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && attempt == 0) {
                // A link or a file where a folder of the cache belongs.
                ::unlinkat(dir.fd, name.constData(), 0);
            }
        }
        if (next < 0) {
            return false;
        }
        dir.reset(next);
    }

    const QByteArray entry = encoded(parts.last());
    // Not hidden, so that one left behind by a crash is counted and trimmed like an entry; no reader
    // ever takes it for one, since it is not of the key scheme's form.
    const QByteArray temporary =
        entry + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    Fd file(
        ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        return false;
    }
    bool ok = true;
    for (qint64 written = 0; ok && written < value.size();) {
        const ssize_t n = ::write(file.fd, value.constData() + written, size_t(value.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += n;
    }
    if (ok) {
        const qint64 stamp = now().toMSecsSinceEpoch();
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(stamp / 1000);
        times[1].tv_nsec = long(stamp % 1000) * 1000000;
        ok = ::futimens(file.fd, times) == 0;
    }
    file.reset(-1);
    // rename() replaces a link at the entry's place, never the file it points at.
    if (!ok || ::renameat(dir.fd, temporary.constData(), dir.fd, entry.constData()) != 0) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        return false;
    }
    return true;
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
    if (!isEntryPath(path)) {
        return;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    Fd dir(::open(encoded(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; dir.fd >= 0 && i + 1 < parts.size(); ++i) {
        dir.reset(::openat(dir.fd, encoded(parts.at(i)).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (dir.fd >= 0) {
        // unlinkat() removes a link itself, not its target.
        ::unlinkat(dir.fd, encoded(parts.last()).constData(), 0);
    }
}
