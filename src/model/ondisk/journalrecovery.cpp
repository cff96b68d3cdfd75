#include "model/ondisk/journalrecovery.h"

#include "model/ondisk/foldersync.h"
#include "model/ondisk/journalformat.h"
#include "model/ondisk/journalreader.h"
#include "model/ondisk/journalrollback.h"
#include "model/ondisk/ownfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Recovery of interrupted writes: what is found on disk is outside input.

namespace WriteJournal {

namespace {

// Only we write what we act on: a file another user made, or one that all
// may read or change, is not ours whatever its name.
QString notOursBecause(OwnFile::Refusal refusal)
{
    switch (refusal) {
    case OwnFile::Refusal::None:
        return QString();
    case OwnFile::Refusal::Unreadable:
        return errorText(errno);
    case OwnFile::Refusal::NotPlain:
        return tr("it is not a plain file");
    case OwnFile::Refusal::OtherUser:
        return tr("it belongs to another user");
    case OwnFile::Refusal::OpenToOthers:
        return tr("others may read or change it");
    case OwnFile::Refusal::OtherNames:
        return tr("other names lead to it");
    }
    return QString();
}

// A journal that no write goes past until the user has seen to the file.
QString removeWhenChecked(const QString &journalPath)
{
    return tr("check the file, then remove %1").arg(journalPath);
}

// The journal at name in folder is open as journal, locked by us, and proved
// ours by its name, owner and mode; knownName, when given, is the name of the
// file it must be the journal of. Found on disk (foundOnDisk), a journal whose file
// holds the whole new content is that of a finished write: it goes, and the
// file stays as it is.
Found recoverOpen(int folder, const QString &journalPath, int journal, const QByteArray &knownName,
                  bool foundOnDisk)
{
    Parsed parsed;
    if (!parse(journal, &parsed)) {
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: it is damaged, and the file it was made for may "
                   "need its old content back. Check the file, then remove %1.")
                    .arg(journalPath),
                tr("the journal %1 of a write cut short is damaged, and the file may need its old "
                   "content back: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const QString journalName = QFileInfo(journalPath).fileName();
    if (!isPlainName(parsed.name) || journalNameOf(parsed.name) != journalName ||
        (!knownName.isEmpty() && parsed.name != knownName)) {
        return {Outcome::LeftAlone,
                tr("Left %1 alone: it is no journal of ours (it names another file). Check the file, "
                   "then remove %1.")
                    .arg(journalPath),
                tr("%1 lies where its journal goes, and it is no journal of ours (it names another "
                   "file): %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const QString target =
        QFileInfo(journalPath).absolutePath() + QLatin1Char('/') + QFile::decodeName(parsed.name);
    if (parsed.flags == 0) {
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: an earlier version wrote it, and it cannot show that "
                   "%2 is still the file it was made for. Check the file, then remove %1.")
                    .arg(journalPath, target),
                tr("the journal %1 of a write cut short, made by an earlier version, cannot show "
                   "that it fits the file: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    const int file = openat(folder, parsed.name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0) {
        const int failure = errno;
        if (failure == ENOENT) {
            return {Outcome::LeftAlone,
                    tr("Left the journal %1 alone: its file %2 is gone. Check whether it was renamed or "
                       "moved, then remove %1.")
                        .arg(journalPath, target),
                    tr("the journal %1 of a write cut short names no file there: %2")
                        .arg(journalPath, removeWhenChecked(journalPath))};
        }
        // Not reachable now (permissions, a medium away): kept for later.
        return {Outcome::Failed,
                tr("Cannot roll back the interrupted write of %1: %2").arg(target, errorText(failure)),
                tr("the write cut short that %1 journals cannot be rolled back (%2)")
                    .arg(journalPath, errorText(failure))};
    }
    struct stat status;
    Times times;
    bool same = fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<quint64>(status.st_dev) == parsed.device &&
                static_cast<quint64>(status.st_ino) == parsed.inode &&
                status.st_size >= std::min(parsed.oldLength, parsed.newLength) &&
                status.st_size <= std::max(parsed.oldLength, parsed.newLength);
    if (same && parsed.version >= 2 && timesOf(file, &times)) {
        // Another file in the freed inode was born later; a change time never goes back.
        same = (!parsed.times.hasBirth || !times.hasBirth ||
                (times.bornSeconds == parsed.times.bornSeconds &&
                 times.bornNanoseconds == parsed.times.bornNanoseconds)) &&
               (times.changedSeconds > parsed.times.changedSeconds ||
                (times.changedSeconds == parsed.times.changedSeconds &&
                 times.changedNanoseconds >= parsed.times.changedNanoseconds));
    }
    bool holdsNew = false;
    if (same) {
        same = parsed.flags == kHasNewBytes
                   ? holdsOldOrNew(file, journal, parsed, &holdsNew)
                   : holdsOldOrNewBlocks(file, status.st_size, journal, parsed, &holdsNew);
    }
    if (!same) {
        close(file);
        return {Outcome::LeftAlone,
                tr("Left the journal %1 alone: %2 is no longer the file it was made for, or was "
                   "changed since. Check the file, then remove %1.")
                    .arg(journalPath, target),
                tr("the journal %1 of a write cut short no longer fits the file, which was changed "
                   "since: %2")
                    .arg(journalPath, removeWhenChecked(journalPath))};
    }
    if (foundOnDisk && holdsNew) {
        // Synced first: the journal is all that would undo a torn file after a power cut.
        const bool synced = fsync(file) == 0;
        const int failure = errno;
        close(file);
        if (!synced) {
            return {Outcome::Failed, tr("Cannot finish the write of %1: %2").arg(target, errorText(failure)),
                    tr("the write that %1 journals cannot be finished (%2)")
                        .arg(journalPath, errorText(failure))};
        }
        if (unlinkat(folder, journalName.toLatin1().constData(), 0) != 0) {
            const int failure = errno;
            return {Outcome::FinishedJournalStays,
                    tr("The write of %1 had finished, but its journal %2 cannot be removed: %3. Remove %2.")
                        .arg(target, journalPath, errorText(failure)),
                    tr("its write had finished, but its journal %1 cannot be removed (%2): remove %1, then "
                       "write the file again")
                        .arg(journalPath, errorText(failure))};
        }
        fsync(folder);
        return {Outcome::Finished,
                tr("The write of %1 had finished: removed its journal %2").arg(target, journalPath),
                QString()};
    }
    const bool rolledBack = rollBack(file, journal, parsed);
    const int failure = errno;
    close(file);
    if (!rolledBack) {
        return {Outcome::Failed,
                tr("Cannot roll back the interrupted write of %1: %2").arg(target, errorText(failure)),
                tr("the write cut short that %1 journals cannot be rolled back (%2)")
                    .arg(journalPath, errorText(failure))};
    }
    if (unlinkat(folder, journalName.toLatin1().constData(), 0) != 0) {
        const int failure = errno;
        // The file is whole again; the journal would only roll it back once more.
        return {Outcome::RolledBackJournalStays,
                tr("Rolled back the interrupted write of %1, but cannot remove its journal %2: %3")
                    .arg(target, journalPath, errorText(failure)),
                tr("its write cut short was rolled back, but its journal %1 cannot be removed (%2): "
                   "remove %1, then write the file again")
                    .arg(journalPath, errorText(failure))};
    }
    fsync(folder);
    return {Outcome::RolledBack, tr("Rolled back the interrupted write of %1").arg(target), QString()};
}

} // namespace

// Opens a leftover of ours by name in its folder, checks that it is ours and
// takes its lock; -1 (and found set) when it is not to be touched.
int openOwn(int folder, const QString &path, Leftovers::Kind kind, Found *found)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const int descriptor = OwnFile::openToCheck(folder, name.constData());
    if (descriptor < 0) {
        const int failure = errno;
        *found = failure == ENOENT
                     ? Found{Outcome::NoJournal, QString(), QString()}
                     : Found{Outcome::LeftAlone, tr("Left %1 alone: %2").arg(path, errorText(failure)),
                             tr("its journal %1 cannot be looked into (%2)").arg(path, errorText(failure))};
        return -1;
    }
    struct stat status;
    OwnFile::Demands demands;
    demands.privateMode = kind != Leftovers::Kind::WriteCopy;
    QString reason = notOursBecause(OwnFile::check(descriptor, demands, &status));
    if (!reason.isEmpty()) {
        close(descriptor);
        if (kind == Leftovers::Kind::WriteJournal) {
            *found = {Outcome::LeftAlone,
                      tr("Left %1 alone: it is no journal of ours (%2). Check the file, then remove %1.")
                          .arg(path, reason),
                      tr("%1 lies where its journal goes, and it is no journal of ours (%2): %3")
                          .arg(path, reason, removeWhenChecked(path))};
        } else if (kind == Leftovers::Kind::WriteCopy) {
            *found = {
                Outcome::LeftAlone,
                tr("Left %1 alone: nothing shows it is an unfinished copy of ours (%2)").arg(path, reason),
                QString()};
        } else {
            // A journal still being written never blocks a write: another's under such a name is harmless.
            *found = {Outcome::NoJournal, QString(), QString()};
        }
        return -1;
    }
    // Held by a write of ours from the journal's start to its end, and by a recovery while it works.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        *found = {Outcome::InUse,
                  tr("Left %1 alone: another write or recovery of ours is using it").arg(path),
                  tr("another write or recovery of ours is using its journal %1: write the file again "
                     "once that is done")
                      .arg(path)};
        return -1;
    }
    // Locked once its writer was done with it: the name may be gone or another file's now.
    struct stat named;
    if (status.st_nlink == 0 || fstat(descriptor, &status) != 0 || status.st_nlink == 0 ||
        fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != status.st_ino || named.st_dev != status.st_dev) {
        close(descriptor);
        *found = {Outcome::NoJournal, QString(), QString()};
        return -1;
    }
    return descriptor;
}

Found recoverJournal(const QString &journalPath, const QByteArray &knownName)
{
    const int folder = openFolder(QFileInfo(journalPath).absolutePath());
    if (folder < 0) {
        const int failure = errno;
        return {failure == ENOENT ? Outcome::NoJournal : Outcome::Failed,
                tr("Cannot look for the journal %1: %2").arg(journalPath, errorText(failure)),
                tr("its journal %1 cannot be looked for (%2)").arg(journalPath, errorText(failure))};
    }
    Found found{Outcome::NoJournal, QString(), QString()};
    const int journal = openOwn(folder, journalPath, Leftovers::Kind::WriteJournal, &found);
    if (journal >= 0) {
        found = recoverOpen(folder, journalPath, journal, knownName, true);
        close(journal);
    }
    close(folder);
    return found;
}

Outcome recover(const QString &path, QString *message, QString *reason)
{
    const Found found = recoverJournal(journalPath(path), QFile::encodeName(QFileInfo(path).fileName()));
    if (message) {
        *message = found.message;
    }
    if (reason) {
        *reason = found.reason;
    }
    return found.outcome;
}

Outcome recover(Handle &journal, const QString &path, QString *message)
{
    // Our own write failed: whatever it got to goes back.
    const Found found = journal ? recoverOpen(journal.folder(), journal.path(), journal.descriptor(),
                                              QFile::encodeName(QFileInfo(path).fileName()), false)
                                : Found{Outcome::NoJournal, QString(), QString()};
    journal.release();
    if (message) {
        *message = found.message;
    }
    return found.outcome;
}

} // namespace WriteJournal
