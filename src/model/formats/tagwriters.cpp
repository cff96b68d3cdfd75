/*
 * Writes the records of a Fix that are marked as changed into the family-specific parts of ID3v2,
 * Xiph, MP4, APE and ASF tags, using each family's own field names, numbers and encodings. Each
 * write*Extras function looks up TagChange records by property name through the small helpers at
 * the top and skips records that are missing or unchanged. An empty text usually removes the
 * field. A changed cover goes through changedCover and coverPictureFor; when the bytes fail the
 * check, a null CoverPicture comes back and the file's cover is kept. The tag objects are changed
 * in place, and saving is left to the caller.
 */
#include "model/formats/tagwriters.h"

#include "model/coverfile.h"

#include "model/fix.h"
#include "model/formats/taglibstring.h"
#include "model/tagchange.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QVariant>

#include <taglib/apeitem.h>
#include <taglib/asfattribute.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4item.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <iterator>
#include <vector>

namespace {

// Returns null when the fix holds no record of that name; every helper below relies on that null
// check.
const TagChange *changeOf(const Fix *fix, const char *name)
{
    return fix->tagChange(QLatin1String(name));
}

// False both for a missing record and for an unchanged one, so a writer only touches fields whose
// record exists and changed.
bool isChanged(const Fix *fix, const char *name)
{
    const TagChange *change = changeOf(fix, name);
    return change && change->isChanged();
}

// Gives an invalid QVariant when there is no record. That makes textOf empty, numberOf 0 and
// compilationOf false.
QVariant valueOf(const Fix *fix, const char *name)
{
    const TagChange *change = changeOf(fix, name);
    return change ? change->value() : QVariant();
}

QString textOf(const Fix *fix, const char *name)
{
    return valueOf(fix, name).toString();
}

// A value that does not convert to a number gives 0, which trackText, diskText and numberText
// treat as no number.
int numberOf(const Fix *fix, const char *name)
{
    return valueOf(fix, name).toInt();
}

// The record's value, so that a user's override reaches every family.
bool compilationOf(const Fix *fix)
{
    return valueOf(fix, "compilation").toBool();
}

// Used for ASCII field names and fixed texts. The MP4 names written with the byte \251 rely on
// Latin-1 to become the single character U+00A9.
TagLib::String latin1(const char *text)
{
    return TagLib::String(text, TagLib::String::Latin1);
}

// A change to either half rewrites the whole combined field, because ID3v2, APE, ASF and MP4 store
// the number and the total together.
bool trackChanged(const Fix *fix)
{
    return isChanged(fix, "trackNumber") || isChanged(fix, "trackCount");
}

bool diskChanged(const Fix *fix)
{
    return isChanged(fix, "diskNumber") || isChanged(fix, "diskCount");
}

// A position text, empty when there is no number: 0 is never written.
QString trackText(const Fix *fix)
{
    // Example: track 0 with a count of 12 gives an empty text, which each setter treats as removal
    // of the field.
    return numberOf(fix, "trackNumber") > 0 ? formatTrackNumberPair(fix) : QString();
}

QString diskText(const Fix *fix)
{
    return numberOf(fix, "diskNumber") > 0 ? formatDiskNumberPair(fix) : QString();
}

// For Xiph, which keeps numbers and totals in separate fields. A value of 0 or below gives an
// empty text, so the field is removed.
QString numberText(const Fix *fix, const char *name)
{
    const int number = numberOf(fix, name);
    return number > 0 ? QString::number(number) : QString();
}

// Sets a Xiph field, or removes it for an empty text.
void setXiphField(TagLib::Ogg::XiphComment *comment, const char *name, const QString &text)
{
    if (text.isEmpty()) {
        comment->removeFields(latin1(name));
    } else {
        // With replace set to true, other values under the same field name are dropped first, so
        // one value remains.
        comment->addField(latin1(name), toTagLibString(text), true);
    }
}

void setMp4Text(TagLib::MP4::Tag *tag, const char *name, const QString &text)
{
    if (text.isEmpty()) {
        tag->removeItem(latin1(name));
    } else {
        // One item holding a one-string list; setItem replaces whatever item the name had before.
        tag->setItem(latin1(name), TagLib::MP4::Item(TagLib::StringList(toTagLibString(text))));
    }
}

void setAsfText(TagLib::ASF::Tag *tag, const char *name, const QString &text)
{
    if (text.isEmpty()) {
        tag->removeItem(latin1(name));
    } else {
        // setAttribute replaces every attribute stored under that name with this one.
        tag->setAttribute(latin1(name), TagLib::ASF::Attribute(toTagLibString(text)));
    }
}

void setId3v2Text(TagLib::ID3v2::Tag *tag, const TagLib::ByteVector &frameId, const QString &text)
{
    if (text.isEmpty()) {
        tag->removeFrames(frameId);
    } else {
        setTextFrame(tag, frameId, toTagLibString(text));
    }
}

TagLib::ByteVector toByteVector(const QByteArray &bytes)
{
    // The cast is well-defined because QByteArray sizes are never negative.
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

// The cover of a changed cover record; null when it did not change or its
// bytes are unusable, and then the file's own cover stays.
CoverPicture changedCover(const Fix *fix)
{
    if (!isChanged(fix, "coverArt")) {
        return CoverPicture();
    }
    // An empty cover record still reaches coverPictureFor, which returns null for it, so the old
    // cover stays.
    return coverPictureFor(fix->coverArtData());
}

// Text records that a family writes under its own names (name, property).
struct TextTarget
{
    const char *name;
    const char *property;
};

// The pictures a new front cover replaces: front covers, and the pictures
// TagLib makes of old COVERART fields (untyped, MIME type "image/"), which
// were the cover before pictures had types. Collected first: TagLib's picture
// lists own their pictures and share their data between copies, so a copy
// must not live while pictures are removed.
std::vector<TagLib::FLAC::Picture *> frontCovers(const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    std::vector<TagLib::FLAC::Picture *> result;
    for (TagLib::FLAC::Picture *picture : pictures) {
        // Untyped pictures with the bare MIME type "image/" are the ones converted from old
        // COVERART fields.
        const bool oldCoverArt =
            picture->type() == TagLib::FLAC::Picture::Other && picture->mimeType() == latin1("image/");
        if (picture->type() == TagLib::FLAC::Picture::FrontCover || oldCoverArt) {
            result.push_back(picture);
        }
    }
    return result;
}

TagLib::FLAC::Picture *newFlacPicture(const CoverPicture &cover)
{
    // Ownership passes to the comment or the file once addPicture takes the pointer.
    auto *picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(toTagLibString(cover.mimeType));
    picture->setDescription(latin1("Front Cover"));
    picture->setData(toByteVector(cover.data));
    return picture;
}

} // namespace

CoverPicture coverPictureFor(const QByteArray &bytes)
{
    // Decoded whole once (a picture cut short must not replace a good cover); the tracks of an album
    // after the first get the verdict remembered for the same bytes.
    const Cover::Picture picture = Cover::checked(bytes);
    if (picture.isNull()) {
        return CoverPicture();
    }
    CoverPicture cover;
    cover.data = picture.bytes;
    cover.mimeType = QString::fromLatin1(picture.mimeType);
    // Any MIME type other than image/png gets "jpg". Example: "image/jpeg" gives "jpg".
    cover.suffix = picture.mimeType == "image/png" ? QStringLiteral("png") : QStringLiteral("jpg");
    return cover;
}

QString formatTrackNumberPair(const Fix *fix)
{
    // Example: number 3 with count 12 gives "3/12", and with count 0 gives "3". Callers in this
    // file only reach here with a number above 0.
    QString text = QString::number(numberOf(fix, "trackNumber"));
    const int count = numberOf(fix, "trackCount");
    if (count > 0) {
        text += QLatin1Char('/') + QString::number(count);
    }
    return text;
}

QString formatDiskNumberPair(const Fix *fix)
{
    QString text = QString::number(numberOf(fix, "diskNumber"));
    const int count = numberOf(fix, "diskCount");
    // The disk total needs to be above 1 to appear. Example: disk 1 of 1 gives "1", and disk 2 of
    // 2 gives "2/2".
    if (count > 1) {
        text += QLatin1Char('/') + QString::number(count);
    }
    return text;
}

const QList<QPair<QByteArray, QString>> &id3v2FrameIds()
{
    // Built once on first use. writeId3v2Extras walks these rows in this order.
    static const QList<QPair<QByteArray, QString>> frameIds = {
        {QByteArrayLiteral("TCOM"), QStringLiteral("composer")},
        {QByteArrayLiteral("TSOC"), QStringLiteral("composerSort")},
        {QByteArrayLiteral("TPE2"), QStringLiteral("albumArtist")},
        {QByteArrayLiteral("TSOP"), QStringLiteral("artistSort")},
        {QByteArrayLiteral("TSO2"), QStringLiteral("albumArtistSort")},
    };
    return frameIds;
}

void setTextFrame(TagLib::ID3v2::Tag *tag, const TagLib::ByteVector &frameId, const TagLib::String &text)
{
    // A frame of that ID keeps its place; TagLib widens its encoding on
    // saving when the text needs it.
    const TagLib::ID3v2::FrameList frames = tag->frameList(frameId);
    if (!frames.isEmpty()) {
        // When the first frame of that ID is not a text frame, the cast fails. All frames of the
        // ID are then removed and a fresh text frame is added.
        if (auto *first = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front())) {
            // Frames after the first are removed and the first one is kept, so the field stays
            // where it was in the tag.
            for (auto it = std::next(frames.begin()); it != frames.end(); ++it) {
                tag->removeFrame(*it);
            }
            first->setText(text);
            return;
        }
    }
    tag->removeFrames(frameId);
    // The tag owns the new frame after addFrame.
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(frameId, TagLib::String::UTF8);
    frame->setText(text);
    tag->addFrame(frame);
}

