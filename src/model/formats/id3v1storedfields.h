#pragma once

// The stored fields of an ID3v1 tag that TagLib's save renders anew, kept for records no change touches.

#include <taglib/id3v1tag.h>
#include <taglib/tfile.h>

class Fix;

// The ID3v1 tag that the file's property interface also writes, when present.
TagLib::ID3v1::Tag *presentId3v1Tag(TagLib::File *file);

// The ID3v1 tag at the end of the file, as stored; empty without one.
TagLib::ByteVector trailingId3v1(TagLib::File *file);

// TagLib renders a whole ID3v1 tag anew: fields padded with NULs where the
// file had spaces, a comment of 30 characters cut to 28 for a track. The
// fields of unchanged records get their stored bytes back.
void keepStoredId3v1Fields(TagLib::File *file, const TagLib::ByteVector &stored, const Fix *fix);
