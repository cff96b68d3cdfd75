#pragma once

#include <taglib/tiostream.h>

// TagLib writes all five texts of an ASF content description, an empty one
// as a lone terminator that other readers take for an empty field. Stores
// every empty text of the saved stream's content description with no bytes
// at all, as it reads to TagLib too. False when the stream has no
// well-formed header.
bool dropEmptyAsfDescriptionTexts(TagLib::IOStream *stream);
