#pragma once

#include <QString>
#include <QtGlobal>

class LocalCache;

// What makes a file the one a fingerprint was made from. A path alone is not
// enough: moving or copying with times kept ("mv", "cp -p", an unpacked
// archive) puts another, older file under a fingerprinted path.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    // Of the file the path names now (through links); invalid when there is none.
    static FileIdentity of(const QString &path);

    bool isValid() const { return size >= 0; }
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// The "cp" cache entries: under the file's path, the identity of the file the
// fingerprint was made from and the fingerprint. An entry is used only while
// the file at its path is still that file.
namespace ChromaprintEntry {

LocalCache *cache();

QByteArray encode(const FileIdentity &identity, const QString &fingerprint);
// False for anything else, entries without an identity included.
bool decode(const QByteArray &bytes, FileIdentity *identity, QString *fingerprint);

// The fingerprint stored for the path when the file there now is the one it was
// made from; empty otherwise.
QString lookup(const QString &path);
// Stores the fingerprint of the file with that identity; nothing when the
// identity is invalid.
void store(const QString &path, const FileIdentity &identity, const QString &fingerprint);

} // namespace ChromaprintEntry
