#pragma once

#include <QString>
#include <QStringList>

// Moves that never replace or delete anything the user owns. The renames
// and free names they use are in model/ondisk/movesteps.h, shared with the
// recovery of an interrupted move.
namespace SafeMove {

// Moves one file to `to`, or, when that name is taken, to the first free name
// beside it ("03 track (2).flac"); *placed tells where it went. Across file
// systems the file is copied to a hidden name in the destination folder,
// flushed, compared byte for byte with the source and renamed into place
// without replacing anything; only then is the source removed. A journal
// beside the copy lets the next run finish or undo a move that was killed
// half way (MoveJournal::recoverInterruptedMoves). Any failure leaves the
// source as it was and no copy behind; *error holds the errno of the failure.
bool moveFile(const QString &from, const QString &to, QString *placed = nullptr, int *error = nullptr);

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
