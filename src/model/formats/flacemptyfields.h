#pragma once

#include <QList>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

// TagLib drops the fields of a FLAC file's Vorbis comment whose value is
// empty ("DISCTOTAL="), so a save would lose them: they are read from the
// comment block as stored before a write and put back into the saved block
// after it, unless the saved comment holds a value of that name.

// The empty fields of the comment block as stored ("DISCTOTAL=").
QList<TagLib::ByteVector> emptyFlacCommentFields(TagLib::File *file);

// Appends the fields whose names the saved comment block lacks, taking the
// room from the padding block after it when there is one. False when the
// saved file is not as expected; it is then left as TagLib saved it.
bool restoreEmptyFlacCommentFields(TagLib::File *file, const QList<TagLib::ByteVector> &fields);
