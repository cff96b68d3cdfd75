#include "services/chromaprintentry.h"

#include "http/localcache.h"

#include <QByteArray>
#include <QList>

#include <limits>

namespace {

// The fingerprint's length in bytes closes the header: an entry cut by a crash
// (short, or with NULs where its end did not reach the disk) is no entry.
// Entries of older forms cannot tell a cut one from a whole one: they read as
// no entry, so that their files are fingerprinted once more.
const QByteArray kMagic = QByteArrayLiteral("corvalen-cp 2");

bool readNumber(const QByteArray &text, quint64 *value)
{
    bool ok = false;
    *value = text.toULongLong(&ok);
    return ok;
}

} // namespace

namespace ChromaprintEntry {

LocalCache *cache()
{
    LocalCache *entries = LocalCache::instance(QStringLiteral("cp"));
    // Fingerprints never go stale and are never trimmed.
    entries->setMaxSeconds(0);
    entries->setMaxSize(0);
    return entries;
}

QByteArray encode(const FileIdentity &identity, const QString &fingerprint, int duration)
{
    const QByteArray text = fingerprint.toUtf8();
    return kMagic + ' ' + QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.inode) +
           ' ' + QByteArray::number(identity.size) + ' ' + QByteArray::number(identity.modifiedNs) + ' ' +
           QByteArray::number(qMax(duration, 0)) + ' ' + QByteArray::number(text.size()) + '\n' + text;
}

bool decode(const QByteArray &bytes, FileIdentity *identity, QString *fingerprint, int *duration)
{
    const int newline = bytes.indexOf('\n');
    if (newline < 0 || !bytes.startsWith(kMagic + ' ')) {
        return false;
    }
    const QList<QByteArray> fields = bytes.mid(kMagic.size() + 1, newline - kMagic.size() - 1).split(' ');
    // The identity, the measured duration (0 when unknown), the fingerprint's length.
    quint64 numbers[6] = {0, 0, 0, 0, 0, 0};
    if (fields.size() != 6) {
        return false;
    }
    for (int i = 0; i < fields.size(); ++i) {
        if (!readNumber(fields.at(i), &numbers[i])) {
            return false;
        }
    }
    const QByteArray text = bytes.mid(newline + 1);
    if (quint64(text.size()) != numbers[5] || text.contains('\0')) {
        return false;
    }
    identity->device = numbers[0];
    identity->inode = numbers[1];
    identity->size = qint64(numbers[2]);
    identity->modifiedNs = qint64(numbers[3]);
    if (duration) {
        *duration = numbers[4] <= quint64(std::numeric_limits<int>::max()) ? int(numbers[4]) : 0;
    }
    *fingerprint = QString::fromUtf8(text).trimmed();
    return identity->isValid() && !fingerprint->isEmpty();
}

QString lookup(const QString &path, int *duration)
{
    LocalCache *entries = cache();
    const QString entry = LocalCache::hash(path);
    FileIdentity stored;
    QString fingerprint;
    int storedDuration = 0;
    if (duration) {
        *duration = 0;
    }
    if (!decode(entries->freshValue(entry), &stored, &fingerprint, &storedDuration)) {
        return QString();
    }
    const FileIdentity now = FileIdentity::of(path);
    if (!now.isValid() || !(now == stored)) {
        return QString();
    }
    if (duration) {
        *duration = storedDuration;
    }
    return fingerprint;
}

void store(const QString &path, const FileIdentity &identity, const QString &fingerprint, int duration)
{
    if (!identity.isValid() || fingerprint.trimmed().isEmpty()) {
        return;
    }
    cache()->insert(LocalCache::hash(path), encode(identity, fingerprint, duration));
}

} // namespace ChromaprintEntry
