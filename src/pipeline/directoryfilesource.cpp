#include "pipeline/directoryfilesource.h"

#include "model/ondisk/leftovers.h"
#include "pipeline/core.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string_view>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxFileSize = 1073741824;

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A name is handled only when its text gives back its bytes: decoded, the bytes that are not UTF-8
// would all read as U+FFFD, and one file would pass for another (or for none).
bool isTextName(const char *raw, const QString &name)
{
    for (const char *c = raw; *c; ++c) {
        if (uchar(*c) >= 0x80) {
            return QFile::encodeName(name) == QByteArray(raw);
        }
    }
    return true;
}

// The name for a message: UTF-8 as it is, every other byte as "\xe8".
QString shownName(const char *raw)
{
    const QByteArray bytes(raw);
    QString shown;
    int i = 0;
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes.at(i));
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xe  ? 3
                           : (lead >> 3) == 0x1e ? 4
                                                 : 0;
        const QByteArray sequence = bytes.mid(i, length);
        if (length > 0 && sequence.size() == length) {
            const QString character = QString::fromUtf8(sequence);
            if (character.toUtf8() == sequence) {
                shown += character;
                i += length;
                continue;
            }
        }
        shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
        ++i;
    }
    return shown;
}

QString errorReason(int error)
{
    switch (error) {
    case EACCES:
        return QStringLiteral("not readable");
    case ENAMETOOLONG:
        return QStringLiteral("path too long");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString kindReason(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a pipe, not a file");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device, not a file");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket, not a file");
    }
    return QStringLiteral("not a file");
}

// A folder's entries read straight into one buffer: opendir() adds a look-up
// and an allocation per folder, paid thousands of times in a large walk.
class FolderEntries
{
public:
    explicit FolderEntries(const QByteArray &path)
        : m_fd(open(path.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC))
    {}
    ~FolderEntries()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    FolderEntries(const FolderEntries &) = delete;
    FolderEntries &operator=(const FolderEntries &) = delete;

    int fd() const { return m_fd; }
    // The errno of a read that ended the listing before the folder's end; 0 when it was read whole.
    int error() const { return m_error; }
    // Null at the end, or where the folder can be read no further.
    const dirent64 *next()
    {
        if (m_position >= m_length) {
            const ssize_t length = getdents64(m_fd, m_buffer, sizeof(m_buffer));
            if (length < 0 && errno == EINTR) {
                return next();
            }
            if (length <= 0) {
                m_error = length < 0 ? errno : 0;
                return nullptr;
            }
            m_length = length;
            m_position = 0;
        }
        const auto *entry = reinterpret_cast<const dirent64 *>(m_buffer + m_position);
        m_position += entry->d_reclen;
        return entry;
    }

private:
    int m_fd;
    int m_error = 0;
    ssize_t m_length = 0;
    ssize_t m_position = 0;
    alignas(dirent64) char m_buffer[32768];
};

