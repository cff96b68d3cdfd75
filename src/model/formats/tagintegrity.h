#pragma once

#include <QString>

#include <taglib/tfile.h>

// Why saving the file would lose tag content that TagLib did not read: an
// ID3v2 tag at its start whose frames do not line up (TagLib stops at the
// first bad frame and would save only those before it), or a FLAC Vorbis
// comment whose fields run past its block, an APE tag whose items do not fit
// it, or an Ogg file whose comment header TagLib cannot rewrite alone (more
// than one logical stream, audio on the comment's pages). Empty when the
// tags read whole.
QString unreadTagContent(TagLib::File *file);
