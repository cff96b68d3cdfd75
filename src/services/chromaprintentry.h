#pragma once

#include "model/fileidentity.h"

#include <QString>

class LocalCache;

// The "cp" cache entries: under the file's path, the identity of the file the
// fingerprint was made from, the duration the fingerprinter measured (0 when
// unknown), the fingerprint's length and the fingerprint. An entry is used
// only while the file at its path is still that file, and only when it is
// whole.
namespace ChromaprintEntry {

LocalCache *cache();

QByteArray encode(const FileIdentity &identity, const QString &fingerprint, int duration = 0);
// False for anything else: entries without an identity, of an older form, or
// not whole (cut short by a crash) included.
bool decode(const QByteArray &bytes, FileIdentity *identity, QString *fingerprint, int *duration = nullptr);

// The fingerprint stored for the path when the file there now is the one it was
// made from, with the duration stored beside it; empty otherwise.
QString lookup(const QString &path, int *duration = nullptr);
// Stores the fingerprint of the file with that identity; nothing when the
// identity is invalid.
void store(const QString &path, const FileIdentity &identity, const QString &fingerprint, int duration = 0);

} // namespace ChromaprintEntry
