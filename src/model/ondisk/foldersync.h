#pragma once

class QString;

// A name made, renamed or removed in a folder survives a power cut only once
// the folder itself is synced.

// Opens the folder at path for syncing, or for working by name inside it;
// -1 with errno set when it cannot.
int openFolder(const QString &path);

// Syncs the folder at path; false when it cannot be opened or synced.
bool syncFolder(const QString &path);
