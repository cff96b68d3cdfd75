#include "model/formats/genericformat.h"

#include "model/fix.h"
#include "model/formats/asfcontentdescription.h"
#include "model/formats/asfstoredvalues.h"
#include "model/formats/filereplacement.h"
#include "model/formats/formatlimits.h"
#include "model/formats/id3v1storedfields.h"
#include "model/formats/id3v2storedframes.h"
#include "model/formats/mp4rawitems.h"
#include "model/formats/oggcommentsave.h"
#include "model/formats/patchstream.h"
#include "model/formats/riffinfolist.h"
#include "model/formats/tagintegrity.h"
#include "model/formats/taglibfile.h"
#include "model/formats/taglibstring.h"
#include "model/formats/tagwriters.h"
#include "model/ondisk/writejournal.h"
#include "model/formats/writenotes.h"
#include "model/formats/xiphemptyfields.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSet>
#include <QtDebug>

#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>
#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/infotag.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Property-map key and text of one changed record; an empty text removes the
// entry (a comment that "clearComments" clears).
using PropertyChange = QPair<TagLib::String, QString>;

QList<PropertyChange> changedProperties(const Fix *fix)
{
    QList<PropertyChange> changes;
    for (const TagChange *change : fix->tagChanges()) {
        const TagDefinition *definition = change->definition();
        // The counts have no key and the cover is no text: the family writers
        // put them where each family keeps them.
        if (definition->key().isEmpty() || definition->type() == TagTypeCode::Image || !change->isChanged()) {
            continue;
        }
        const QVariant value = change->value();
        QString text;
        if (definition->type() == TagTypeCode::Bool) {
            // Every family reads "1" and "0"; an APE reader takes "false" for true.
            text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (definition->type() == TagTypeCode::Int) {
            // 0 is no number: the entry goes rather than read "0".
            text = value.toInt() > 0 ? QString::number(value.toInt()) : QString();
        } else {
            text = value.toString();
        }
        const QByteArray key = definition->key().toLatin1();
        changes.append({TagLib::String(key.constData(), TagLib::String::Latin1), text});
    }
    return changes;
}

void applyChanges(TagLib::PropertyMap &properties, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        if (change.second.isEmpty()) {
            properties.erase(change.first);
        } else {
            properties.replace(change.first, TagLib::StringList(toTagLibString(change.second)));
        }
    }
}

// Whether a frame holds what TagLib's map would make of the same key: the
// same frame ID and, for the kinds with one, the same description.
bool sameSlot(const TagLib::ID3v2::Frame *frame, const TagLib::ID3v2::Frame *made)
{
    if (frame->frameID() != made->frameID()) {
        return false;
    }
    if (const auto *user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(made)) {
        const auto *other = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        return other && other->description().upper() == user->description().upper();
    }
    if (const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(made)) {
        const auto *other = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame);
        return other && other->description() == comment->description();
    }
    if (const auto *lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame *>(made)) {
        const auto *other = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame *>(frame);
        return other && other->description() == lyrics->description();
    }
    return true;
}

// Only the frames of changed keys are touched: a whole-map write would drop
// or reorder frames the map cannot hold (a TXXX frame named like a role, an
// involved-people frame with a role TagLib does not know). A frame keeps its
// place and its encoding when its text changes.
void applyId3v2Changes(TagLib::ID3v2::Tag *tag, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        const TagLib::String text = toTagLibString(change.second);
        std::unique_ptr<TagLib::ID3v2::Frame> made(TagLib::ID3v2::Frame::createTextualFrame(
            change.first, TagLib::StringList(change.second.isEmpty() ? TagLib::String("x") : text)));
        if (!made) {
            continue;
        }
        std::vector<TagLib::ID3v2::Frame *> owners;
        for (TagLib::ID3v2::Frame *frame : tag->frameList(made->frameID())) {
            if (sameSlot(frame, made.get())) {
                owners.push_back(frame);
            }
        }
        bool updated = false;
        if (!change.second.isEmpty() && !owners.empty()) {
            TagLib::ID3v2::Frame *first = owners.front();
            auto *textFrame = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(first);
            if (textFrame && !dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(first)) {
                textFrame->setText(text);
                updated = true;
            } else if (auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(first)) {
                comment->setText(text);
                updated = true;
            }
            if (updated) {
                owners.erase(owners.begin());
            }
        }
        for (TagLib::ID3v2::Frame *frame : owners) {
            tag->removeFrame(frame);
        }
        if (!change.second.isEmpty() && !updated) {
            tag->addFrame(made.release());
        }
    }
}

