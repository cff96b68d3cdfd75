#include "model/ondisk/movejournal.h"

#include "model/ondisk/foldersync.h"
#include "model/ondisk/leftovers.h"
#include "model/ondisk/movesteps.h"
#include "model/ondisk/ownfile.h"
#include "model/ondisk/positionalio.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The move journal: its form on disk, its reading, and the recovery of a move cut short.

namespace MoveJournal {

namespace {

using MoveSteps::regularFile;
using MoveSteps::removeFile;

// The first line of every move journal; a journal without it is not of this form.
const QByteArray kJournalMagic = QByteArrayLiteral("corvalen-move 2");
const char kNameDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";

QString text(const char *source)
{
    return QCoreApplication::translate("SafeMove", source);
}

bool sameFileBytes(const QString &left, const QString &right)
{
    QFile a(left);
    QFile b(right);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && MoveSteps::sameBytes(a, b);
}

// A regular file of the running user, not a link: something we may have made.
bool ownFile(const QString &path, struct stat *info)
{
    return regularFile(path, info) && info->st_uid == ::geteuid();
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

enum class JournalTrust
{
    Ours,
    NotOurs, // not made by this program for this user: never acted on
    Damaged, // ours, but it cannot be read (cut by a crash, a changed byte, an older form)
};

// A journal is acted on only when all of it proves it ours: its name, that it is a
// plain file of the running user that only they can read, and its content.
JournalTrust readJournal(const QString &path, Record *record)
{
    const QFileInfo info(path);
    if (Leftovers::kindOf(info.fileName()) != Leftovers::Kind::MoveJournal) {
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
    if (!MoveSteps::renameToFreeName(copy, file.path() + QLatin1Char('/') + name, &kept, failure)) {
        return QString();
    }
    return kept;
}

// The file a finished copy became: one of the names it could take, and the very file the copy was.
QString placedCopy(const Record &record)
{
    if (!record.copyIdentity.isValid()) {
        return QString();
    }
    for (int n = 1; n <= MoveSteps::kMaxNames; ++n) {
        const QString candidate = MoveSteps::numberedName(record.destination, n);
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
    Record record;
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
            if (!MoveSteps::renameToFreeName(copyPath, record.destination, &kept, &failure)) {
                // Without its journal it would be lost from sight: the journal stays.
                warnings->append(text("An interrupted move of %1 left a copy at %2 that cannot be named: %3")
                                     .arg(source, copyPath, QString::fromLocal8Bit(std::strerror(failure))));
                return;
            }
            syncFolder(QFileInfo(kept).absolutePath());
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
            syncFolder(QFileInfo(source).absolutePath());
            notes->append(text("An interrupted move of %1 to %2 was finished.").arg(source, placed));
        }
    } else {
        notes->append(text("An interrupted move of %1 to %2 was finished.").arg(source, record.destination));
    }
    removeFile(journal);
}

} // namespace

QString newCopyName()
{
    QString name = QString::fromLatin1(kMovePrefix);
    for (int i = 0; i < kNameLetters; ++i) {
        name += QLatin1Char(kNameDigits[QRandomGenerator::system()->bounded(36)]);
    }
    return name;
}

// Flushed to disk before the copy exists, so that whatever moment a kill
// picks, the next run knows the source and the copy of the move.
bool begin(const QString &path, const Record &record, int *error)
{
    QJsonObject fields = identityRecord(record.sourceIdentity);
    fields.insert(QStringLiteral("source"), record.source);
    fields.insert(QStringLiteral("copy"), record.copy);
    fields.insert(QStringLiteral("destination"), record.destination);
    const QByteArray content =
        kJournalMagic + '\n' + QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = errno;
        return false;
    }
    const bool written =
        writeAt(descriptor, content.constData(), content.size(), 0) && ::fsync(descriptor) == 0;
    *error = written ? 0 : (errno ? errno : EIO);
    ::close(descriptor);
    if (!written) {
        removeFile(path);
    }
    return written;
}

// Until this line is on disk, no file is taken for the copy of the move.
bool recordCopy(const QString &path, const FileIdentity &copy)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const QByteArray line = QJsonDocument(identityRecord(copy)).toJson(QJsonDocument::Compact) + '\n';
    // Under O_APPEND Linux appends whatever offset pwrite gets; the end is passed for the rule's sake.
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    const bool written =
        end >= 0 && writeAt(descriptor, line.constData(), line.size(), end) && ::fsync(descriptor) == 0;
    ::close(descriptor);
    return written;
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
        const Leftovers::Kind kind = Leftovers::kindOf(name);
        if (kind == Leftovers::Kind::MoveJournal) {
            journals.append(path);
        } else if (kind == Leftovers::Kind::MoveCopy) {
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

} // namespace MoveJournal
