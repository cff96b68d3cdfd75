#pragma once

#include <QString>

class Fix;
class Tags;

enum class WriteResult
{
    Written,
    Failed,
    // Another program changed the file while it was written: it was left as that program made it,
    // with none of the new tags.
    Changed,
    // Another program wrote to the file while it was written: the file holds the new tags, and
    // what that program appended follows them (or a warning says where it is kept).
    WrittenWithOtherBytes
};

// Reads and writes the tags of audio files. Implementations keep no state
// between calls, so one instance serves any number of files and threads.
class Format
{
public:
    virtual ~Format();

    // A new Tags without parent, owned by the caller, or null when the file
    // cannot be opened as audio.
    virtual Tags *read(const QString &path) const = 0;

    // Writes the changed tags of the fix, all of them or none. On failure,
    // *problem (when given) says why, where the writer knows more than that
    // the file could not be written (tags its format cannot hold).
    virtual WriteResult write(const QString &path, Fix *fix, QString *problem = nullptr) const = 0;
};

// The shared reader and writer for a path; never null.
Format *formatForFile(const QString &path);
