/*
 * Reads into a Tags object the fields that TagLib's common tag interface leaves out, with one
 * reader for each tag family: ID3v2 frames, Xiph comment fields, MP4 items, APE items and ASF
 * attributes. Each reader looks keys up in its family's map and calls Tags setters through
 * member-function pointers held in static TextKey tables, converting text with fromTagLibString.
 * Number/total values for tracks and discs all go through parseNumberPair. readId3v2Extras
 * compares against a comment already in tags, so the common fields must be read before it.
 */
#include "model/formats/tagreaders.h"

#include "model/formats/taglibstring.h"
#include "model/tags.h"

#include <QStringList>
#include <QVariant>

#include <taglib/asfattribute.h>
#include <taglib/commentsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

namespace {

using TextSetter = void (Tags::*)(const QString &);

// Pairs a family's key with the Tags setter it fills, so each reader walks a table instead of
// repeating the same lookup.
struct TextKey
{
    const char *key;
    TextSetter setter;
};

// The text of the first frame with this id. It is null when the map has no such frame or its list
// is empty, and later frames with the same id are ignored.
QString firstFrameText(const TagLib::ID3v2::FrameListMap &frames, const char *id)
{
    const auto it = frames.find(id);
    if (it == frames.end() || it->second.isEmpty()) {
        return QString();
    }
    return fromTagLibString(it->second.front()->toString());
}

// Tells a present frame apart from an absent one, which firstFrameText cannot do when the frame's
// text is empty.
bool hasFrame(const TagLib::ID3v2::FrameListMap &frames, const char *id)
{
    const auto it = frames.find(id);
    return it != frames.end() && !it->second.isEmpty();
}

// The first value of a field, when the field has any.
bool firstFieldValue(const TagLib::Ogg::FieldListMap &fields, const char *name, QString *value)
{
    const auto it = fields.find(name);
    if (it == fields.end() || it->second.isEmpty()) {
        return false;
    }
    *value = fromTagLibString(it->second.front());
    return true;
}

// Points into items and stays valid only as long as that map does. Null when the name is absent.
const TagLib::MP4::Item *mp4Item(const TagLib::MP4::ItemMap &items, const TagLib::String &name)
{
    const auto it = items.find(name);
    return it == items.end() ? nullptr : &it->second;
}

// present tells an item with an empty list apart from one whose first entry is empty text.
QString firstString(const TagLib::MP4::Item *item, bool *present)
{
    const TagLib::StringList list = item->toStringList();
    *present = !list.isEmpty();
    return *present ? fromTagLibString(list.front()) : QString();
}

// Joins every entry with a comma and a space: two composers A and B give "A, B".
QString joinedStrings(const TagLib::MP4::Item *item)
{
    QStringList texts;
    for (const TagLib::String &text : item->toStringList()) {
        texts.append(fromTagLibString(text));
    }
    return texts.join(QLatin1String(", "));
}

// True whenever the key exists, even with empty text, so an empty item still reaches the setter.
bool apeItemText(const TagLib::APE::ItemListMap &items, const char *key, QString *text)
{
    const auto it = items.find(key);
    if (it == items.end()) {
        return false;
    }
    *text = fromTagLibString(it->second.toString());
    return true;
}

using NumberSetter = void (Tags::*)(int);

// Number, slash, total; zeros are not stored.
void parseNumberPair(const QString &text, Tags *tags, NumberSetter setNumber, NumberSetter setTotal,
                     bool bareNumberMeansOfOne)
{
    // Worked values: "3/12" sets 3 and 12; "/5" sets only the total 5; "7" sets only the number 7.
    // Text toInt cannot read gives 0, so nothing is set from it.
    const int slash = text.indexOf(QLatin1Char('/'));
    const int number = (slash < 0 ? text : text.left(slash)).toInt();
    if (number != 0) {
        (tags->*setNumber)(number);
    }
    if (slash < 0) {
        // A bare disc number counts as disc N of a one-disc set: "2" sets disc 2 and count 1.
        if (bareNumberMeansOfOne) {
            (tags->*setTotal)(1);
        }
        return;
    }
    const int total = text.mid(slash + 1).toInt();
    if (total != 0) {
        (tags->*setTotal)(total);
    }
}

} // namespace