// APE items under TagLib's names for property keys; the file's own spelling
// of an item ("Track", "Date") stays.
TagLib::String apeItemName(const TagLib::String &key)
{
    static const std::pair<const char *, const char *> names[] = {
        {"TRACKNUMBER", "TRACK"}, {"DATE", "YEAR"},         {"ALBUMARTIST", "ALBUM ARTIST"},
        {"DISCNUMBER", "DISC"},   {"MIXARTIST", "REMIXER"},
    };
    for (const auto &name : names) {
        if (key == name.first) {
            return TagLib::String(name.second, TagLib::String::Latin1);
        }
    }
    return key;
}

void applyApeChanges(TagLib::APE::Tag *tag, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        setApeText(tag, apeItemName(change.first), change.first, toTagLibString(change.second));
    }
}

void applyXiphChanges(TagLib::Ogg::XiphComment *comment, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        comment->removeFields(change.first);
        if (!change.second.isEmpty()) {
            comment->addField(change.first, toTagLibString(change.second), false);
        }
    }
}

// The items a key owns are those a scratch tag makes of it; every other item
// is left as TagLib parsed it.
void applyMp4Changes(TagLib::MP4::Tag *tag, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        TagLib::PropertyMap probe;
        probe.replace(change.first, TagLib::StringList(TagLib::String("x", TagLib::String::Latin1)));
        TagLib::MP4::Tag owners;
        owners.setProperties(probe);
        const TagLib::MP4::ItemMap owned = owners.itemMap();
        for (auto it = owned.begin(); it != owned.end(); ++it) {
            tag->removeItem(it->first);
        }
        if (change.second.isEmpty()) {
            continue;
        }
        TagLib::PropertyMap value;
        value.replace(change.first, TagLib::StringList(toTagLibString(change.second)));
        TagLib::MP4::Tag made;
        made.setProperties(value);
        const TagLib::MP4::ItemMap items = made.itemMap();
        for (auto it = items.begin(); it != items.end(); ++it) {
            tag->setItem(it->first, it->second);
        }
    }
}

// As for MP4; the five texts of the content description are members, not
// attributes. TagLib's whole-map write would turn numeric attributes into
// empty texts.
void applyAsfChanges(TagLib::ASF::Tag *tag, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        const TagLib::String key = change.first;
        TagLib::PropertyMap value;
        value.replace(key,
                      TagLib::StringList(change.second.isEmpty() ? TagLib::String("x", TagLib::String::Latin1)
                                                                 : toTagLibString(change.second)));
        TagLib::ASF::Tag made;
        made.setProperties(value);
        const TagLib::String text =
            change.second.isEmpty() ? TagLib::String() : toTagLibString(change.second);
        if (key == "TITLE") {
            tag->setTitle(text);
        } else if (key == "ARTIST") {
            tag->setArtist(text);
        } else if (key == "COMMENT") {
            tag->setComment(text);
        } else if (key == "COPYRIGHT") {
            tag->setCopyright(text);
        } else if (key == "RATING") {
            tag->setRating(text);
        }
        const TagLib::ASF::AttributeListMap attributes = made.attributeListMap();
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            tag->removeItem(it->first);
            if (!change.second.isEmpty()) {
                tag->setAttribute(it->first, it->second);
            }
        }
    }
}

// Tags of other classes (ID3v1, RIFF INFO) hold the basic fields only. Each
// changed one is set alone: the whole map written back would set every field
// anew, in TagLib's form (an ID3v1 year "0000" as none, an INFO date
// "2001-05-03" as 2001).
void applyMapChanges(TagLib::Tag *tag, const QList<PropertyChange> &changes)
{
    for (const PropertyChange &change : changes) {
        const TagLib::String text = toTagLibString(change.second);
        const TagLib::String &key = change.first;
        if (key == "TITLE") {
            tag->setTitle(text);
        } else if (key == "ARTIST") {
            tag->setArtist(text);
        } else if (key == "ALBUM") {
            tag->setAlbum(text);
        } else if (key == "COMMENT") {
            tag->setComment(text);
        } else if (key == "GENRE") {
            tag->setGenre(text);
        } else if (key == "DATE") {
            tag->setYear(static_cast<unsigned int>(std::max(0, change.second.toInt())));
        } else if (key == "TRACKNUMBER") {
            tag->setTrack(static_cast<unsigned int>(std::max(0, change.second.toInt())));
        }
    }
}

