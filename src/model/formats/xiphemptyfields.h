#pragma once

#include <QList>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

// TagLib drops the fields of a Vorbis comment whose value is empty
// ("DISCTOTAL="), so a save would lose them: they are read from the comment
// as stored before a write and put back into the saved comment, unless it
// holds a value of that name.

// The empty fields of the comment block as stored ("DISCTOTAL=").
QList<TagLib::ByteVector> emptyFlacCommentFields(TagLib::File *file);

// Appends the fields whose names the saved comment block lacks, taking the
// room from the padding block after it when there is one. False when the
// saved file is not as expected; it is then left as TagLib saved it.
bool restoreEmptyFlacCommentFields(TagLib::File *file, const QList<TagLib::ByteVector> &fields);

// The empty fields of a comment as stored in an Ogg comment packet (after
// the packet's own header of headerSize bytes).
QList<TagLib::ByteVector> emptyCommentFields(const TagLib::ByteVector &comment);

// A rendered comment with the fields appended whose names it lacks; the
// comment as it is when it does not parse. framingBit: the comment ends in
// the framing byte of Vorbis.
TagLib::ByteVector withCommentFields(const TagLib::ByteVector &comment,
                                     const QList<TagLib::ByteVector> &fields, bool framingBit);
