#include "services/chromaprintentry.h"

#include "http/localcache.h"

#include <QByteArray>
#include <QList>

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

QByteArray encode(const FileIdentity &identity, const QString &fingerprint)
{
    return kMagic + ' ' + QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.inode) +
           ' ' + QByteArray::number(identity.size) + ' ' + QByteArray::number(identity.modifiedNs) + '\n' +
           fingerprint.toUtf8();
}

bool decode(const QByteArray &bytes, FileIdentity *identity, QString *fingerprint)
{
    const int newline = bytes.indexOf('\n');
    if (newline < 0 || !bytes.startsWith(kMagic + ' ')) {
        return false;
    }
    const QList<QByteArray> fields = bytes.mid(kMagic.size() + 1, newline - kMagic.size() - 1).split(' ');
    quint64 numbers[4];
    if (fields.size() != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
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
    *fingerprint = QString::fromUtf8(text).trimmed();
    return identity->isValid();
}

QString lookup(const QString &path)
{
    LocalCache *entries = cache();
    const QString entry = LocalCache::hash(path);
    FileIdentity stored;
    QString fingerprint;
    if (!decode(entries->freshValue(entry), &stored, &fingerprint)) {
        return QString();
    }
    const FileIdentity now = FileIdentity::of(path);
    return now.isValid() && now == stored ? fingerprint : QString();
}

void store(const QString &path, const FileIdentity &identity, const QString &fingerprint)
{
    if (!identity.isValid() || fingerprint.trimmed().isEmpty()) {
        return;
    }
    cache()->insert(LocalCache::hash(path), encode(identity, fingerprint));
}

} // namespace ChromaprintEntry
