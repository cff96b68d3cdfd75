#include "run/safemove.h"

#include "model/fileidentity.h"
#include "model/formats/ownfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeMove {

namespace {

constexpr qint64 kChunk = 1 << 16;
// Free names tried beside a taken one: "x (2).flac" to "x (1000).flac".
constexpr int kMaxNames = 1000;
const char kMovePrefix[] = ".corvalen-move-";
const char kJournalSuffix[] = ".journal";
constexpr int kNameLetters = 12;
// The first line of every move journal; a journal without it is not of this form.
const QByteArray kJournalMagic = QByteArrayLiteral("corvalen-move 2");

bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool sameBytes(QFile &a, QFile &b)
{
    if (a.size() != b.size() || !a.seek(0) || !b.seek(0)) {
        return false;
    }
    while (true) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left != right) {
            return false;
        }
        if (left.isEmpty()) {
            return a.atEnd() && b.atEnd();
        }
    }
}

QString text(const char *source)
{
    return QCoreApplication::translate("SafeMove", source);
}

// A regular file (not a link to one) at path.
bool regularFile(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISREG(info->st_mode);
}

bool sameFileBytes(const QString &left, const QString &right)
{
    QFile a(left);
    QFile b(right);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && sameBytes(a, b);
}

int removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

const char kNameDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";

QString copyName()
{
    QString name = QString::fromLatin1(kMovePrefix);
    for (int i = 0; i < kNameLetters; ++i) {
        name += QLatin1Char(kNameDigits[QRandomGenerator::system()->bounded(36)]);
    }
    return name;
}

// Exactly a name copyName() makes: the user's own ".corvalen-move-notes.txt" is not one.
bool isCopyName(const QString &name)
{
    const QString prefix = QString::fromLatin1(kMovePrefix);
    if (name.size() != prefix.size() + kNameLetters || !name.startsWith(prefix)) {
        return false;
    }
    for (int i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
            return false;
        }
    }
    return true;
}

bool isJournalName(const QString &name)
{
    return name.endsWith(QLatin1String(kJournalSuffix)) &&
           isCopyName(name.left(name.size() - int(qstrlen(kJournalSuffix))));
}

// A regular file of the running user, not a link: something we may have made.
bool ownFile(const QString &path, struct stat *info)
{
    return regularFile(path, info) && info->st_uid == ::geteuid();
}

void syncFolderOf(const QString &path)
{
    syncFolder(QFileInfo(path).absolutePath());
}

QJsonObject identityRecord(const FileIdentity &identity)
{
    return {{QStringLiteral("device"), QString::number(identity.device)},
            {QStringLiteral("inode"), QString::number(identity.inode)},
            {QStringLiteral("size"), QString::number(identity.size)},
            {QStringLiteral("modified"), QString::number(identity.modifiedNs)}};
}

bool readIdentity(const QJsonObject &record, FileIdentity *identity)
{
    bool ok[4] = {false, false, false, false};
    identity->device = record.value(QStringLiteral("device")).toString().toULongLong(&ok[0]);
    identity->inode = record.value(QStringLiteral("inode")).toString().toULongLong(&ok[1]);
    identity->size = record.value(QStringLiteral("size")).toString().toLongLong(&ok[2]);
    identity->modifiedNs = record.value(QStringLiteral("modified")).toString().toLongLong(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3] && identity->isValid();
}

bool writeAll(int descriptor, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Flushed to disk before the copy exists, so that whatever moment a kill
// picks, the next run knows the source and the copy of the move.
bool writeJournal(const QString &path, const QByteArray &record, int *error)
{
    const QByteArray content = kJournalMagic + '\n' + record + '\n';
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = errno;
        return false;
    }
    const bool written =
        writeAll(descriptor, content.constData(), content.size()) && ::fsync(descriptor) == 0;
    *error = written ? 0 : (errno ? errno : EIO);
    ::close(descriptor);
    if (!written) {
        removeFile(path);
    }
    return written;
}

// The copy as it is once whole: until this line is on disk, no file is taken for the copy of the move.
bool recordCopy(const QString &journal, const FileIdentity &copy)
{
    const int descriptor =
        ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const QByteArray line = QJsonDocument(identityRecord(copy)).toJson(QJsonDocument::Compact) + '\n';
    const bool written = writeAll(descriptor, line.constData(), line.size()) && ::fsync(descriptor) == 0;
    ::close(descriptor);
    return written;
}

bool renameToFreeName(const QString &from, const QString &to, QString *placed, int *error)
{
    for (int n = 1; n <= kMaxNames; ++n) {
        const QString candidate = numberedName(to, n);
        int failure = 0;
        if (renameNoReplace(from, candidate, &failure)) {
            *placed = candidate;
            return true;
        }
        if (failure != EEXIST) {
            *error = failure;
            return false;
        }
    }
    *error = EEXIST;
    return false;
}

