#pragma once

#include <taglib/tiostream.h>

// The texts of an ASF content description, in stored order: title, author,
// copyright, description, rating.
enum AsfDescriptionText
{
    AsfTitle = 1,
    AsfAuthor = 2,
    AsfCopyright = 4,
    AsfDescription = 8,
    AsfRating = 16
};

// The texts the stream's content description stores with any bytes (an
// empty one as a lone terminator too), as a mask of AsfDescriptionText.
unsigned int storedAsfDescriptionTexts(TagLib::IOStream *stream);

// TagLib writes all five texts of an ASF content description, an empty one
// as a lone terminator that other readers take for an empty field. Stores
// every empty text of the saved stream's content description with no bytes
// at all, as it reads to TagLib too, but those in keep, which the file had
// that way. False when the stream has no well-formed header.
bool dropEmptyAsfDescriptionTexts(TagLib::IOStream *stream, unsigned int keep = 0);

// TagLib saves a grown or shrunk ASF file without its new size in the file
// properties, and players then misjudge the length of the audio. Sets the saved stream's file size to its
// length when it held the length the file had before (lengthBefore). False when the stream has no well-formed
// header with file properties.
bool keepAsfFileSize(TagLib::IOStream *stream, long long lengthBefore);
