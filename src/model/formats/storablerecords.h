#pragma once

#include <QStringList>

namespace TagLib {
class File;
}

// The Tags properties that writing cannot store in the file and reading would
// not give back: WAV files keep only the basic fields of their INFO list (or
// of an ID3v2 chunk read as such), AIFF files get no cover and no counts.
QStringList unstorableProperties(TagLib::File *file);