void writeId3v2Extras(TagLib::ID3v2::Tag *tag, const Fix *fix)
{
    if (trackChanged(fix)) {
        // trackText is empty when there is no number, and setId3v2Text then removes TRCK.
        setId3v2Text(tag, "TRCK", trackText(fix));
    }
    if (diskChanged(fix)) {
        setId3v2Text(tag, "TPOS", diskText(fix));
    }

    // Unchanged texts are left as they are: writing back what the reader made
    // of them would flatten a list of several values into one.
    for (const QPair<QByteArray, QString> &row : id3v2FrameIds()) {
        const TagChange *change = fix->tagChange(row.second);
        // Skipping unchanged records means a multi-valued frame the reader joined is never
        // rewritten as one value.
        if (!change || !change->isChanged()) {
            continue;
        }
        const QString text = change->value().toString();
        if (!text.isEmpty()) {
            setTextFrame(tag, toByteVector(row.first), toTagLibString(text));
        }
    }

    if (isChanged(fix, "compilation")) {
        // Stored as the text "1" or "0" in TCMP.
        setTextFrame(tag, "TCMP", latin1(compilationOf(fix) ? "1" : "0"));
    }

    if (isChanged(fix, "lyrics")) {
        const QString lyrics = textOf(fix, "lyrics");
        // An empty lyrics value adds no frame and leaves the old one in place.
        if (!lyrics.isEmpty()) {
            const TagLib::String description = latin1("LYRICS");
            // Only the frame with the description LYRICS is replaced; lyrics frames with other
            // descriptions stay.
            if (auto *old = TagLib::ID3v2::UnsynchronizedLyricsFrame::findByDescription(tag, description)) {
                tag->removeFrame(old);
            }
            // TagLib widens the encoding on saving when the text needs it.
            auto *frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::Latin1);
            frame->setDescription(description);
            frame->setText(toTagLibString(lyrics));
            tag->addFrame(frame);
        }
    }

    const CoverPicture cover = changedCover(fix);
    if (!cover.isNull()) {
        // Front-cover frames are collected first and removed afterwards, because removeFrame edits
        // the tag's frame lists while they are being walked.
        std::vector<TagLib::ID3v2::Frame *> fronts;
        for (TagLib::ID3v2::Frame *frame : tag->frameList("APIC")) {
            auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
            if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
                fronts.push_back(picture);
            }
        }
        for (TagLib::ID3v2::Frame *frame : fronts) {
            tag->removeFrame(frame);
        }
        // Other picture types (a back cover, say) stay next to the new front cover.
        auto *picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setMimeType(toTagLibString(cover.mimeType));
        picture->setPicture(toByteVector(cover.data));
        tag->addFrame(picture);
    }
}

