#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// A rollback journal for a write made in place: the old bytes of every range
// about to be overwritten, kept beside the file under a hidden name of ours
// until the new bytes have reached the disk. A journal found later (at the
// next write of the file, or when a run starts) puts the old bytes back, so
// an interrupted write leaves either the old file or the new one.
namespace WriteJournal {

struct Range
{
    long long offset = 0;
    long long length = 0;
};

// Hidden names of ours beside the user's files start with this.
bool isOwnName(const QString &fileName);
// The journal of a file: in its folder, named after the file's name.
QString journalPath(const QString &path);
// Where unfinished copies of files in a folder are made (mkostemp's form).
QByteArray copyTemplate(const QString &folder);

// Writes the journal for the file at path, open as descriptor, before the
// ranges are overwritten and the file is given newLength bytes; syncs it.
// newBytes, when given, holds what each range will hold (same length as it),
// so that a rollback can tell the file was not changed by someone else since.
// The old bytes of the ranges follow each other in the journal from
// *dataStart on, for writers that read them back from there. False, with
// errno set, when the journal cannot be made; nothing is left then.
bool begin(const QString &path, int descriptor, long long newLength, const std::vector<Range> &ranges,
           const std::vector<QByteArray> *newBytes, long long *dataStart = nullptr);
// The write is on disk: the journal goes.
void finish(const QString &path);

enum class Outcome
{
    NoJournal,  // nothing to do
    RolledBack, // the old bytes are back
    Discarded,  // an unfinished journal (the file was not touched yet) or one that no longer fits the file
    Failed,     // the old bytes could not be put back; the journal stays
};

// Rolls back an interrupted write of the file at path; message tells what was done.
Outcome recover(const QString &path, QString *message = nullptr);

struct Recovery
{
    Outcome outcome = Outcome::NoJournal;
    QString message;
};

// At the start of a run: for every leftover of ours among paths, a journal is
// rolled back and an unfinished copy removed. One entry per leftover dealt with.
std::vector<Recovery> recoverLeftovers(const QStringList &paths);

} // namespace WriteJournal
