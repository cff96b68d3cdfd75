#include "model/formats/journalformat.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriteJournal {

namespace {

bool isHex(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

bool isRandomPart(const QString &text)
{
    return text.size() == kRandomLength && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.unicode() < 128 && std::isalnum(static_cast<unsigned char>(c.unicode()));
           });
}

} // namespace

QString tr(const char *text)
{
    return QCoreApplication::translate("WriteJournal", text);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ".corvalen-journal-" and the hash of a name.
bool isJournalName(const QString &name)
{
    const QString rest = name.mid(int(sizeof kJournalPrefix) - 1);
    return name.startsWith(QLatin1String(kJournalPrefix)) && rest.size() == kHashLength && isHex(rest);
}

// A journal being written under a name of its own, where the file system
// has no unnamed files: the journal's name, a dot and mkostemp's six.
bool isUnfinishedJournalName(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && isJournalName(name.left(dot)) && isRandomPart(name.mid(dot + 1));
}

bool isCopyName(const QString &name)
{
    const QString rest = name.mid(int(sizeof kCopyPrefix) - 1);
    return name.startsWith(QLatin1String(kCopyPrefix)) &&
           rest.size() == 2 * kSealHalfLength + 1 + kRandomLength && isHex(rest.left(2 * kSealHalfLength)) &&
           rest.at(2 * kSealHalfLength) == QLatin1Char('-') && isRandomPart(rest.right(kRandomLength));
}

bool isUnsealedCopyName(const QString &name)
{
    return name.startsWith(QLatin1String(kCopyPrefix)) && isRandomPart(name.mid(int(sizeof kCopyPrefix) - 1));
}

QByteArray copySeal(const QByteArray &fileName, const struct stat &status)
{
    QByteArray identity = fileName;
    identity.append('\0');
    const quint64 numbers[] = {
        static_cast<quint64>(status.st_dev),          static_cast<quint64>(status.st_ino),
        static_cast<quint64>(status.st_size),         static_cast<quint64>(status.st_mtim.tv_sec),
        static_cast<quint64>(status.st_mtim.tv_nsec)};
    for (const quint64 number : numbers) {
        const quint64 little = qToLittleEndian(number);
        identity.append(reinterpret_cast<const char *>(&little), sizeof little);
    }
    return QCryptographicHash::hash(fileName, QCryptographicHash::Sha1).toHex().left(kSealHalfLength) +
           QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(kSealHalfLength);
}

QString journalNameOf(const QByteArray &fileName)
{
    // Hashed: a long name plus the prefix could pass the longest name allowed.
    return QLatin1String(kJournalPrefix) +
           QString::fromLatin1(QCryptographicHash::hash(fileName, QCryptographicHash::Sha1).toHex());
}

// A name in the folder itself: no way out of it, nor onto the folder.
bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

int openFolder(const QString &path)
{
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The birth time tells a file from another that took its inode; not every
// file system keeps one.
bool timesOf(int descriptor, Times *times)
{
    struct statx status;
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_CTIME | STATX_BTIME, &status) != 0) {
        // A kernel without statx: the change time alone.
        struct stat plain;
        if (errno != ENOSYS || fstat(descriptor, &plain) != 0) {
            return false;
        }
        *times = Times();
        times->changedSeconds = plain.st_ctim.tv_sec;
        times->changedNanoseconds = static_cast<quint32>(plain.st_ctim.tv_nsec);
        return true;
    }
    times->changedSeconds = status.stx_ctime.tv_sec;
    times->changedNanoseconds = status.stx_ctime.tv_nsec;
    times->hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    times->bornSeconds = times->hasBirth ? status.stx_btime.tv_sec : 0;
    times->bornNanoseconds = times->hasBirth ? status.stx_btime.tv_nsec : 0;
    return true;
}

} // namespace WriteJournal