void writeXiphExtras(TagLib::Ogg::XiphComment *comment, const Fix *fix, TagLib::FLAC::File *flacFile)
{
    // Xiph keeps each number and each total in its own field, so each one is checked for a change
    // on its own.
    static const TextTarget numbers[] = {
        {"TRACKNUMBER", "trackNumber"},
        {"TRACKTOTAL", "trackCount"},
        {"DISCNUMBER", "diskNumber"},
        {"DISCTOTAL", "diskCount"},
    };
    for (const TextTarget &target : numbers) {
        if (isChanged(fix, target.property)) {
            setXiphField(comment, target.name, numberText(fix, target.property));
        }
    }

    static const TextTarget texts[] = {
        {"GENRE", "genre"},       {"ARTISTSORT", "artistSort"},     {"ALBUMARTISTSORT", "albumArtistSort"},
        {"COMPOSER", "composer"}, {"COMPOSERSORT", "composerSort"}, {"LYRICS", "lyrics"},
    };
    for (const TextTarget &target : texts) {
        if (isChanged(fix, target.property)) {
            setXiphField(comment, target.name, textOf(fix, target.property));
        }
    }
    if (isChanged(fix, "compilation")) {
        // Written as "1" or "0"; replace set to true leaves a single value.
        comment->addField(latin1("COMPILATION"), latin1(compilationOf(fix) ? "1" : "0"), true);
    }
    if (isChanged(fix, "albumArtist")) {
        setXiphField(comment, "ALBUMARTIST", textOf(fix, "albumArtist"));
        // The spaced spelling is removed as well, so only one album artist field remains.
        comment->removeFields(latin1("ALBUM ARTIST"));
    }

    const CoverPicture cover = changedCover(fix);
    if (cover.isNull()) {
        return;
    }
    // Through the picture interface (TagLib renders it as METADATA_BLOCK_PICTURE),
    // replacing front covers only: a back cover or booklet page stays.
    for (TagLib::FLAC::Picture *picture : frontCovers(comment->pictureList())) {
        // Passing true deletes each removed picture, which is why frontCovers collects them before
        // this loop.
        comment->removePicture(picture, true);
    }
    // The comment's front covers are already gone at this point, so for FLAC the new cover lives
    // only in the file's picture blocks.
    if (flacFile) {
        for (TagLib::FLAC::Picture *picture : frontCovers(flacFile->pictureList())) {
            flacFile->removePicture(picture, true);
        }
        flacFile->addPicture(newFlacPicture(cover));
    } else {
        comment->addPicture(newFlacPicture(cover));
    }
}

