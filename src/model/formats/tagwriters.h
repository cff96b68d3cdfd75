#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

class Fix;

// The position texts of ID3v2, APE and ASF: "3/12", or "3" without a total. A
// disk total of 1 is left out, so disk 1 of 1 is "1".
QString formatTrackNumberPair(const Fix *fix);
QString formatDiskNumberPair(const Fix *fix);

// ID3v2 text frames that carry one Tags property each (frame ID, property name).
const QList<QPair<QByteArray, QString>> &id3v2FrameIds();

// Makes the text the only frame with that ID, encoded as UTF-8 (TagLib falls
// back to UTF-16 when it saves an ID3v2.3 tag).
void setTextFrame(TagLib::ID3v2::Tag *tag, const TagLib::ByteVector &frameId, const TagLib::String &text);

// Sets an APE text item under name (or under key, TagLib's property name for
// it, when the file uses that), keeping the spelling the file has; an empty
// text removes the item.
void setApeText(TagLib::APE::Tag *tag, const TagLib::String &name, const TagLib::String &key,
                const TagLib::String &text);

// What the generic property map does not cover well, per tag family: numbers
// with their totals, sort names, album artist, composer, lyrics, the
// compilation flag and the front cover. Only changed records touch texts and
// the cover; a cover whose bytes are empty or do not decode as an image never
// replaces or removes the one the file has.
void writeId3v2Extras(TagLib::ID3v2::Tag *tag, const Fix *fix);
// A FLAC file keeps its cover in its own picture blocks, which players and our
// reader look at first: pass the file to put the cover there, not in the comment.
void writeXiphExtras(TagLib::Ogg::XiphComment *comment, const Fix *fix,
                     TagLib::FLAC::File *flacFile = nullptr);
void writeMp4Extras(TagLib::MP4::Tag *tag, const Fix *fix);
void writeApeExtras(TagLib::APE::Tag *tag, const Fix *fix);
void writeAsfExtras(TagLib::ASF::Tag *tag, const Fix *fix);

// The cover to embed for a fix: JPEG or PNG as stored, another raster format
// converted to JPEG, with the MIME type and suffix of what is embedded. Null
// data for bytes that are no picture (SVG, cut short, beyond the pixel limit).
struct CoverPicture
{
    QByteArray data;
    QString mimeType; // "image/jpeg", "image/png", ...
    QString suffix;   // "jpg", "png", ...

    bool isNull() const { return data.isEmpty(); }
};
CoverPicture coverPictureFor(const QByteArray &bytes);
