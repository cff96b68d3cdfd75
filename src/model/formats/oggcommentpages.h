#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

// TagLib saves a new comment packet by laying out anew the pages that held
// the old one; when their number changes (a comment with room to spare
// after it, spread over two pages, comes back as one), it renumbers every
// later page of the file. A new packet that fits the old one's room is
// instead written where the old one was, padded with zeros to its length
// (which Vorbis and Opus readers pass over): the pages keep their layout
// and only their bytes and checksums change. A longer packet is laid out over
// as many pages as the stored one had, so the pages after them keep their
// numbers and bytes.
// True when packet was written so; false, with nothing written, when it would
// leave too much room, does not go into that many pages, or the pages are not
// as expected.
bool writeCommentInItsPages(TagLib::File *file, const TagLib::ByteVector &stored,
                            const TagLib::ByteVector &packet);