void writeMp4Extras(TagLib::MP4::Tag *tag, const Fix *fix)
{
    // All four values are read up front for both pairs; a pair that has not changed is skipped
    // below.
    const struct
    {
        const char *name;
        bool changed;
        int number;
        int count;
    } pairs[] = {
        {"trkn", trackChanged(fix), numberOf(fix, "trackNumber"), numberOf(fix, "trackCount")},
        {"disk", diskChanged(fix), numberOf(fix, "diskNumber"), numberOf(fix, "diskCount")},
    };
    for (const auto &pair : pairs) {
        if (!pair.changed) {
            continue;
        }
        if (pair.number > 0) {
            // The number and count are stored as an integer pair, with a negative count clamped to
            // 0. Example: track 3 with no total becomes (3, 0).
            tag->setItem(latin1(pair.name), TagLib::MP4::Item(pair.number, qMax(pair.count, 0)));
        } else {
            tag->removeItem(latin1(pair.name));
        }
    }

    // The names that begin with U+00A9 are four Latin-1 characters.
    static const TextTarget texts[] = {
        {"soar", "artistSort"},  {"aART", "albumArtist"},  {"soaa", "albumArtistSort"},
        {"\251wrt", "composer"}, {"soco", "composerSort"}, {"\251lyr", "lyrics"},
    };
    for (const TextTarget &target : texts) {
        if (isChanged(fix, target.property)) {
            setMp4Text(tag, target.name, textOf(fix, target.property));
        }
    }

    // A boolean item: players read the first data byte, so a text "0" would
    // read as true.
    if (isChanged(fix, "compilation")) {
        // The item is set even when the value is false, so an override to "not a compilation" is
        // written explicitly.
        tag->setItem(latin1("cpil"), TagLib::MP4::Item(compilationOf(fix)));
    }

    const CoverPicture cover = changedCover(fix);
    if (!cover.isNull()) {
        // The format follows the suffix; any other suffix leaves it Unknown.
        TagLib::MP4::CoverArt::Format format = TagLib::MP4::CoverArt::Unknown;
        if (cover.suffix == QLatin1String("jpg")) {
            format = TagLib::MP4::CoverArt::JPEG;
        } else if (cover.suffix == QLatin1String("png")) {
            format = TagLib::MP4::CoverArt::PNG;
        } else if (cover.suffix == QLatin1String("gif")) {
            format = TagLib::MP4::CoverArt::GIF;
        } else if (cover.suffix == QLatin1String("bmp")) {
            format = TagLib::MP4::CoverArt::BMP;
        }
        // MP4 has no picture types: the first entry is the cover, the others
        // (a back cover, say) stay behind it.
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(format, toByteVector(cover.data)));
        if (tag->contains(latin1("covr"))) {
            const TagLib::MP4::CoverArtList old = tag->item(latin1("covr")).toCoverArtList();
            // The old first entry is the cover being replaced and is skipped. Example: old [front,
            // back] becomes [new, back].
            for (auto it = old.begin(); it != old.end(); ++it) {
                if (it != old.begin()) {
                    covers.append(*it);
                }
            }
        }
        tag->setItem(latin1("covr"), TagLib::MP4::Item(covers));
    }
}

