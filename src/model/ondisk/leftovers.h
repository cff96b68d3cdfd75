#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Our own files beside the user's (journals, copies being made): every name
// we give one starts with ".corvalen-" and has the exact form of its kind,
// and a run deals with those it finds before it reads any file.
namespace Leftovers {

// Hidden names of ours beside the user's files start with this (nothing
// with it is taken for a track; only the exact forms we make are acted on).
bool isOwnName(const QString &fileName);
// The same for a name as the system gives it, for a walk that decodes only what it keeps.
bool isOwnName(const char *rawName);

enum class Kind
{
    None,                   // no name we give: a file of the user's, even with our prefix
    WriteJournal,           // the rollback journal of a write in place
    UnfinishedWriteJournal, // one still being written, under a name of its own
    WriteCopy,              // a copy being written, sealed with its file's name and identity
    UnsealedWriteCopy,      // a copy named as before copies were sealed: nothing shows whose
    MoveJournal,            // the journal of a move across file systems
    MoveCopy,               // the copy such a move makes
};

// Which of our leftovers a file name is, by its form alone: what is on disk
// under it must still prove to be ours before anything is done to it.
Kind kindOf(const QString &fileName);

// A line for the run's log.
struct Note
{
    QString message;
    // One of LogLevel's.
    QString level;
};

// At a run's start, before any file is read: each write leftover among paths
// (as the walk found them) is rolled back or removed, or left alone and named;
// one note per leftover worth telling (WriteJournal::recoverLeftovers). Moves
// cut short are dealt with earlier, before the walk
// (MoveJournal::recoverInterruptedMoves), so that it sees each file in one place.
std::vector<Note> recoverAtRunStart(const QStringList &paths);

} // namespace Leftovers
