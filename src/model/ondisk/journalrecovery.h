#pragma once

#include "model/ondisk/leftovers.h"
#include "model/ondisk/writejournal.h"

#include <QByteArray>
#include <QString>

// The recovery of one write journal, and the checks that any leftover of the
// write's found on disk is ours: shared by the recovery of a file before its
// write and by the clean-up at a run's start (copycleanup.cpp).
namespace WriteJournal {

struct Found
{
    Outcome outcome;
    QString message;
    // For a journal in the way of a new write: why, and what the user can do.
    QString reason;
};

// Opens a leftover of ours by name in its folder (a write journal, one
// unfinished, or a copy), checks that it is ours and takes its lock; -1 (and
// found set) when it is not to be touched.
int openOwn(int folder, const QString &path, Leftovers::Kind kind, Found *found);

// Rolls back the write the journal at journalPath was made for; knownName,
// when given, is the name of the file it must be the journal of.
Found recoverJournal(const QString &journalPath, const QByteArray &knownName);

} // namespace WriteJournal