bool copyAcross(const QString &from, const QString &to, QString *placed, int *error)
{
    struct stat sourceStat;
    if (!regularFile(from, &sourceStat)) {
        *error = EINVAL;
        return false;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = EACCES;
        return false;
    }
    const QString folder = QFileInfo(to).absolutePath();
    // Hidden, so that a folder walk never takes a copy in progress for music.
    const QString name = copyName();
    const QString copyPath = folder + QLatin1Char('/') + name;
    const QString journal = copyPath + QLatin1String(kJournalSuffix);
    QJsonObject record = identityRecord(FileIdentity::of(sourceStat));
    record.insert(QStringLiteral("source"), QDir::cleanPath(QFileInfo(from).absoluteFilePath()));
    record.insert(QStringLiteral("copy"), name);
    record.insert(QStringLiteral("destination"), to);
    if (!writeJournal(journal, QJsonDocument(record).toJson(QJsonDocument::Compact), error)) {
        return false;
    }
    syncFolder(folder);
    const auto giveUp = [&](int failure) {
        removeFile(copyPath);
        removeFile(journal);
        *error = failure ? failure : EIO;
        return false;
    };
    const int descriptor =
        ::open(QFile::encodeName(copyPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int failure = errno;
        removeFile(journal);
        *error = failure;
        return false;
    }
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray chunk = source.read(kChunk);
        copied = !chunk.isEmpty() && writeAll(descriptor, chunk.constData(), chunk.size());
    }
    int writeFailure = errno;
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    copied = copied && source.error() == QFileDevice::NoError;
    if (copied) {
        ::fchmod(descriptor, sourceStat.st_mode & 07777);
        ::futimens(descriptor, times);
        copied = ::fsync(descriptor) == 0;
        writeFailure = errno;
    }
    struct stat copyStat;
    copied = copied && ::fstat(descriptor, &copyStat) == 0;
    ::close(descriptor);
    if (!copied) {
        return giveUp(writeFailure);
    }
    // Read back what reached the file, not what was meant to.
    QFile written(copyPath);
    if (!written.open(QIODevice::ReadOnly) || !sameBytes(source, written)) {
        return giveUp(EIO);
    }
    written.close();
    if (!recordCopy(journal, FileIdentity::of(copyStat))) {
        return giveUp(errno);
    }
    QString target;
    int failure = 0;
    if (!renameToFreeName(copyPath, to, &target, &failure)) {
        return giveUp(failure);
    }
    syncFolder(folder);
    source.close();
    failure = removeFile(from);
    if (failure != 0) {
        // The copy is ours (nothing was there before): the source stays the only one.
        removeFile(target);
        removeFile(journal);
        *error = failure;
        return false;
    }
    // The journal goes only once the source is gone for good: a power cut must not bring back both.
    syncFolderOf(from);
    removeFile(journal);
    *placed = target;
    return true;
}

struct MoveRecord
{
    QString source;
    QString copy;
    QString destination;
    FileIdentity sourceIdentity;
    // Valid once the whole copy was on disk.
    FileIdentity copyIdentity;
};

enum class JournalTrust
{
    Ours,
    NotOurs, // not made by this program for this user: never acted on
    Damaged, // ours, but it cannot be read (cut by a crash, a changed byte, an older form)
};