// Changes to the keys the family writers put elsewhere (numbers with their
// counts) are left to them.
QList<PropertyChange> withoutFamilyNumbers(QList<PropertyChange> changes)
{
    for (auto it = changes.begin(); it != changes.end();) {
        if (it->first == "TRACKNUMBER" || it->first == "DISCNUMBER" || it->first == "COMPILATION") {
            it = changes.erase(it);
        } else {
            ++it;
        }
    }
    return changes;
}

template <typename File> TagLib::APE::Tag *apeTagFor(File *file, bool create)
{
    return file->hasAPETag() || create ? file->APETag(create) : nullptr;
}

// The family tag of the file that takes the changes, made when the file has
// none and some change needs it. Returns false for files without a family
// writer of their own.
bool writeFamilyProperties(TagLib::File *file, const QList<PropertyChange> &all)
{
    const QList<PropertyChange> changes = withoutFamilyNumbers(all);
    const bool create = !changes.isEmpty();
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        applyId3v2Changes(mpeg->ID3v2Tag(true), changes);
    } else if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        applyId3v2Changes(tta->ID3v2Tag(true), changes);
    } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        if (create || flac->hasXiphComment()) {
            applyXiphChanges(flac->xiphComment(true), changes);
        }
    } else if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
        if (TagLib::APE::Tag *tag = apeTagFor(ape, create)) {
            applyApeChanges(tag, changes);
        }
    } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        if (TagLib::APE::Tag *tag = apeTagFor(mpc, create)) {
            applyApeChanges(tag, changes);
        }
    } else if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        if (TagLib::APE::Tag *tag = apeTagFor(wavpack, create)) {
            applyApeChanges(tag, changes);
        }
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (TagLib::MP4::Tag *tag = mp4->tag()) {
            applyMp4Changes(tag, changes);
        }
    } else if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        if (TagLib::ASF::Tag *tag = asf->tag()) {
            applyAsfChanges(tag, changes);
        }
    } else if (auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())) {
        applyXiphChanges(comment, changes);
    } else {
        return false;
    }
    return true;
}

// Only the entries of changed records are replaced; every other field stays
// as the file holds it.
void writeProperties(TagLib::File *file, const Fix *fix)
{
    const QList<PropertyChange> changes = changedProperties(fix);
    if (changes.isEmpty()) {
        return;
    }
    // The ID3v1 tag takes only the changes, so that its other fields stay its own.
    if (TagLib::ID3v1::Tag *id3v1 = presentId3v1Tag(file)) {
        applyMapChanges(id3v1, changes);
    }
    if (writeFamilyProperties(file, changes)) {
        return;
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        // The tags the file has; a file without any gets an INFO list.
        if (wav->hasID3v2Tag()) {
            applyId3v2Changes(wav->ID3v2Tag(), changes);
        }
        if (wav->hasInfoTag() || !wav->hasID3v2Tag()) {
            applyMapChanges(wav->InfoTag(), changes);
        }
        return;
    }
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        applyId3v2Changes(aiff->tag(), changes);
        return;
    }
    TagLib::PropertyMap properties = file->properties();
    applyChanges(properties, changes);
    file->setProperties(properties);
}

void writeFamilyExtras(TagLib::File *file, const Fix *fix)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        writeId3v2Extras(mpeg->ID3v2Tag(true), fix);
    } else if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        writeId3v2Extras(tta->ID3v2Tag(true), fix);
    } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        // The file's property interface always writes a FLAC file's Xiph
        // comment (and saving makes one), so the extras go there as well.
        writeXiphExtras(flac->xiphComment(true), fix, flac);
    } else if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
        // A tag made here (or by the generic entries above, which the file
        // reports only once saved) takes them too; one left empty is not saved.
        writeApeExtras(ape->APETag(true), fix);
    } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        writeApeExtras(mpc->APETag(true), fix);
    } else if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        writeApeExtras(wavpack->APETag(true), fix);
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        if (TagLib::MP4::Tag *tag = mp4->tag()) {
            writeMp4Extras(tag, fix);
        }
    } else if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        if (TagLib::ASF::Tag *tag = asf->tag()) {
            writeAsfExtras(tag, fix);
        }
    }

    // The Ogg formats; a FLAC file's own tag is no Xiph comment, so FLAC is
    // not written twice.
    if (auto *comment = dynamic_cast<TagLib::Ogg::XiphComment *>(file->tag())) {
        writeXiphExtras(comment, fix);
    }
}

