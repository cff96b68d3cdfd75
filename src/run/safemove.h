#pragma once

#include <QString>
#include <QStringList>

// Moves that never replace or delete anything the user owns.
namespace SafeMove {

// Renames a file or folder; fails, with errno in *error, when anything exists
// at the destination or the rename crosses file systems (EXDEV).
bool renameNoReplace(const QString &from, const QString &to, int *error = nullptr);

// Moves one file to `to`, or, when that name is taken, to the first free name
// beside it ("03 track (2).flac"); *placed tells where it went. Across file
// systems the file is copied to a hidden name in the destination folder,
// flushed, compared byte for byte with the source and renamed into place
// without replacing anything; only then is the source removed. A journal
// beside the copy lets the next run finish or undo a move that was killed
// half way (recoverInterruptedMoves). Any failure leaves the source as it was
// and no copy behind; *error holds the errno of the failure.
bool moveFile(const QString &from, const QString &to, QString *placed = nullptr, int *error = nullptr);

// The n-th name tried for path: path itself for 1, "name (n).suffix" beyond.
QString numberedName(const QString &path, int n);

// Finishes (the copy the journal names reached its place whole: the source
// goes) or undoes (the copy goes, the source stays) every move below root
// that was interrupted, and returns one line for the log per move. Journals
// that are not ours or cannot be read are left in place, and named with any
// copy left beside them in *warnings.
QStringList recoverInterruptedMoves(const QString &root, QStringList *warnings = nullptr);

// Joins a relative path below root and cleans it; empty when the result would
// not lie below root.
QString pathBelow(const QString &root, const QString &relative);

// Creates the folders of path below root, one by one; fails when root does not
// hold path or when an existing part of it is not a real folder (a symbolic
// link could lead anywhere). *made, when given, gets the folders it created,
// outermost first, even when it fails.
bool makeFoldersBelow(const QString &root, const QString &path, QStringList *made = nullptr);

// Removes the folders makeFoldersBelow() made, innermost first, as far as
// they are still empty: what a move that failed made is gone with it.
void removeMadeFolders(const QStringList &made);

} // namespace SafeMove