// A journal is acted on only when all of it proves it ours: its name, that it is a
// plain file of the running user that only they can read, and its content.
JournalTrust readJournal(const QString &path, MoveRecord *record)
{
    const QFileInfo info(path);
    if (!isJournalName(info.fileName())) {
        return JournalTrust::NotOurs;
    }
    const int descriptor = OwnFile::openToCheck(AT_FDCWD, QFile::encodeName(path).constData());
    if (descriptor < 0) {
        return JournalTrust::NotOurs;
    }
    struct stat status;
    QByteArray content;
    // A journal is a few paths long.
    constexpr qint64 kMaxJournal = 65536;
    OwnFile::Demands demands;
    demands.privateMode = true;
    demands.singleLink = true;
    const bool plain = OwnFile::check(descriptor, demands, &status) == OwnFile::Refusal::None;
    if (plain && status.st_size <= kMaxJournal) {
        content.resize(int(status.st_size));
        qint64 done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(descriptor, content.data() + done, size_t(content.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += n;
        }
        content.truncate(int(done));
    }
    ::close(descriptor);
    if (!plain) {
        return JournalTrust::NotOurs;
    }
    const QList<QByteArray> lines = content.split('\n');
    // The magic, the record, then (once the copy was whole) its identity and an empty rest.
    if (lines.size() < 3 || lines.at(0) != kJournalMagic) {
        return JournalTrust::Damaged;
    }
    QJsonParseError error;
    const QJsonObject fields = QJsonDocument::fromJson(lines.at(1), &error).object();
    if (error.error != QJsonParseError::NoError) {
        return JournalTrust::Damaged;
    }
    record->source = fields.value(QStringLiteral("source")).toString();
    record->copy = fields.value(QStringLiteral("copy")).toString();
    record->destination = fields.value(QStringLiteral("destination")).toString();
    const QString folder = info.absolutePath();
    // Only names of our own, beside the journal, are ever touched.
    if (!readIdentity(fields, &record->sourceIdentity) || !QFileInfo(record->source).isAbsolute() ||
        QDir::cleanPath(record->source) != record->source ||
        record->copy + QLatin1String(kJournalSuffix) != info.fileName() ||
        QFileInfo(record->destination).absolutePath() != folder ||
        QFileInfo(record->destination).fileName().isEmpty()) {
        return JournalTrust::Damaged;
    }
    // A line cut short by a kill is no identity: the copy never went anywhere.
    if (lines.size() >= 4 && lines.last().isEmpty()) {
        const QJsonObject copy = QJsonDocument::fromJson(lines.at(2)).object();
        if (!readIdentity(copy, &record->copyIdentity)) {
            record->copyIdentity = FileIdentity();
        }
    }
    return JournalTrust::Ours;
}

// Gives a copy of ours that no journal can explain a name that says what it is.
QString keepUnfinishedCopy(const QString &copy, int *failure)
{
    const QFileInfo file(copy);
    const QString name = text("Unfinished copy of an interrupted move (%1)")
                             .arg(file.fileName().mid(int(qstrlen(kMovePrefix))));
    QString kept;
    if (!renameToFreeName(copy, file.path() + QLatin1Char('/') + name, &kept, failure)) {
        return QString();
    }
    return kept;
}

// The file a finished copy became: one of the names it could take, and the very file the copy was.
QString placedCopy(const MoveRecord &record)
{
    if (!record.copyIdentity.isValid()) {
        return QString();
    }
    for (int n = 1; n <= kMaxNames; ++n) {
        const QString candidate = numberedName(record.destination, n);
        struct stat info;
        if (regularFile(candidate, &info) && FileIdentity::of(info) == record.copyIdentity) {
            return candidate;
        }
    }
    return QString();
}

// One interrupted move, from its journal; the journal goes once the move is finished or undone.
void recoverMove(const QString &journal, QStringList *notes, QStringList *warnings)
{
    MoveRecord record;
    const JournalTrust trust = readJournal(journal, &record);
    if (trust == JournalTrust::NotOurs) {
        warnings->append(text("%1 is not the journal of a move made by this program for this user; it was "
                              "left alone.")
                             .arg(journal));
        return;
    }
    const QString copyPath = journal.left(journal.size() - int(qstrlen(kJournalSuffix)));
    struct stat info;
    if (trust == JournalTrust::Damaged) {
        QString warning =
            text("The journal %1 of an interrupted move cannot be read; it was left in place.").arg(journal);
        if (ownFile(copyPath, &info)) {
            int failure = 0;
            const QString kept = info.st_size == 0 ? QString() : keepUnfinishedCopy(copyPath, &failure);
            if (info.st_size == 0) {
                removeFile(copyPath);
            } else if (kept.isEmpty()) {
                warning +=
                    QLatin1Char(' ') + text("The copy that move began, %1, cannot be named: %2")
                                           .arg(copyPath, QString::fromLocal8Bit(std::strerror(failure)));
            } else {
                warning += QLatin1Char(' ') +
                           text("The copy that move began is kept as %1; it may be incomplete.").arg(kept);
            }
        }
        warnings->append(warning);
        return;
    }
    const QString &source = record.source;
    struct stat sourceInfo;
    const bool sourceThere = regularFile(source, &sourceInfo);
    if (ownFile(copyPath, &info)) {
        // The copy never reached its place, so the source was never touched.
        if (sourceThere) {
            removeFile(copyPath);
            notes->append(
                text("An interrupted move of %1 was undone: the file stays where it was.").arg(source));
        } else {
            QString kept;
            int failure = 0;
            if (!renameToFreeName(copyPath, record.destination, &kept, &failure)) {
                // Without its journal it would be lost from sight: the journal stays.
                warnings->append(text("An interrupted move of %1 left a copy at %2 that cannot be named: %3")
                                     .arg(source, copyPath, QString::fromLocal8Bit(std::strerror(failure))));
                return;
            }
            syncFolderOf(kept);
            if (FileIdentity::of(info) == record.copyIdentity) {
                notes->append(
                    text("An interrupted move of %1 left its only copy, now %2.").arg(source, kept));
            } else {
                warnings->append(
                    text("An interrupted move of %1 left its only copy, now %2; it may be incomplete.")
                        .arg(source, kept));
            }
        }
    } else if (sourceThere) {
        // Finished when the copy reached one of the names it could take, and the source is
        // still the file the move began with; any other file there is no proof.
        const QString placed =
            FileIdentity::of(sourceInfo) == record.sourceIdentity ? placedCopy(record) : QString();
        if (placed.isEmpty() || !sameFileBytes(source, placed)) {
            notes->append(
                text("An interrupted move of %1 was undone: the file stays where it was.").arg(source));
        } else if (const int failure = removeFile(source)) {
            warnings->append(text("An interrupted move of %1 to %2 could not be finished: %3")
                                 .arg(source, placed, QString::fromLocal8Bit(std::strerror(failure))));
        } else {
            syncFolderOf(source);
            notes->append(text("An interrupted move of %1 to %2 was finished.").arg(source, placed));
        }
    } else {
        notes->append(text("An interrupted move of %1 to %2 was finished.").arg(source, record.destination));
    }
    removeFile(journal);
}

} // namespace

