#pragma once

#include <QHash>
#include <QString>

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

class Tags;

// Number, slash, total. A zero number or total is not stored; a disk text
// without a slash also sets the disk count to 1.
void parseTrackNumberPair(const QString &text, Tags *tags);
void parseDiskNumberPair(const QString &text, Tags *tags);

// Upper-case Xiph field name to Tags property name, for the fields whose
// lower-cased name is not already the property's.
const QHash<QString, QString> &xiphFieldNames();

// What TagLib's common interface leaves out, per tag family.
void readId3v2Extras(const TagLib::ID3v2::Tag *tag, Tags *tags);
void readXiphExtras(const TagLib::Ogg::XiphComment *comment, Tags *tags);
void readMp4Extras(const TagLib::MP4::Tag *tag, Tags *tags);
void readApeExtras(const TagLib::APE::Tag *tag, Tags *tags);
void readAsfExtras(const TagLib::ASF::Tag *tag, Tags *tags);

// The text of the first attribute under key; null when there is none.
QString asfAttributeText(const TagLib::ASF::AttributeListMap &attributes, const TagLib::String &key);
