#pragma once

// The order of many-valued ASF attributes and the empty description texts, kept through TagLib's save.

#include <taglib/asffile.h>
#include <taglib/tiostream.h>

class Fix;

// TagLib saves the first value of a many-valued ASF attribute in the extended
// content description and the others in the metadata library, and reads the
// two objects back in the order the header holds them. When the library comes
// first, every save would move the first value to the end (two artists would
// swap places), so the last value is put first to come back in its place.
void keepAsfValueOrder(TagLib::ASF::File *file);

// The texts of an ASF content description the file stores empty and no
// change touches.
unsigned int keptAsfDescriptionTexts(TagLib::IOStream *stream, const Fix *fix);
