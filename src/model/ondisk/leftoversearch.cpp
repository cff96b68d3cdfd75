#include "model/ondisk/leftoversearch.h"

#include "model/ondisk/leftovers.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QVector>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// Finding our leftovers beside files that no folder walk reaches.

namespace {

// Our names in a folder, taken as QDir lists Files | Hidden | System (anything
// but a folder or a link to one), in one pass that also notes the folder's
// links when asked. False when the folder cannot be listed.
bool listOwnNames(const QString &folder, QStringList *found, QSet<QByteArray> *links)
{
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return false;
    }
    const int fd = dirfd(dir);
    QStringList names;
    while (const dirent *entry = readdir(dir)) {
        const char *raw = entry->d_name;
        const bool own = Leftovers::isOwnName(raw);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN && (own || links)) {
            struct stat info;
            if (fstatat(fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK && links) {
            links->insert(QByteArray(raw));
        }
        if (!own || type == DT_DIR) {
            continue;
        }
        // A link counts as what it names; a dangling one as itself.
        struct stat target;
        if (type == DT_LNK && fstatat(fd, raw, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            continue;
        }
        names.append(QFile::decodeName(raw));
    }
    closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString &name : qAsConst(names)) {
        found->append(prefix + name);
    }
    return true;
}

} // namespace

QStringList leftoversBeside(const QList<QFileInfo> &files)
{
    // One listing per folder tells its leftovers and which of its files are
    // links, where a look at every file would cost a call per file.
    QHash<QString, QVector<int>> byFolder;
    QStringList folders;
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).filePath().isEmpty()) {
            continue;
        }
        const QString folder = files.at(i).absolutePath();
        auto it = byFolder.find(folder);
        if (it == byFolder.end()) {
            folders.append(folder);
            it = byFolder.insert(folder, {});
        }
        it->append(i);
    }

    QStringList found;
    QStringList targets;
    QSet<QString> targetSet;
    for (const QString &folder : qAsConst(folders)) {
        if (folder.isEmpty()) {
            continue;
        }
        QSet<QByteArray> links;
        const bool listed = listOwnNames(folder, &found, &links);
        if (listed && links.isEmpty()) {
            continue;
        }
        // A write through a link works beside the file it names.
        for (const int i : byFolder.value(folder)) {
            const QFileInfo &file = files.at(i);
            const bool isLink =
                listed ? links.contains(QFile::encodeName(file.fileName())) : file.isSymLink();
            const QString target = isLink ? file.canonicalPath() : QString();
            if (!target.isEmpty() && !byFolder.contains(target) && !targetSet.contains(target)) {
                targetSet.insert(target);
                targets.append(target);
            }
        }
    }
    for (const QString &target : qAsConst(targets)) {
        listOwnNames(target, &found, nullptr);
    }
    return found;
}
