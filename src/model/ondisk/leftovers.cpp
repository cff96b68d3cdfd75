#include "model/ondisk/leftovers.h"

#include "model/log.h"
#include "model/ondisk/journalformat.h"
#include "model/ondisk/movejournal.h"
#include "model/ondisk/writejournal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

// The exact forms of our leftovers' names, and what a run does first with those it finds.

namespace Leftovers {

namespace {

const char kOwnPrefix[] = ".corvalen-";

bool isHex(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// mkostemp's six.
bool isRandomPart(const QString &text)
{
    return text.size() == WriteJournal::kRandomLength && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.unicode() < 128 && std::isalnum(static_cast<unsigned char>(c.unicode()));
           });
}

// ".corvalen-journal-" and the hash of a name.
bool isWriteJournalName(const QString &name)
{
    const QString rest = name.mid(int(sizeof WriteJournal::kJournalPrefix) - 1);
    return name.startsWith(QLatin1String(WriteJournal::kJournalPrefix)) &&
           rest.size() == WriteJournal::kHashLength && isHex(rest);
}

// A journal being written under a name of its own, where the file system
// has no unnamed files: the journal's name, a dot and mkostemp's six.
bool isUnfinishedWriteJournalName(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && isWriteJournalName(name.left(dot)) && isRandomPart(name.mid(dot + 1));
}

// The copy prefix, the seal of the file the copy is made from, a dash and mkostemp's six.
bool isWriteCopyName(const QString &name)
{
    using namespace WriteJournal;
    const QString rest = name.mid(int(sizeof kCopyPrefix) - 1);
    return name.startsWith(QLatin1String(kCopyPrefix)) &&
           rest.size() == 2 * kSealHalfLength + 1 + kRandomLength && isHex(rest.left(2 * kSealHalfLength)) &&
           rest.at(2 * kSealHalfLength) == QLatin1Char('-') && isRandomPart(rest.right(kRandomLength));
}

// The copy prefix and mkostemp's six alone.
bool isUnsealedWriteCopyName(const QString &name)
{
    return name.startsWith(QLatin1String(WriteJournal::kCopyPrefix)) &&
           isRandomPart(name.mid(int(sizeof WriteJournal::kCopyPrefix) - 1));
}

// Exactly a name MoveJournal::newCopyName() makes: the user's own ".corvalen-move-notes.txt" is not one.
bool isMoveCopyName(const QString &name)
{
    const QString prefix = QString::fromLatin1(MoveJournal::kMovePrefix);
    if (name.size() != prefix.size() + MoveJournal::kNameLetters || !name.startsWith(prefix)) {
        return false;
    }
    for (int i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
            return false;
        }
    }
    return true;
}

bool isMoveJournalName(const QString &name)
{
    return name.endsWith(QLatin1String(MoveJournal::kJournalSuffix)) &&
           isMoveCopyName(name.left(name.size() - int(qstrlen(MoveJournal::kJournalSuffix))));
}

} // namespace

bool isOwnName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(kOwnPrefix));
}

bool isOwnName(const char *rawName)
{
    return std::strncmp(rawName, kOwnPrefix, sizeof(kOwnPrefix) - 1) == 0;
}

Kind kindOf(const QString &fileName)
{
    // The forms are disjoint: no name is of two kinds.
    const std::pair<bool (*)(const QString &), Kind> forms[] = {
        {isWriteJournalName, Kind::WriteJournal},
        {isUnfinishedWriteJournalName, Kind::UnfinishedWriteJournal},
        {isWriteCopyName, Kind::WriteCopy},
        {isUnsealedWriteCopyName, Kind::UnsealedWriteCopy},
        {isMoveJournalName, Kind::MoveJournal},
        {isMoveCopyName, Kind::MoveCopy},
    };
    for (const auto &[matches, kind] : forms) {
        if (matches(fileName)) {
            return kind;
        }
    }
    return Kind::None;
}

std::vector<Note> recoverAtRunStart(const QStringList &paths)
{
    using WriteJournal::Outcome;
    std::vector<Note> notes;
    for (const WriteJournal::Recovery &recovery : WriteJournal::recoverLeftovers(paths)) {
        notes.push_back({recovery.message, recovery.outcome == Outcome::Failed ? LogLevel::error()
                                           : recovery.outcome == Outcome::LeftAlone ||
                                                   recovery.outcome == Outcome::RolledBackJournalStays ||
                                                   recovery.outcome == Outcome::FinishedJournalStays
                                               ? LogLevel::warning()
                                               : LogLevel::info()});
    }
    return notes;
}

} // namespace Leftovers
