#pragma once

#include "model/fileidentity.h"

#include <QString>
#include <QStringList>

// The journal of a move across file systems, kept beside the move's copy
// from before the copy exists until the source is gone: whatever moment a
// kill picks, the next run knows the source and the copy of the move, and
// finishes or undoes it.
namespace MoveJournal {

const char kMovePrefix[] = ".corvalen-move-";
const char kJournalSuffix[] = ".journal";
// The letters after the prefix in a copy's name.
constexpr int kNameLetters = 12;

struct Record
{
    QString source;
    // The copy's name, in the destination's folder, where the journal is too.
    QString copy;
    QString destination;
    FileIdentity sourceIdentity;
    // Valid once the whole copy was on disk.
    FileIdentity copyIdentity;
};

// A hidden name for a new copy: the prefix and kNameLetters random letters.
QString newCopyName();

// Writes the journal at path for record (all but the copy's identity) and
// syncs it; false with *error set, and nothing left, when it cannot.
bool begin(const QString &path, const Record &record, int *error);

// Adds the copy as it is once whole to the journal at path, synced.
bool recordCopy(const QString &path, const FileIdentity &copy);

// Finishes (the copy the journal names reached its place whole: the source
// goes) or undoes (the copy goes, the source stays) every move below root
// that was interrupted, and returns one line for the log per move. Journals
// that are not ours or cannot be read are left in place, and named with any
// copy left beside them in *warnings.
QStringList recoverInterruptedMoves(const QString &root, QStringList *warnings = nullptr);

} // namespace MoveJournal
