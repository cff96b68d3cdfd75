#include "model/formats/genericformat.h"

#include "model/fix.h"
#include "model/formats/taglibfile.h"
#include "model/formats/taglibstring.h"
#include "model/formats/tagwriters.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"

#include <QList>
#include <QPair>
#include <QtDebug>

#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>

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

// TagLib's ASF map turns numeric attributes into empty texts and writes every
// mapped attribute back as text, so a beats-per-minute number would come out
// empty. Put back every attribute that no changed record owns; the owners are
// found by letting a scratch tag map the changed keys.
void keepUnchangedAsfAttributes(TagLib::ASF::Tag *tag, const TagLib::ASF::AttributeListMap &before,
                                const QList<PropertyChange> &changes)
{
    TagLib::PropertyMap probe;
    for (const PropertyChange &change : changes) {
        probe.replace(change.first, TagLib::StringList(TagLib::String("x", TagLib::String::Latin1)));
    }
    TagLib::ASF::Tag scratch;
    scratch.setProperties(probe);
    const TagLib::ASF::AttributeListMap &owned = scratch.attributeListMap();

    const TagLib::ASF::AttributeListMap now = tag->attributeListMap();
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!owned.contains(it->first) && !before.contains(it->first)) {
            tag->removeItem(it->first);
        }
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!owned.contains(it->first)) {
            tag->setAttribute(it->first, it->second);
        }
    }
}

TagLib::ID3v1::Tag *presentId3v1Tag(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return mpeg->hasID3v1Tag() ? mpeg->ID3v1Tag(false) : nullptr;
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return tta->hasID3v1Tag() ? tta->ID3v1Tag(false) : nullptr;
    }
    return nullptr;
}

// The file's own property interface holds every field of the family (the
// base Tag's holds seven and would merge artists and cut dates down to the
// year); only the entries of changed records are replaced.
void writeProperties(TagLib::File *file, const Fix *fix)
{
    const QList<PropertyChange> changes = changedProperties(fix);
    if (changes.isEmpty()) {
        return;
    }
    TagLib::ID3v1::Tag *id3v1 = presentId3v1Tag(file);
    TagLib::PropertyMap id3v1Properties;
    if (id3v1) {
        id3v1Properties = id3v1->properties();
    }

    auto *asf = dynamic_cast<TagLib::ASF::File *>(file);
    TagLib::ASF::AttributeListMap asfBefore;
    if (asf && asf->tag()) {
        asfBefore = asf->tag()->attributeListMap();
    }

    TagLib::PropertyMap properties = file->properties();
    applyChanges(properties, changes);
    file->setProperties(properties);

    if (asf && asf->tag()) {
        keepUnchangedAsfAttributes(asf->tag(), asfBefore, changes);
    }

    // The file's interface copies all of its map into an ID3v1 tag; give the
    // ID3v1 tag only the changes, so that its other fields stay its own.
    if (id3v1) {
        applyChanges(id3v1Properties, changes);
        id3v1->setProperties(id3v1Properties);
    }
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
        if (ape->hasAPETag()) {
            writeApeExtras(ape->APETag(false), fix);
        }
    } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        if (mpc->hasAPETag()) {
            writeApeExtras(mpc->APETag(false), fix);
        }
    } else if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        if (wavpack->hasAPETag()) {
            writeApeExtras(wavpack->APETag(false), fix);
        }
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

bool save(TagLib::File *file)
{
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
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
    return file->save();
}

} // namespace

bool GenericFormat::write(const QString &path, Fix *fix) const
{
    if (!fix) {
        return true;
    }
    TagLib::FileRef ref = openTagLibFile(path);
    if (ref.isNull()) {
        return true;
    }
    TagLib::File *file = ref.file();
    // Nothing to write into; the file stays as it is.
    if (!ref.tag()) {
        return true;
    }
    // TagLib writes a read-only file not at all, so a failed save leaves it whole.
    if (file->readOnly()) {
        qWarning().noquote() << "Taglib cannot save" << path;
        return true;
    }

    writeProperties(file, fix);
    writeFamilyExtras(file, fix);

    if (!save(file)) {
        qWarning().noquote() << "Taglib cannot save" << path;
        return true;
    }
    return false;
}