void setApeText(TagLib::APE::Tag *tag, const TagLib::String &name, const TagLib::String &key,
                const TagLib::String &text)
{
    // Names are matched regardless of case, and the first matching item's key sets the spelling.
    // Example: a file with "Album Artist" keeps that spelling when "ALBUM ARTIST" is passed.
    TagLib::String spelling = name;
    TagLib::StringList owners;
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const TagLib::String upper = it->first.upper();
        if (upper == name.upper() || (!key.isEmpty() && upper == key.upper())) {
            if (owners.isEmpty()) {
                spelling = it->second.key();
            }
            owners.append(it->first);
        }
    }
    // Keys are collected first and removed afterwards, because removing items while walking the
    // map would break the loop's iterators.
    for (const TagLib::String &owner : owners) {
        tag->removeItem(owner);
    }
    // With an empty text, the matching items are only removed and nothing is added back.
    if (!text.isEmpty()) {
        tag->setItem(spelling, TagLib::APE::Item(spelling, TagLib::StringList(text)));
    }
}

void writeApeExtras(TagLib::APE::Tag *tag, const Fix *fix)
{
    if (trackChanged(fix)) {
        // The key is empty here, so only "TRACK" in any case is matched.
        setApeText(tag, latin1("TRACK"), TagLib::String(), toTagLibString(trackText(fix)));
    }
    if (diskChanged(fix)) {
        setApeText(tag, latin1("DISC"), TagLib::String(), toTagLibString(diskText(fix)));
    }

    static const TextTarget texts[] = {
        {"ARTISTSORT", "artistSort"},           {"ALBUM ARTIST", "albumArtist"},
        {"ALBUMARTISTSORT", "albumArtistSort"}, {"COMPOSER", "composer"},
        {"COMPOSERSORT", "composerSort"},       {"LYRICS", "lyrics"},
    };
    for (const TextTarget &target : texts) {
        if (isChanged(fix, target.property)) {
            setApeText(tag, latin1(target.name), TagLib::String(),
                       toTagLibString(textOf(fix, target.property)));
        }
    }
    if (isChanged(fix, "compilation")) {
        setApeText(tag, latin1("COMPILATION"), TagLib::String(), latin1(compilationOf(fix) ? "1" : "0"));
    }

    const CoverPicture cover = changedCover(fix);
    if (!cover.isNull()) {
        // The common layout: a file name, a NUL byte, the image bytes.
        QByteArray data = QByteArrayLiteral("cover.") + cover.suffix.toLatin1();
        data.append('\0');
        data.append(cover.data);
        const TagLib::String key = latin1("COVER ART (FRONT)");
        // The true flag marks the item as binary. setItem replaces any item already stored under
        // this key.
        tag->setItem(key, TagLib::APE::Item(key, toByteVector(data), true));
    }
}

