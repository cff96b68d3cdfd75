#include "model/ondisk/journalformat.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The pieces of a write journal's layout that its writer and its recovery share.

namespace WriteJournal {

QString tr(const char *text)
{
    return QCoreApplication::translate("WriteJournal", text);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray copySeal(const QByteArray &fileName, const struct stat &status)
{
    QByteArray identity = fileName;
    identity.append('\0');
    const quint64 numbers[] = {static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                               static_cast<quint64>(status.st_size),
                               static_cast<quint64>(status.st_mtim.tv_sec),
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
