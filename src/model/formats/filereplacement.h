#pragma once

#include <QString>

// Gives an existing regular file new content so that a failure at any point
// (a full disk, a file size limit, a crash) leaves the old content whole.
// The new content goes into a temporary file in the same folder that takes
// the owner, group and permissions of the old one, and is renamed over it.
// When renaming would lose something of the file (a second hard link,
// extended attributes such as ACLs, an owner or group it cannot be given) or
// the folder takes no new files, the content is written in place instead,
// and on a failed write the old content is put back. Returns false on
// failure; path must name the file itself, not a link to it.
bool replaceFileContent(const QString &path, const char *data, qint64 size, const char *oldData,
                        qint64 oldSize);

// For files too large to hold in memory: a copy of the file beside it (same
// owner, group and permissions, made with copy_file_range) that is renamed
// over it once written. makeReplacementCopy gives -1 when renaming would lose
// something of the file or the copy cannot be made; the caller then writes
// in place. The descriptor is open for reading and writing.
int makeReplacementCopy(const QString &path, QByteArray *copyName);
// Flushes the copy to disk, closes it and renames it over path; on failure
// the copy is removed and false returned.
bool commitReplacementCopy(int descriptor, const QByteArray &copyName, const QString &path);
void discardReplacementCopy(int descriptor, const QByteArray &copyName);