void parseTrackNumberPair(const QString &text, Tags *tags)
{
    parseNumberPair(text, tags, &Tags::setTrackNumber, &Tags::setTrackCount, false);
}

void parseDiskNumberPair(const QString &text, Tags *tags)
{
    // Unlike the track number, a bare disc number also sets the count to 1.
    parseNumberPair(text, tags, &Tags::setDiskNumber, &Tags::setDiskCount, true);
}

const QHash<QString, QString> &xiphFieldNames()
{
    // Only fields whose property name is not simply the lowercased field name need an entry here.
    // Both ALBUMARTIST and ALBUM ARTIST land on albumArtist.
    static const QHash<QString, QString> names = {
        {QStringLiteral("ALBUMARTIST"), QStringLiteral("albumArtist")},
        {QStringLiteral("ALBUM ARTIST"), QStringLiteral("albumArtist")},
        {QStringLiteral("ARTISTSORT"), QStringLiteral("artistSort")},
        {QStringLiteral("ALBUMARTISTSORT"), QStringLiteral("albumArtistSort")},
        {QStringLiteral("COMPOSERSORT"), QStringLiteral("composerSort")},
    };
    return names;
}

void readId3v2Extras(const TagLib::ID3v2::Tag *tag, Tags *tags)
{
    const TagLib::ID3v2::FrameListMap &frames = tag->frameListMap();
    if (hasFrame(frames, "TRCK")) {
        // The text is trimmed first, so " 3/12 " parses like "3/12".
        parseTrackNumberPair(firstFrameText(frames, "TRCK").trimmed(), tags);
    }
    if (hasFrame(frames, "TPOS")) {
        parseDiskNumberPair(firstFrameText(frames, "TPOS").trimmed(), tags);
    }
    static const TextKey texts[] = {
        {"TCOM", &Tags::setComposer},    {"TSOC", &Tags::setComposerSort},    {"TSOP", &Tags::setArtistSort},
        {"TPE2", &Tags::setAlbumArtist}, {"TSO2", &Tags::setAlbumArtistSort},
    };
    for (const TextKey &text : texts) {
        if (hasFrame(frames, text.key)) {
            (tags->*text.setter)(firstFrameText(frames, text.key));
        }
    }
    // Any nonzero number counts as a compilation; "0" or non-numeric text gives false.
    if (hasFrame(frames, "TCMP")) {
        tags->setCompilation(firstFrameText(frames, "TCMP").toInt() != 0);
    }
    if (hasFrame(frames, "COMM")) {
        // A comment with a description (iTunNORM and the like) is another
        // program's data, which the writer never touches: TagLib falls back to
        // it when the file has no plain comment.
        const TagLib::ID3v2::FrameList &comments = frames["COMM"];
        // Only the first COMM frame's text is compared, as the text the common comment carries
        // when no frame is plain.
        const TagLib::String fallback = comments.front()->toString();
        bool plain = false;
        for (const TagLib::ID3v2::Frame *frame : comments) {
            const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame);
            plain = plain || (comment && comment->description().isEmpty());
        }
        if (!plain && tags->comment() == fromTagLibString(fallback)) {
            tags->setComment(QString());
        }
    }
    if (hasFrame(frames, "USLT")) {
        // Only the lyrics frame described as LYRICS is read; other USLT frames are left alone.
        const auto *lyrics = TagLib::ID3v2::UnsynchronizedLyricsFrame::findByDescription(
            tag, TagLib::String("LYRICS", TagLib::String::Latin1));
        if (lyrics && !lyrics->text().isEmpty()) {
            tags->setLyrics(fromTagLibString(lyrics->text()));
        }
    }
}