bool isAscii(const char *raw)
{
    for (const char *c = raw; *c; ++c) {
        if (uchar(*c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

// An entry's name as the system gives it, decoded only when some byte is not
// ASCII: the rest read the same in every encoding.
class DirectoryFileSource::Name
{
public:
    Name(const QString &prefix, const char *raw)
        : m_prefix(prefix), m_raw(raw), m_size(int(std::strlen(raw))), m_ascii(isAscii(raw))
    {
        if (!m_ascii) {
            m_decoded = QFile::decodeName(raw);
        }
    }

    const char *raw() const { return m_raw; }
    int size() const { return m_size; }
    bool isText() const { return m_ascii || isTextName(m_raw, m_decoded); }
    QString text() const { return m_ascii ? QString::fromLatin1(m_raw, m_size) : m_decoded; }
    // The folder's path and the name, made in one allocation.
    QString path() const
    {
        QString path;
        path.reserve(m_prefix.size() + (m_ascii ? m_size : m_decoded.size()));
        path += m_prefix;
        if (m_ascii) {
            path += QLatin1String(m_raw, m_size);
        } else {
            path += m_decoded;
        }
        return path;
    }

private:
    const QString &m_prefix;
    const char *m_raw;
    int m_size;
    bool m_ascii;
    QString m_decoded;
};

DirectoryFileSource::DirectoryFileSource()
    : m_ignoredSuffixes(
          {QStringLiteral("swf"),      QStringLiteral("mkv"),  QStringLiteral("mp4"),  QStringLiteral("wmv"),
           QStringLiteral("mpeg"),     QStringLiteral("mpg"),  QStringLiteral("flv"),  QStringLiteral("avi"),
           QStringLiteral(".desktop"), QStringLiteral("cue"),  QStringLiteral("pls"),  QStringLiteral("m3u"),
           QStringLiteral("nra"),      QStringLiteral("ncd"),  QStringLiteral("bin"),  QStringLiteral("dll"),
           QStringLiteral("exe"),      QStringLiteral("xz"),   QStringLiteral("7z"),   QStringLiteral("gz"),
           QStringLiteral("iso"),      QStringLiteral("dmg"),  QStringLiteral("rar"),  QStringLiteral("zip"),
           QStringLiteral("itl"),      QStringLiteral("itdb"), QStringLiteral("xml"),  QStringLiteral("sfk"),
           QStringLiteral("sfv"),      QStringLiteral("md5"),  QStringLiteral("dat"),  QStringLiteral("ini"),
           QStringLiteral("nfo"),      QStringLiteral("url"),  QStringLiteral("log"),  QStringLiteral("db"),
           QStringLiteral("css"),      QStringLiteral("js"),   QStringLiteral("xls"),  QStringLiteral("ps"),
           QStringLiteral("htm"),      QStringLiteral("html"), QStringLiteral("pdf"),  QStringLiteral("rtf"),
           QStringLiteral("doc"),      QStringLiteral("txt"),  QStringLiteral("tiff"), QStringLiteral("tif"),
           QStringLiteral("bmp"),      QStringLiteral("gif"),  QStringLiteral("png"),  QStringLiteral("jpeg"),
           QStringLiteral("jpg")})
{
    m_ignoredSuffixSet = QSet<QString>(m_ignoredSuffixes.cbegin(), m_ignoredSuffixes.cend());
    for (const QString &suffix : qAsConst(m_ignoredSuffixes)) {
        if (suffix.size() <= kSuffixBuffer) {
            m_ignoredSuffixBytes.push_back(suffix.toStdString());
            m_longestIgnoredSuffix = std::max(m_longestIgnoredSuffix, int(suffix.size()));
        }
    }
    std::sort(m_ignoredSuffixBytes.begin(), m_ignoredSuffixBytes.end());
}

bool DirectoryFileSource::load()
{
    m_files.clear();
    m_leftovers.clear();
    m_skipped.clear();
    m_skippedCount = 0;
    m_complete = true;
    if (m_folder.isEmpty()) {
        return true;
    }

    // The removed duplicates keep the music folder's layout below this folder,
    // so the whole of it stays out of a scan, also when a link leads into it.
    const QString removed = QDir::cleanPath(removedFolderPath());
    const QString removedCanonical = QFileInfo(removed).canonicalFilePath();
    const auto isRemovedFolder = [&](const QString &absolute, const QString &canonical) {
        return absolute == removed || (!removedCanonical.isEmpty() && canonical == removedCanonical);
    };

    // Links to folders outside the music folder are followed, so a folder is
    // entered once by its canonical path; a link that points back up the tree
    // would otherwise never end the walk. A link to a folder inside is not
    // followed: that folder is walked under its own path, the one the fixer
    // renames. Below a folder whose canonical path is known, a folder that is
    // not a link has that path plus its own name, so only links cost a look-up.
    struct Folder
    {
        QString path;
        QString canonical;
    };
    QSet<QString> visited;
    QSet<QString> linkedFolders;
    QVector<Folder> stack;
    const QString start = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    const QString startCanonical = QFileInfo(start).canonicalFilePath();
    if (startCanonical.isEmpty()) {
        return true;
    }
    if (!QFileInfo(start).isDir() || isRemovedFolder(start, startCanonical)) {
        m_complete = false;
        return true;
    }
    visited.insert(startCanonical);
    stack.append({start, startCanonical});
    const QString insidePrefix =
        startCanonical.endsWith(QLatin1Char('/')) ? startCanonical : startCanonical + QLatin1Char('/');
    const auto isInside = [&](const QString &canonical) {
        return canonical == startCanonical || canonical.startsWith(insidePrefix);
    };

    // Listed with the system's own calls, relative to the open folder: this runs
    // on the GUI thread, and per-entry path look-ups through QFileInfo cost
    // several times what the listing itself does. The entries kept are those of
    // QDir's Dirs | Files | Readable | NoDotAndDotDot: no hidden names, links
    // followed, no broken links, devices, pipes or sockets, nothing unreadable.
    // Names stay bytes until an entry is kept or named in a message.
    const uid_t user = getuid();
    while (!stack.isEmpty()) {
        const Folder folder = stack.takeLast();
        const QByteArray folderBytes = QFile::encodeName(folder.path);
        FolderEntries entries(folderBytes);
        const int fd = entries.fd();
        if (fd < 0) {
            skip(folder.path, errorReason(errno));
            m_complete = false;
            continue;
        }
        const bool rooted = folder.path.endsWith(QLatin1Char('/'));
        const QString prefix = rooted ? folder.path : folder.path + QLatin1Char('/');
        const int prefixBytes = folderBytes.size() + (rooted ? 0 : 1);
        while (const dirent64 *entry = entries.next()) {
            const char *raw = entry->d_name;
            if (raw[0] == '.') {
                if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && Leftovers::isOwnName(raw)) {
                    m_leftovers.append(prefix + QFile::decodeName(raw));
                    continue;
                }
                // A hidden file never passes the file filter (its base name is
                // empty), but a hidden folder may hold audio files.
                if (m_complete && entry->d_type != DT_REG && std::strcmp(raw, ".") != 0 &&
                    std::strcmp(raw, "..") != 0) {
                    struct stat hidden;
                    m_complete = fstatat(fd, raw, &hidden, 0) != 0 || !S_ISDIR(hidden.st_mode);
                }
                continue;
            }
            const Name name(prefix, raw);
            struct stat info;
            if (fstatat(fd, raw, &info, 0) != 0) {
                const int error = errno;
                // A dangling link is no file; a folder that may not be searched may hold some.
                if (error != ENOENT) {
                    skip(name.path(), errorReason(error));
                }
                if (error == EACCES) {
                    m_complete = false;
                }
                continue;
            }
            const bool isDir = S_ISDIR(info.st_mode);
            if (!isDir && !S_ISREG(info.st_mode)) {
                skip(name.path(), kindReason(info.st_mode));
                continue;
            }
            if (!name.isText()) {
                skip(prefix + shownName(raw), QStringLiteral("the name is not UTF-8"));
                m_complete = false;
                continue;
            }
            // The owner's read bit is all the system checks for the owner (an
            // access list keeps it in the mode), so only other entries are asked.
            const bool readable =
                (info.st_uid == user && (info.st_mode & S_IRUSR)) || faccessat(fd, raw, R_OK, 0) == 0;
            if (!readable) {
                skip(name.path(), errorReason(errno));
                m_complete = false;
                continue;
            }
            bool isLink = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat linkInfo;
                isLink = fstatat(fd, raw, &linkInfo, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(linkInfo.st_mode);
            }
            if (!isDir) {
                // A write through a link works beside the file it names.
                if (isLink) {
                    linkedFolders.insert(QFileInfo(name.path()).canonicalPath());
                }
                addFile(name, prefixBytes, info.st_size);
                continue;
            }
            const QString path = name.path();
            const QString canonical =
                isLink ? QFileInfo(path).canonicalFilePath() : childPath(folder.canonical, name.text());
            if (canonical.isEmpty() || visited.contains(canonical)) {
                continue;
            }
            if (isRemovedFolder(path, canonical)) {
                m_complete = false;
                continue;
            }
            if (isLink && isInside(canonical)) {
                continue;
            }
            visited.insert(canonical);
            stack.append({path, canonical});
        }
        // A failing disk or a network file system: what was not listed may hold audio files.
        if (entries.error() != 0) {
            skip(folder.path,
                 QStringLiteral("cannot be read to its end (%1)").arg(errorReason(entries.error())));
            m_complete = false;
        }
    }
    for (const QString &linked : qAsConst(linkedFolders)) {
        if (!linked.isEmpty() && !visited.contains(linked)) {
            addLeftoversIn(linked);
        }
    }
    return true;
}

void DirectoryFileSource::addLeftoversIn(const QString &folder)
{
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && Leftovers::isOwnName(entry->d_name)) {
            m_leftovers.append(childPath(folder, QFile::decodeName(entry->d_name)));
        }
    }
    closedir(dir);
}

bool DirectoryFileSource::isIgnoredSuffix(const Name &name) const
{
    const char *dot = static_cast<const char *>(memrchr(name.raw(), '.', name.size()));
    if (!dot) {
        return false;
    }
    const char *suffix = dot + 1;
    const int length = int(name.raw() + name.size() - suffix);
    if (length > m_longestIgnoredSuffix) {
        return false;
    }
    char lower[kSuffixBuffer];
    for (int i = 0; i < length; ++i) {
        const uchar c = uchar(suffix[i]);
        if (c >= 0x80) {
            // Lower-cased as text, where a letter beyond ASCII may become one within it.
            const QString text = name.text();
            return m_ignoredSuffixSet.contains(text.mid(text.lastIndexOf(QLatin1Char('.')) + 1).toLower());
        }
        lower[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return std::binary_search(m_ignoredSuffixBytes.cbegin(), m_ignoredSuffixBytes.cend(),
                              std::string_view(lower, size_t(length)), std::less<>());
}

void DirectoryFileSource::addFile(const Name &name, int prefixBytes, qint64 size)
{
    // An empty base name: the name starts with a dot (".flac").
    if (name.size() == 0 || name.raw()[0] == '.') {
        return;
    }
    if (isIgnoredSuffix(name)) {
        return;
    }
    if (size == 0) {
        skip(name.path(), QStringLiteral("empty"));
        return;
    }
    if (size > kMaxFileSize) {
        skip(name.path(), QStringLiteral("larger than 1 GiB"));
        return;
    }
    // Listed relative to its folder, but opened later by the whole path.
    if (prefixBytes + name.size() >= PATH_MAX) {
        skip(name.path(), QStringLiteral("path too long"));
        return;
    }
    m_files.append(QFileInfo(name.path()));
}

void DirectoryFileSource::skip(const QString &path, const QString &reason)
{
    if (m_skippedCount++ < kMaxSkippedNamed) {
        m_skipped.append({path, reason});
    }
}