void writeAsfExtras(TagLib::ASF::Tag *tag, const Fix *fix)
{
    if (trackChanged(fix)) {
        setAsfText(tag, "WM/TrackNumber", trackText(fix));
    }
    if (diskChanged(fix)) {
        setAsfText(tag, "WM/PartOfSet", diskText(fix));
    }

    static const TextTarget texts[] = {
        {"WM/ArtistSortOrder", "artistSort"},           {"WM/AlbumArtist", "albumArtist"},
        {"WM/AlbumArtistSortOrder", "albumArtistSort"}, {"WM/Composer", "composer"},
        {"WM/ComposerSortOrder", "composerSort"},       {"WM/Lyrics", "lyrics"},
    };
    for (const TextTarget &target : texts) {
        if (isChanged(fix, target.property)) {
            setAsfText(tag, target.name, textOf(fix, target.property));
        }
    }
    if (isChanged(fix, "compilation")) {
        // Stored as a boolean attribute rather than as text.
        tag->setAttribute(latin1("WM/IsCompilation"), TagLib::ASF::Attribute(compilationOf(fix)));
    }

    const CoverPicture cover = changedCover(fix);
    if (cover.isNull()) {
        return;
    }
    TagLib::ASF::Picture picture;
    picture.setType(TagLib::ASF::Picture::FrontCover);
    picture.setMimeType(toTagLibString(cover.mimeType));
    picture.setDescription(latin1("Front Cover"));
    picture.setPicture(toByteVector(cover.data));

    const TagLib::String key = latin1("WM/Picture");
    // When there are no pictures yet, the new cover becomes the only WM/Picture attribute.
    if (!tag->contains(key)) {
        tag->setAttribute(key, TagLib::ASF::Attribute(picture));
        return;
    }
    TagLib::ASF::AttributeList pictures = tag->attribute(key);
    // Only the first front cover is erased, and the loop stops at once because erase invalidates
    // the iterator.
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
        if (it->toPicture().type() == TagLib::ASF::Picture::FrontCover) {
            pictures.erase(it);
            break;
        }
    }
    pictures.append(TagLib::ASF::Attribute(picture));
    // The whole edited list replaces the attribute, with the new cover placed last.
    tag->setAttribute(key, pictures);
}