void readXiphExtras(const TagLib::Ogg::XiphComment *comment, Tags *tags)
{
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    QString value;
    if (firstFieldValue(fields, "TRACKNUMBER", &value)) {
        parseTrackNumberPair(value.trimmed(), tags);
    }
    // This is read after TRACKNUMBER, so a separate total overrides one taken from "3/12". Unlike
    // in the pair, an unreadable or zero total is set as 0.
    if (firstFieldValue(fields, "TRACKTOTAL", &value)) {
        tags->setTrackCount(value.trimmed().toInt());
    }
    if (firstFieldValue(fields, "DISCNUMBER", &value)) {
        parseDiskNumberPair(value.trimmed(), tags);
    }
    if (firstFieldValue(fields, "DISCTOTAL", &value)) {
        tags->setDiskCount(value.trimmed().toInt());
    }

    const QHash<QString, QString> &names = xiphFieldNames();
    const QMetaObject *meta = tags->metaObject();
    for (const auto &field : fields) {
        const QString fieldName = fromTagLibString(field.first);
        // indexOfProperty is case-sensitive, so an unmapped field matches only a property whose
        // name is all lower case: TITLE becomes title.
        const QString property = names.value(fieldName, fieldName.toLower());
        const QByteArray propertyName = property.toLatin1();
        if (meta->indexOfProperty(propertyName.constData()) < 0) {
            continue;
        }
        if (property == QLatin1String("genre") && field.second.size() > 1) {
            // Several genres read as a fix proposes an album's genres, so that the same ones compare
            // equal and are not rewritten as one.
            QStringList genres;
            for (const TagLib::String &text : field.second) {
                genres.append(fromTagLibString(text));
            }
            // GENRE=Rock and GENRE=Pop give the single genre "Rock Pop".
            tags->setGenre(genres.join(QLatin1Char(' ')));
            continue;
        }
        // With several values for one field each one overwrites the last, so the last value wins.
        for (const TagLib::String &text : field.second) {
            // A value the property system cannot convert leaves the property as it was.
            tags->setProperty(propertyName.constData(), QVariant(fromTagLibString(text)));
        }
    }
}

void readMp4Extras(const TagLib::MP4::Tag *tag, Tags *tags)
{
    const TagLib::MP4::ItemMap &items = tag->itemMap();
    if (const auto *item = mp4Item(items, "trkn")) {
        // Both halves are set as stored, zeros included, unlike parseNumberPair.
        const TagLib::MP4::Item::IntPair pair = item->toIntPair();
        tags->setTrackNumber(pair.first);
        tags->setTrackCount(pair.second);
    }
    if (const auto *item = mp4Item(items, "disk")) {
        const TagLib::MP4::Item::IntPair pair = item->toIntPair();
        tags->setDiskNumber(pair.first);
        tags->setDiskCount(pair.second);
    }
    if (const auto *item = mp4Item(items, TagLib::String("\xA9wrt", TagLib::String::Latin1))) {
        // Several composer entries become one text, such as "A, B".
        tags->setComposer(joinedStrings(item));
    }
    if (const auto *item = mp4Item(items, "soco")) {
        tags->setComposerSort(joinedStrings(item));
    }
    // The first entry, when the list has one.
    static const TextKey firstTexts[] = {
        {"aART", &Tags::setAlbumArtist},
        {"soaa", &Tags::setAlbumArtistSort},
        {"soar", &Tags::setArtistSort},
        {"\xA9lyr", &Tags::setLyrics},
    };
    // Each key is built as a Latin1 string, so the \xA9 byte of the lyrics key stays a single
    // character.
    for (const TextKey &text : firstTexts) {
        if (const auto *item = mp4Item(items, TagLib::String(text.key, TagLib::String::Latin1))) {
            bool present = false;
            const QString value = firstString(item, &present);
            if (present) {
                (tags->*text.setter)(value);
            }
        }
    }
    if (const auto *item = mp4Item(items, "cpil")) {
        tags->setCompilation(item->toBool());
    }
}

