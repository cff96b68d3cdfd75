#pragma once

#include <QList>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

// TagLib drops the fields of a Vorbis comment whose value is empty
// ("DISCTOTAL=") and writes every field name in upper case, so a save would
// lose the first and respell the others: both are read from the comment as
// stored before a write and put back into the saved comment (an empty field
// unless the saved comment holds a value of that name).
struct StoredComment
{
    QList<TagLib::ByteVector> emptyFields; // "DISCTOTAL="
    QList<TagLib::ByteVector> spellings;   // names as stored that are not upper case ("encoder")

    bool isEmpty() const { return emptyFields.isEmpty() && spellings.isEmpty(); }
};

// What the comment as stored holds of both (without the header of an Ogg
// comment packet).
StoredComment storedComment(const TagLib::ByteVector &comment);
// The same for the comment block of a FLAC file.
StoredComment storedFlacComment(TagLib::File *file);

// A rendered comment with the empty fields appended whose names it lacks,
// and the stored spellings of its names; the comment as it is when it does
// not parse. framingBit: the comment ends in the framing byte of Vorbis.
TagLib::ByteVector withStoredComment(const TagLib::ByteVector &comment, const StoredComment &stored,
                                     bool framingBit);

// The same for the saved comment block of a FLAC file, taking the room from
// a padding block after it when there is one. False when the saved file is
// not as expected; it is then left as TagLib saved it.
bool restoreFlacComment(TagLib::File *file, const StoredComment &stored);
