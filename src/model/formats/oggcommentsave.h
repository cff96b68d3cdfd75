#pragma once

// The comment packet of a Vorbis or Opus file, saved with what the stored one had and TagLib drops.

#include <taglib/tfile.h>

// As Vorbis and Opus files save their comment packet, with the fields
// without a value and the spellings of names that the stored packet had and
// TagLib dropped, in the pages of the stored one when it fits there. False
// when the file is none of these (and is not saved here).
bool saveOggComment(TagLib::File *file);
