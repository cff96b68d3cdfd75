#include "services/chromaprintentry.h"

#include "http/localcache.h"

#include <QByteArray>
#include <QList>

#include <limits>

namespace {

// Entries of an older form (the fingerprint alone) read as no entry, so that
// their files are fingerprinted once more.
const QByteArray kMagic = QByteArrayLiteral("corvalen-cp 1");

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
    QByteArray line = kMagic + ' ' + QByteArray::number(identity.device) + ' ' +
                      QByteArray::number(identity.inode) + ' ' + QByteArray::number(identity.size) + ' ' +
                      QByteArray::number(identity.modifiedNs);
    if (duration > 0) {
        line += ' ' + QByteArray::number(duration);
    }
    return line + '\n' + fingerprint.toUtf8();
}

bool decode(const QByteArray &bytes, FileIdentity *identity, QString *fingerprint, int *duration)
{
    const int newline = bytes.indexOf('\n');
    if (newline < 0 || !bytes.startsWith(kMagic + ' ')) {
        return false;
    }
    const QList<QByteArray> fields = bytes.mid(kMagic.size() + 1, newline - kMagic.size() - 1).split(' ');
    // The identity, then the measured duration where the entry keeps one.
    quint64 numbers[5] = {0, 0, 0, 0, 0};
    if (fields.size() != 4 && fields.size() != 5) {
        return false;
    }
    for (int i = 0; i < fields.size(); ++i) {
        if (!readNumber(fields.at(i), &numbers[i])) {
            return false;
        }
    }
    QByteArray text = bytes.mid(newline + 1);
    const int nul = text.indexOf('\0');
    if (nul >= 0) {
        text.truncate(nul);
    }
    identity->device = numbers[0];
    identity->inode = numbers[1];
    identity->size = qint64(numbers[2]);
    identity->modifiedNs = qint64(numbers[3]);
    if (duration) {
        *duration = numbers[4] <= quint64(std::numeric_limits<int>::max()) ? int(numbers[4]) : 0;
    }
    *fingerprint = QString::fromUtf8(text).trimmed();
    return identity->isValid();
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
