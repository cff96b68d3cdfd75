#pragma once

#include <QString>

namespace TagLib {
class File;
}

// Why the tags of the file, as TagLib holds them now, cannot be saved into its
// format (a FLAC metadata block holds at most 16 MiB), or an empty text when
// they fit. TagLib would save them anyway, into a file that the format's own
// tools reject, so a write checks before it saves.
QString tagsBeyondFormatLimits(TagLib::File *file);
