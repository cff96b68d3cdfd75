#pragma once

#include <QtGlobal>

class QFile;
class QString;

struct stat;

// The steps on plain files that a move and the recovery of an interrupted
// one share: renames that never replace anything, the free names beside a
// taken one, and byte-for-byte checks.
namespace MoveSteps {

// What a move reads and writes at a time.
constexpr qint64 kChunk = 1 << 16;
// Free names tried beside a taken one: "x (2).flac" to "x (1000).flac".
constexpr int kMaxNames = 1000;

// Renames a file or folder; fails, with errno in *error, when anything exists
// at the destination or the rename crosses file systems (EXDEV).
bool renameNoReplace(const QString &from, const QString &to, int *error = nullptr);

// The n-th name tried for path: path itself for 1, "name (n).suffix" beyond.
QString numberedName(const QString &path, int n);

// Renames from to the first free name of to's (numberedName); *placed gets it.
bool renameToFreeName(const QString &from, const QString &to, QString *placed, int *error);

// A regular file (not a link to one) at path.
bool regularFile(const QString &path, struct stat *info);

// Removes the file at path; 0, or the errno of the failure.
int removeFile(const QString &path);

// Whether two open files hold the same bytes, read from their starts.
bool sameBytes(QFile &a, QFile &b);

} // namespace MoveSteps