void readApeExtras(const TagLib::APE::Tag *tag, Tags *tags)
{
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    QString text;
    if (apeItemText(items, "TRACK", &text)) {
        // APE text is not trimmed, unlike the ID3v2 and Xiph values.
        parseTrackNumberPair(text, tags);
    }
    if (apeItemText(items, "DISC", &text)) {
        parseDiskNumberPair(text, tags);
    }
    static const TextKey texts[] = {
        {"COMPOSER", &Tags::setComposer},        {"COMPOSERSORT", &Tags::setComposerSort},
        {"ALBUM ARTIST", &Tags::setAlbumArtist}, {"ALBUMARTISTSORT", &Tags::setAlbumArtistSort},
        {"ARTISTSORT", &Tags::setArtistSort},    {"LYRICS", &Tags::setLyrics},
    };
    for (const TextKey &key : texts) {
        if (apeItemText(items, key.key, &text)) {
            (tags->*key.setter)(text);
        }
    }
    if (apeItemText(items, "COMPILATION", &text)) {
        // Any text other than exactly "0" sets the flag, an empty item included.
        tags->setCompilation(text != QLatin1String("0"));
    }
    // TagLib's year is the YEAR item; files that name it DATE get the year
    // written there, so it is read from there too.
    if (items.find("YEAR") == items.end() && apeItemText(items, "DATE", &text)) {
        // DATE is used only when there is no YEAR item, and only its leading digits count.
        // "2019-05-01" gives 2019, while "May 2019" gives 0 and is skipped.
        const QString trimmed = text.trimmed();
        int digits = 0;
        while (digits < trimmed.size() && trimmed.at(digits).isDigit()) {
            ++digits;
        }
        const int year = trimmed.left(digits).toInt();
        if (year > 0) {
            tags->setYear(year);
        }
    }
}

// A missing attribute or empty list gives a null text, which the ASF table below passes on to its
// setters.
QString asfAttributeText(const TagLib::ASF::AttributeListMap &attributes, const TagLib::String &key)
{
    const auto it = attributes.find(key);
    if (it == attributes.end() || it->second.isEmpty()) {
        return QString();
    }
    return fromTagLibString(it->second.front().toString());
}

void readAsfExtras(const TagLib::ASF::Tag *tag, Tags *tags)
{
    const TagLib::ASF::AttributeListMap &attributes = tag->attributeListMap();
    const auto track = attributes.find("WM/TrackNumber");
    if (track != attributes.end() && !track->second.isEmpty()) {
        const TagLib::ASF::Attribute &first = track->second.front();
        // A numeric track number is the common field's, already taken.
        if (first.type() == TagLib::ASF::Attribute::UnicodeType) {
            parseTrackNumberPair(fromTagLibString(first.toString()), tags);
        }
    }
    const auto disk = attributes.find("WM/PartOfSet");
    if (disk != attributes.end() && !disk->second.isEmpty()) {
        const TagLib::ASF::Attribute &first = disk->second.front();
        // Text is parsed as a number/total pair, so a bare "2" also sets the count 1. A positive
        // numeric value sets only the disc number.
        if (first.type() == TagLib::ASF::Attribute::UnicodeType) {
            parseDiskNumberPair(fromTagLibString(first.toString()), tags);
        } else if (first.toUInt() > 0) {
            tags->setDiskNumber(int(first.toUInt()));
        }
    }
    // Stored present or not: an absent one gives a null text.
    static const TextKey texts[] = {
        {"WM/Composer", &Tags::setComposer},          {"WM/ComposerSortOrder", &Tags::setComposerSort},
        {"WM/AlbumArtist", &Tags::setAlbumArtist},    {"WM/AlbumArtistSortOrder", &Tags::setAlbumArtistSort},
        {"WM/ArtistSortOrder", &Tags::setArtistSort}, {"WM/Lyrics", &Tags::setLyrics},
    };
    // Every setter is called, so an absent attribute sets a null text over whatever the field
    // held.
    for (const TextKey &text : texts) {
        (tags->*text.setter)(asfAttributeText(attributes, TagLib::String(text.key, TagLib::String::Latin1)));
    }
    const auto compilation = attributes.find("WM/IsCompilation");
    if (compilation != attributes.end() && !compilation->second.isEmpty()) {
        // Only the first attribute in the list decides the flag.
        tags->setCompilation(compilation->second.front().toBool());
    }
}
