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
