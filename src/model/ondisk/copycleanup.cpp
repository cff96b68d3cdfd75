#include "model/ondisk/journalrecovery.h"

#include "model/ondisk/foldersync.h"
#include "model/ondisk/journalformat.h"
#include "model/ondisk/leftovers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What a run does at its start with the leftovers of writes found by name:
// journals rolled back, unfinished copies and journals removed while they
// prove to be ours, anything else left alone and named.

namespace WriteJournal {

namespace {

// What a journal being written starts with: its first write puts the magic
// there. An empty file under such a name proves nothing; anyone can make one.
bool startsAsJournal(int descriptor)
{
    char head[kMagicSize];
    return pread(descriptor, head, kMagicSize, 0) == static_cast<ssize_t>(kMagicSize) &&
           std::memcmp(head, kMagic, kMagicSize) == 0;
}

// Whether the copy's name carries the seal of a file beside it as that file is now, or, once the
// copy was exchanged with that file, the seal of the old file it now is, unchanged since.
bool sealedByItsFile(int folder, const QString &copyName, const struct stat &copyStatus)
{
    const QByteArray seal = copyName.mid(int(sizeof kCopyPrefix) - 1, 2 * kSealHalfLength).toLatin1();
    const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) {
            close(listed);
        }
        return false;
    }
    bool sealed = false;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (Leftovers::isOwnName(entry->d_name) ||
            QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(kSealHalfLength) !=
                seal.left(kSealHalfLength)) {
            continue;
        }
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            (copySeal(name, status) == seal || copySeal(name, copyStatus) == seal)) {
            sealed = true;
            break;
        }
    }
    closedir(dir);
    return sealed;
}

Found removeUnfinished(const QString &path, Leftovers::Kind kind)
{
    const int folder = openFolder(QFileInfo(path).absolutePath());
    if (folder < 0) {
        return {Outcome::NoJournal, QString(), QString()};
    }
    Found found{Outcome::NoJournal, QString(), QString()};
    const int descriptor = openOwn(folder, path, kind, &found);
    if (descriptor >= 0) {
        struct stat unfinished;
        if (kind == Leftovers::Kind::UnfinishedWriteJournal && !startsAsJournal(descriptor)) {
            found = {Outcome::LeftAlone,
                     fstat(descriptor, &unfinished) == 0 && unfinished.st_size == 0
                         ? tr("Left %1 alone: it is empty, so nothing shows it is an unfinished journal of "
                              "ours. Unless it is a file of yours, it can be removed.")
                               .arg(path)
                         : tr("Left %1 alone: it is no journal of ours").arg(path),
                     QString()};
        } else if (struct stat copyStatus;
                   kind == Leftovers::Kind::WriteCopy &&
                   (fstat(descriptor, &copyStatus) != 0 ||
                    !sealedByItsFile(folder, QFileInfo(path).fileName(), copyStatus))) {
            // Made from a file that is gone or changed since, or none of ours: the name alone proves nothing.
            found = {Outcome::LeftAlone,
                     tr("Left %1 alone: nothing shows it is an unfinished copy of ours (no file beside it "
                        "is the one it would have been made from, as it was then). Unless it is a file "
                        "of yours, it can be removed.")
                         .arg(path),
                     QString()};
        } else if (unlinkat(folder, QFile::encodeName(QFileInfo(path).fileName()).constData(), 0) != 0) {
            found = {Outcome::LeftAlone, tr("Cannot remove %1: %2").arg(path, errorText(errno)), QString()};
        } else {
            // Never renamed over its file, nor made the journal of one: the file is whole without it.
            found = {Outcome::Discarded,
                     (kind == Leftovers::Kind::WriteCopy ? tr("Removed the unfinished copy %1")
                                                         : tr("Removed the unfinished journal %1"))
                         .arg(path),
                     QString()};
        }
        close(descriptor);
    }
    close(folder);
    return found;
}

// A journal under a name we never give is named in a warning; other files
// of the user's that start like ours are none of our business.
bool holdsJournalHeader(const QString &path)
{
    const int descriptor =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
    char head[kMagicSize];
    struct stat status;
    const bool journal =
        fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        pread(descriptor, head, kMagicSize, 0) == static_cast<ssize_t>(kMagicSize) &&
        (std::memcmp(head, kMagic, kMagicSize) == 0 || std::memcmp(head, kMagicV1, kMagicSize) == 0);
    close(descriptor);
    return journal;
}

} // namespace

std::vector<Recovery> recoverLeftovers(const QStringList &paths)
{
    std::vector<Recovery> done;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        Found found{Outcome::NoJournal, QString(), QString()};
        switch (Leftovers::kindOf(name)) {
        case Leftovers::Kind::WriteJournal:
            found = recoverJournal(path, QByteArray());
            break;
        case Leftovers::Kind::UnfinishedWriteJournal:
            found = removeUnfinished(path, Leftovers::Kind::UnfinishedWriteJournal);
            break;
        case Leftovers::Kind::WriteCopy:
            found = removeUnfinished(path, Leftovers::Kind::WriteCopy);
            break;
        case Leftovers::Kind::UnsealedWriteCopy:
            // The form copies had before they were sealed, and any file of the user's that happens to match
            // it.
            found = {Outcome::LeftAlone,
                     tr("Left %1 alone: nothing shows it is an unfinished copy of ours. Unless it is a file "
                        "of yours, it can be removed.")
                         .arg(path),
                     QString()};
            break;
        case Leftovers::Kind::None:
            if (name.startsWith(QLatin1String(kJournalPrefix)) && holdsJournalHeader(path)) {
                found = {Outcome::LeftAlone,
                         tr("Left %1 alone: it is no journal of ours (we never give that name)").arg(path),
                         QString()};
            }
            break;
        case Leftovers::Kind::MoveJournal:
        case Leftovers::Kind::MoveCopy:
            // A move's, finished or undone before the walk.
            break;
        }
        // Anything else with our prefix is the user's, and no concern of ours.
        if (found.outcome != Outcome::NoJournal) {
            done.push_back({found.outcome, found.message});
        }
    }
    return done;
}

} // namespace WriteJournal
