#pragma once

#include <QString>

// Moves that never replace or delete anything the user owns.
namespace SafeMove {

// Renames a file or folder; fails, with errno in *error, when anything exists
// at the destination or the rename crosses file systems (EXDEV).
bool renameNoReplace(const QString &from, const QString &to, int *error = nullptr);

// Moves one file. Across file systems the file is copied to a hidden name in
// the destination folder, flushed, compared byte for byte with the source and
// renamed into place without replacing anything; only then is the source
// removed. Any failure leaves the source as it was and no copy behind.
bool moveFile(const QString &from, const QString &to);

// Joins a relative path below root and cleans it; empty when the result would
// not lie below root.
QString pathBelow(const QString &root, const QString &relative);

// Creates the folders of path below root, one by one; fails when root does not
// hold path or when an existing part of it is not a real folder (a symbolic
// link could lead anywhere).
bool makeFoldersBelow(const QString &root, const QString &path);

} // namespace SafeMove