bool renameNoReplace(const QString &from, const QString &to, int *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
        // A file system without the flag: a hard link cannot replace anything either.
        // Folders are not moved there at all.
        struct stat info;
        if (::lstat(source.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            if (::link(source.constData(), target.constData()) == 0) {
                if (::unlink(source.constData()) == 0) {
                    return true;
                }
                failure = errno;
                ::unlink(target.constData());
            } else {
                failure = errno;
            }
        }
    }
    if (error) {
        *error = failure;
    }
    return false;
}

bool moveFile(const QString &from, const QString &to, QString *placed, int *error)
{
    QString target;
    int failure = 0;
    bool moved = renameToFreeName(from, to, &target, &failure);
    if (!moved && failure == EXDEV) {
        moved = copyAcross(from, to, &target, &failure);
    }
    if (placed) {
        *placed = moved ? target : QString();
    }
    if (error) {
        *error = moved ? 0 : failure;
    }
    return moved;
}

QString numberedName(const QString &path, int n)
{
    if (n <= 1) {
        return path;
    }
    const QFileInfo info(path);
    const QString name = info.fileName();
    // "track.flac" and "a.b.flac" number before the last suffix; ".hidden" has none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return info.path() + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + suffix;
}

QStringList recoverInterruptedMoves(const QString &root, QStringList *warnings)
{
    QStringList notes;
    QStringList ownWarnings;
    QStringList *warned = warnings ? warnings : &ownWarnings;
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        return notes;
    }
    QStringList journals;
    QStringList copies;
    QDirIterator it(root, {QString::fromLatin1(kMovePrefix) + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (isJournalName(name)) {
            journals.append(path);
        } else if (isCopyName(name)) {
            copies.append(path);
        }
    }
    for (const QString &journal : qAsConst(journals)) {
        recoverMove(journal, &notes, warned);
    }
    // Copies without a journal: made and killed before anything was written
    // into them, or left by a build that kept no journal.
    for (const QString &copy : qAsConst(copies)) {
        struct stat info;
        if (QFileInfo::exists(copy + QLatin1String(kJournalSuffix)) || !ownFile(copy, &info)) {
            continue;
        }
        if (info.st_size == 0) {
            removeFile(copy);
            continue;
        }
        int failure = 0;
        const QString kept = keepUnfinishedCopy(copy, &failure);
        if (!kept.isEmpty()) {
            warned->append(
                text("A copy left by an interrupted move is kept as %1; it may be incomplete.").arg(kept));
        }
    }
    return notes;
}

QString pathBelow(const QString &root, const QString &relative)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
    if (!joined.startsWith(cleanRoot + QLatin1Char('/'))) {
        return QString();
    }
    return joined;
}

bool makeFoldersBelow(const QString &root, const QString &path, QStringList *made)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (!QDir().mkpath(cleanRoot)) {
        return false;
    }
    if (cleanPath == cleanRoot) {
        return true;
    }
    if (!cleanPath.startsWith(cleanRoot + QLatin1Char('/'))) {
        return false;
    }
    QString folder = cleanRoot;
    const QStringList parts = cleanPath.mid(cleanRoot.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        folder += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(folder);
        struct stat info;
        if (::lstat(name.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return false;
            }
        } else if (errno != ENOENT) {
            return false;
        } else {
            const bool madeHere = ::mkdir(name.constData(), 0777) == 0;
            if (madeHere && made) {
                made->append(folder);
            }
            if (!madeHere && errno != EEXIST) {
                return false;
            }
            if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                // Made by someone else meanwhile, and not as a folder.
                return false;
            }
        }
    }
    return true;
}

void removeMadeFolders(const QStringList &made)
{
    const int failure = errno;
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        // rmdir() takes only an empty folder: anything put there since stays.
        if (::rmdir(QFile::encodeName(*it).constData()) != 0) {
            break;
        }
    }
    errno = failure;
}

} // namespace SafeMove