bool saveWithTagLib(TagLib::File *file)
{
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        foldId3v22Date(tta->hasID3v2Tag() ? tta->ID3v2Tag(false) : nullptr);
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        foldId3v22Date(mpeg->ID3v2Tag(true));
        // The plain save() would add an ID3v1 tag to every file, copy stale
        // ID3v1 values into the ID3v2 tag and turn ID3v2.3 into ID3v2.4.
        int tags = TagLib::MPEG::File::ID3v2;
        if (mpeg->hasID3v1Tag()) {
            tags |= TagLib::MPEG::File::ID3v1;
        }
        const TagLib::ID3v2::Version version =
            mpeg->ID3v2Tag(true)->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        return mpeg->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        keepAsfValueOrder(asf);
    }
    if (saveOggComment(file)) {
        return true;
    }
    // The plain save() of RIFF files turns an ID3v2.3 chunk into ID3v2.4.
    const auto versionOf = [](const TagLib::ID3v2::Tag *tag) {
        return tag && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    };
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        if (writeWavInfoInPlace(wav)) {
            return true;
        }
        return wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers,
                         versionOf(wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr));
    }
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        return aiff->save(versionOf(aiff->hasID3v2Tag() ? aiff->tag() : nullptr));
    }
    return file->save();
}

bool save(TagLib::File *file)
{
    const TagLib::ID3v2::Tag *leading = leadingId3v2Tag(file);
    const bool wasId3v23 = leading && leading->header()->majorVersion() == 3;
    const std::vector<TagLib::ByteVector> dropped = framesTagLibDropsFromId3v23(leading);
    const unsigned long sizeBefore = wasId3v23 ? leadingId3v2Size(file) : 0;
    auto *flac = dynamic_cast<TagLib::FLAC::File *>(file);
    const StoredComment flacComment = flac ? storedFlacComment(flac) : StoredComment();
    if (!saveWithTagLib(file)) {
        return false;
    }
    if (flac) {
        restoreFlacComment(flac, flacComment);
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        if (wasId3v23) {
            keepTrueAudioId3v23(tta, sizeBefore);
        }
    }
    restoreId3v23Frames(file, dropped);
    return true;
}

// Writes the fix and saves. With the stream the file was opened on, MP4 items
// no change touched come back as they were stored.
// False with *problem set when the changed tags do not fit the format, before
// anything is saved.
bool writeAndSave(TagLib::File *file, TagLib::IOStream *stream, const Fix *fix, QString *problem)
{
    const long long lengthBefore = file->length();
    const TagLib::ByteVector storedId3v1 = presentId3v1Tag(file) ? trailingId3v1(file) : TagLib::ByteVector();
    auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file);
    auto *asf = dynamic_cast<TagLib::ASF::File *>(file);
    const unsigned int asfTexts = stream && asf ? keptAsfDescriptionTexts(stream, fix) : 0;
    const ConvertedId3v23Frames storedFrames = keptConvertedId3v23Frames(file, fix);
    QList<Mp4RawItem> rawItems;
    TagLib::MP4::ItemMap itemsBefore;
    const bool keepRaw = mp4 && mp4->tag() && stream && readMp4RawItems(stream, &rawItems);
    if (keepRaw) {
        itemsBefore = mp4->tag()->itemMap();
    }
    writeProperties(file, fix);
    writeFamilyExtras(file, fix);
    *problem = tagsBeyondFormatLimits(file);
    if (!problem->isEmpty()) {
        return false;
    }
    QSet<QByteArray> changed;
    if (keepRaw) {
        changed = changedMp4Keys(itemsBefore, mp4->tag()->itemMap());
    }
    if (!save(file)) {
        return false;
    }
    if (keepRaw) {
        restoreMp4RawItems(stream, rawItems, changed);
    }
    if (stream && asf) {
        dropEmptyAsfDescriptionTexts(stream, asfTexts);
        keepAsfFileSize(stream, lengthBefore);
    }
    putBackConvertedId3v23Frames(file, storedFrames);
    keepStoredId3v1Fields(file, storedId3v1, fix);
    return true;
}

// A tag TagLib read only in part would be saved as that part: the write is refused.
bool refusesUnreadTag(const QString &path, TagLib::File *file)
{
    const QString problem = unreadTagContent(file);
    if (problem.isEmpty()) {
        return false;
    }
    WriteNotes::warning(QStringLiteral("Taglib cannot read the whole tag of %1: %2").arg(path, problem));
    return true;
}

