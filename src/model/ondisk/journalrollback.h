#pragma once

namespace WriteJournal {

struct Parsed;

// Whether a file still holds only what a journal's write could have left in
// it, and the putting back of its old bytes: the file is open as file, the
// journal as journal, read back as parsed.

// Whether every byte of the ranges is the old byte or the new one: the file
// is somewhere between the two, not changed by someone else since. holdsNew,
// when given, tells whether it is wholly the new content.
bool holdsOldOrNew(int file, int journal, const Parsed &parsed, bool *holdsNew = nullptr);
// The same for a rewrite journaled with digests of its new content, the file
// being fileSize bytes long.
bool holdsOldOrNewBlocks(int file, long long fileSize, int journal, const Parsed &parsed,
                         bool *holdsNew = nullptr);
// Puts the old bytes and the old length back, synced; stopped anywhere, it
// leaves a file that still fits the journal, and is done again.
bool rollBack(int file, int journal, const Parsed &parsed);

} // namespace WriteJournal
