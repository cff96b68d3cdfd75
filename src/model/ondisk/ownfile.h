#pragma once

struct stat;

// A leftover of ours found on disk (a journal, a copy) is outside input: it is
// opened without following a link or waiting on a device, and acted on only
// when it is a plain file of the running user. Each caller names what else it
// demands of its own files.
namespace OwnFile {

struct Demands
{
    // Only its owner may read or change it (mode 0600).
    bool privateMode = true;
    // No other name leads to it.
    bool singleLink = false;
};

enum class Refusal
{
    None,
    Unreadable, // fstat failed: errno says why
    NotPlain,
    OtherUser,
    OpenToOthers,
    OtherNames,
};

// Opens name in folder (a path, with AT_FDCWD) for reading, never through a
// link; -1 with errno set when it cannot.
int openToCheck(int folder, const char *name);

// Why the open file is not to be taken for ours, or Refusal::None; status gets
// what fstat said of it.
Refusal check(int descriptor, const Demands &demands, struct stat *status);

} // namespace OwnFile