// TagLib reads and writes through the stream, which records its writes; the
// file takes them only once the whole save went through. True when the file
// holds the new tags; false, with a warning that says why, when it does not.
bool writeThroughStream(const QString &path, const QString &target, PatchStream &stream, Fix *fix,
                        QString *problem)
{
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (ref.isNull() || stream.failed()) {
        WriteNotes::warning(QStringLiteral("Taglib cannot read ") + path);
        return false;
    }
    // Nothing to write into; the file stays as it is.
    if (!ref.tag()) {
        WriteNotes::warning(QStringLiteral("Taglib cannot save %1: it has no tag").arg(path));
        return false;
    }
    if (stream.readOnly()) {
        WriteNotes::warning(QStringLiteral("Taglib cannot save ") + path);
        return false;
    }
    TagLib::File *file = ref.file();
    if (refusesUnreadTag(path, file)) {
        return false;
    }
    if (!writeAndSave(file, &stream, fix, problem)) {
        if (problem->isEmpty()) {
            WriteNotes::warning(QStringLiteral("Taglib cannot save ") + path);
        } else {
            WriteNotes::warning(QStringLiteral("Taglib cannot save %1: %2").arg(path, *problem));
        }
        return false;
    }
    if (!replaceFileContent(target, stream)) {
        if (stream.changedMeanwhile()) {
            // Where the new content was kept beside that program's bytes, the write told what became of them.
            if (!stream.newContentKept()) {
                WriteNotes::warning(
                    QStringLiteral("Another program changed %1 while it was written").arg(path));
            }
        } else if (stream.failure() != 0) {
            WriteNotes::warning(QStringLiteral("Taglib cannot save %1: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(stream.failure()))));
        } else {
            WriteNotes::warning(QStringLiteral("Taglib cannot save ") + path);
        }
        return false;
    }
    return true;
}

} // namespace

WriteResult GenericFormat::write(const QString &path, Fix *fix, QString *problem) const
{
    QString unused;
    if (!problem) {
        problem = &unused;
    }
    problem->clear();
    if (!fix) {
        return WriteResult::Failed;
    }
    // Through a link, the file it names is written and the link stays.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isFile()) {
        return WriteResult::Failed;
    }
    // A write of this file that was cut short puts its old bytes back first.
    QString recovery;
    QString inTheWay;
    const WriteJournal::Outcome outcome = WriteJournal::recover(target, &recovery, &inTheWay);
    // A journal left alone (another write under way, or one that does not fit
    // the file) may still be all that can repair the file: no write over it.
    if (outcome == WriteJournal::Outcome::Failed || outcome == WriteJournal::Outcome::LeftAlone ||
        outcome == WriteJournal::Outcome::InUse || outcome == WriteJournal::Outcome::RolledBackJournalStays ||
        outcome == WriteJournal::Outcome::FinishedJournalStays) {
        WriteNotes::warning(recovery);
        *problem = inTheWay;
        return WriteResult::Failed;
    }
    if (outcome != WriteJournal::Outcome::NoJournal) {
        WriteNotes::info(recovery);
    }
    // A save would still render the tags in TagLib's own layout (MP4 items
    // reordered, padding refilled): with nothing to change, nothing is written.
    const QList<TagChange *> &changes = fix->tagChanges();
    if (std::none_of(changes.begin(), changes.end(),
                     [](const TagChange *change) { return change->isChanged(); })) {
        return WriteResult::Written;
    }

    const QByteArray encoded = QFile::encodeName(target);
    int descriptor = open(encoded.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const bool writable = descriptor >= 0;
    if (!writable) {
        descriptor = open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    struct stat status;
    if (descriptor < 0) {
        return WriteResult::Failed;
    }
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return WriteResult::Failed;
    }
    WriteResult result = WriteResult::Failed;
    {
        PatchStream stream(descriptor, encoded, status, !writable);
        if (writeThroughStream(path, target, stream, fix, problem)) {
            result = WriteResult::Written;
        } else if (stream.newContentKept()) {
            result = WriteResult::WrittenWithOtherBytes;
        } else if (stream.changedMeanwhile()) {
            result = WriteResult::Changed;
        } else if (problem->isEmpty() && stream.failure() == EEXIST) {
            // Only a write of ours names a journal, and it holds the name while it writes.
            *problem = QCoreApplication::translate("GenericFormat",
                                                   "another run of ours is writing it: write the file "
                                                   "again once that is done");
        } else if (problem->isEmpty() && (stream.failure() == ENOSPC || stream.failure() == EDQUOT)) {
            // Nothing the file itself shows: the caller could not tell.
            *problem = QString::fromLocal8Bit(std::strerror(stream.failure()));
        }
    }
    close(descriptor);
    return result;
}
