#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <vector>

struct stat;

// A rollback journal for a write made in place: the old bytes of every range
// about to be overwritten, and what the ranges will hold, kept beside the file
// under a hidden name of ours until the new bytes have reached the disk. A
// journal found later (at the next write of the file, or when a run starts)
// puts the old bytes back, so an interrupted write leaves either the old file
// or the new one. What is found on disk is trusted only when it proves to be
// ours and to fit the file as it is now; anything else is left where it is.
namespace WriteJournal {

struct Range
{
    long long offset = 0;
    long long length = 0;
};

// The journal of a file: in its folder, named after the file's name.
QString journalPath(const QString &path);
// Where an unfinished copy of the file at path (as fstat gave status) is made,
// in mkostemp's form. Its name carries a seal of the file's name and identity
// as they are before the copy: a copy is taken for ours, and removed, only
// while the file it was made from is still as it was.
QByteArray copyTemplate(const QString &path, const struct stat &status);

// Digests of a write's new content, in blocks of a page from the page that
// holds its first changed byte: a rewrite has no room for its new bytes in
// the journal, and a kill stops it at one place, so every block but one is
// wholly old or wholly new.
class BlockDigests
{
public:
    static constexpr long long kBlock = 4096;

    explicit BlockDigests(long long from) : m_start(from / kBlock * kBlock) {}
    // Where the content to add starts.
    long long start() const { return m_start; }
    void add(const char *data, long long size);
    // As add() of length bytes of the file from offset on, read through the
    // buffer given; the holes of a sparse file are taken as the zeros they
    // read as, without reading them. False when a read failed.
    bool addFrom(int descriptor, long long offset, long long length, char *buffer, long long bufferSize);
    // The digests, the last block cut at the content's end.
    QByteArray take();

private:
    void addZeros(long long size);

    long long m_start;
    long long m_inBlock = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QByteArray m_digests;
};

// A journal made for one write, locked for as long as it is held: a
// recovery elsewhere (another run of ours) leaves a locked journal alone.
// Letting it go without finish() leaves the journal in place, as a kill does.
class Handle
{
public:
    Handle() = default;
    Handle(int descriptor, int folder, const QString &path);
    Handle(Handle &&other) noexcept;
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    explicit operator bool() const { return m_descriptor >= 0; }
    // The journal, open for reading and writing.
    int descriptor() const { return m_descriptor; }
    int folder() const { return m_folder; }
    const QString &path() const { return m_path; }
    void release();

private:
    int m_descriptor = -1;
    int m_folder = -1;
    QString m_path;
};

// Writes the journal for the file at path, open as descriptor, before the
// ranges are overwritten and the file is given newLength bytes; syncs it and
// its folder. What the ranges will hold comes as newBytes (one per range, of
// its length) or, for a single range rewritten to the file's new end, as
// blockDigests of the new content; a rollback then tells that the file was
// not changed by someone else since. The old bytes of the ranges follow each
// other in the journal from *dataStart on, for writers that read them back
// from there. An empty handle, with errno set, when the journal cannot be
// made (EEXIST: one is there already); nothing is left then.
Handle begin(const QString &path, int descriptor, long long newLength, const std::vector<Range> &ranges,
             const std::vector<QByteArray> *newBytes, long long *dataStart = nullptr,
             const QByteArray *blockDigests = nullptr);
// The write is on disk: the journal goes, and its folder is synced. False, with
// errno set, when the journal stays (the next recovery finds the file whole
// and removes it then).
bool finish(Handle &journal);

enum class Outcome
{
    NoJournal,  // nothing to do
    RolledBack, // the old bytes are back
    Discarded,  // an unfinished leftover of ours (the file was not touched by it) is gone
    Failed,     // the old bytes could not be put back; the journal stays
    LeftAlone,  // not shown to be ours, damaged, or no longer fitting its file: left in place (a warning)
    InUse,      // another write or recovery of ours holds it: left alone
    RolledBackJournalStays, // the old bytes are back, but the journal could not be removed (a warning)
    Finished,             // the file holds the whole new content: the journal of that finished write is gone
    FinishedJournalStays, // the same, but the journal could not be removed (a warning)
};

// Rolls back an interrupted write of the file at path; message tells what was
// done. When a journal stays in the way of a new write (any outcome but
// NoJournal, RolledBack, Discarded and Finished), reason tells why, naming the journal
// and what the user can do, as the end of "... could not be written: ".
Outcome recover(const QString &path, QString *message = nullptr, QString *reason = nullptr);
// Rolls back this process's own write behind journal, which failed.
Outcome recover(Handle &journal, const QString &path, QString *message = nullptr);

struct Recovery
{
    Outcome outcome = Outcome::NoJournal;
    QString message;
};

// At the start of a run: for every leftover of ours among paths, a journal is
// rolled back (or removed, when its file holds all of the new content: that
// write had finished) and an unfinished copy removed; a copy whose name does not show
// it was made from a file still beside it as it was is left, and named. One
// entry per leftover dealt with or left alone for a reason worth a warning.
std::vector<Recovery> recoverLeftovers(const QStringList &paths);

} // namespace WriteJournal
