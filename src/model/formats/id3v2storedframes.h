#pragma once

// The frames of a stored ID3v2 tag that TagLib's save would drop or rewrite, kept as the file had them.

#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/trueaudiofile.h>

#include <utility>
#include <vector>

class Fix;

// TagLib reads an ID3v2.2 date as the year of TYE alone and cannot write the
// day and month of TDA (or the time of TIM) into the ID3v2.4 tag it saves, so
// they are folded into the date first, as TagLib does for ID3v2.3.
void foldId3v22Date(TagLib::ID3v2::Tag *tag);

// The ID3v2 tag at the start of an MPEG or TrueAudio file, if it has one.
TagLib::ID3v2::Tag *leadingId3v2Tag(TagLib::File *file);

// Frames that ID3v2.3 does not define and TagLib leaves out when it saves an
// ID3v2.3 tag (relative volume, mood, release time, ...), as stored: they
// were in the file, so they stay.
std::vector<TagLib::ByteVector> framesTagLibDropsFromId3v23(const TagLib::ID3v2::Tag *tag);

// The size of the ID3v2 tag at the start of the file with its header and
// footer; 0 without one.
unsigned long leadingId3v2Size(TagLib::File *file);

// Puts the frames back into the saved ID3v2.3 tag at the start of the file,
// after its last frame: into its padding, or grown by them.
void restoreId3v23Frames(TagLib::File *file, const std::vector<TagLib::ByteVector> &frames);

// Where the ID3v2 tag of the file begins: at 0 in an MPEG or TrueAudio file
// that starts with one, in the ID3 chunk of a WAV or AIFF file; -1 without.
long id3v2TagOffset(TagLib::File *file);

// The frames of that ID in the ID3v2.3 tag at offset, as stored.
std::vector<TagLib::ByteVector> storedId3v23Frames(TagLib::File *file, long offset, const char *id);

// Puts stored frames in place of those of their ID in the saved ID3v2.3 tag
// at offset, within its padding; the tag stays as saved when they do not
// fit or the saved tag has no frame of that ID.
void putStoredId3v23Frames(TagLib::File *file, long offset, const char *id,
                           const std::vector<TagLib::ByteVector> &stored);

// TagLib reads some ID3v2.3 frames as their ID3v2.4 kin and saves them
// anew, in Latin-1 and in its own form ("(3)Dance" as "Dance"): those
// no change touches keep their stored bytes. They are read by frame ID
// before the write and put back after the save.
using ConvertedId3v23Frames = std::vector<std::pair<const char *, std::vector<TagLib::ByteVector>>>;
ConvertedId3v23Frames keptConvertedId3v23Frames(TagLib::File *file, const Fix *fix);
void putBackConvertedId3v23Frames(TagLib::File *file, const ConvertedId3v23Frames &kept);

// TagLib saves a TrueAudio file's ID3v2 tag as ID3v2.4 only: a file that had
// ID3v2.3 gets its tag as ID3v2.3 again, in the room the tag had before when
// it fits, so that a second write finds the same layout.
void keepTrueAudioId3v23(TagLib::TrueAudio::File *file, unsigned long sizeBefore);
