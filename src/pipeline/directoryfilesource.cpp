#include "pipeline/directoryfilesource.h"

#include "model/formats/writejournal.h"
#include "pipeline/core.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <climits>
#include <cstring>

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

} // namespace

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
    while (!stack.isEmpty()) {
        const Folder folder = stack.takeLast();
        DIR *dir = opendir(QFile::encodeName(folder.path).constData());
        if (!dir) {
            skip(folder.path, errorReason(errno));
            m_complete = false;
            continue;
        }
        const int fd = dirfd(dir);
        while (const dirent *entry = readdir(dir)) {
            const char *raw = entry->d_name;
            if (raw[0] == '.') {
                if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
                    const QString name = QFile::decodeName(raw);
                    if (WriteJournal::isOwnName(name)) {
                        m_leftovers.append(childPath(folder.path, name));
                        continue;
                    }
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
            const QString name = QFile::decodeName(raw);
            const QString path = childPath(folder.path, name);
            struct stat info;
            if (fstatat(fd, raw, &info, 0) != 0) {
                // A dangling link is no file; a folder that may not be searched may hold some.
                if (errno != ENOENT) {
                    skip(path, errorReason(errno));
                }
                if (errno == EACCES) {
                    m_complete = false;
                }
                continue;
            }
            const bool isDir = S_ISDIR(info.st_mode);
            if (!isDir && !S_ISREG(info.st_mode)) {
                skip(path, kindReason(info.st_mode));
                continue;
            }
            if (!isTextName(raw, name)) {
                skip(childPath(folder.path, shownName(raw)), QStringLiteral("the name is not UTF-8"));
                m_complete = false;
                continue;
            }
            if (faccessat(fd, raw, R_OK, 0) != 0) {
                skip(path, errorReason(errno));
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
                    linkedFolders.insert(QFileInfo(path).canonicalPath());
                }
                addFile(path, name, info.st_size);
                continue;
            }
            const QString canonical =
                isLink ? QFileInfo(path).canonicalFilePath() : childPath(folder.canonical, name);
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
        closedir(dir);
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
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
            const QString name = QFile::decodeName(entry->d_name);
            if (WriteJournal::isOwnName(name)) {
                m_leftovers.append(childPath(folder, name));
            }
        }
    }
    closedir(dir);
}

void DirectoryFileSource::addFile(const QString &path, const QString &name, qint64 size)
{
    // An empty base name: the name starts with a dot (".flac").
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        return;
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && m_ignoredSuffixSet.contains(name.mid(dot + 1).toLower())) {
        return;
    }
    if (size == 0) {
        skip(path, QStringLiteral("empty"));
        return;
    }
    if (size > kMaxFileSize) {
        skip(path, QStringLiteral("larger than 1 GiB"));
        return;
    }
    // Listed relative to its folder, but opened later by the whole path. A UTF-16 unit is at most
    // 3 bytes: most paths need no count.
    if (path.size() * 3 >= PATH_MAX && QFile::encodeName(path).size() >= PATH_MAX) {
        skip(path, QStringLiteral("path too long"));
        return;
    }
    m_files.append(QFileInfo(path));
}

void DirectoryFileSource::skip(const QString &path, const QString &reason)
{
    if (m_skippedCount++ < kMaxSkippedNamed) {
        m_skipped.append({path, reason});
    }
}
