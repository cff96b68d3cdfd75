#include "model/formats/genericformat.h"

#include "model/formats/storablerecords.h"
#include "model/formats/tagreaders.h"
#include "model/formats/taglibfile.h"
#include "model/formats/taglibstring.h"
#include "model/tags.h"

#include <taglib/infotag.h>
#include <taglib/mpcproperties.h>
#include <taglib/wavfile.h>

namespace {

// The reader of the family tag's class; none for other classes.
void readFamilyExtras(TagLib::Tag *tag, Tags *tags)
{
    if (const auto *id3v2 = dynamic_cast<const TagLib::ID3v2::Tag *>(tag)) {
        readId3v2Extras(id3v2, tags);
    } else if (const auto *xiph = dynamic_cast<const TagLib::Ogg::XiphComment *>(tag)) {
        readXiphExtras(xiph, tags);
    } else if (const auto *ape = dynamic_cast<const TagLib::APE::Tag *>(tag)) {
        readApeExtras(ape, tags);
    } else if (const auto *mp4 = dynamic_cast<const TagLib::MP4::Tag *>(tag)) {
        readMp4Extras(mp4, tags);
    } else if (const auto *asf = dynamic_cast<const TagLib::ASF::Tag *>(tag)) {
        readAsfExtras(asf, tags);
    }
}

// TagLib accepts some files without any audio in them (zero bytes or noise
// under an MPEG, APE, Musepack, WavPack or TrueAudio name) and reports no
// sample rate for them; Musepack even invents one from a garbage header.
bool hasAudio(const TagLib::FileRef &ref)
{
    const TagLib::AudioProperties *properties = ref.audioProperties();
    if (!properties || properties->sampleRate() <= 0 || properties->channels() <= 0) {
        return false;
    }
    if (const auto *mpc = dynamic_cast<const TagLib::MPC::Properties *>(properties)) {
        return mpc->mpcVersion() >= 4 && mpc->mpcVersion() <= 8;
    }
    return true;
}

} // namespace

Tags *GenericFormat::read(const QString &path) const
{
    TagLib::FileRef ref = openTagLibFile(path);
    if (ref.isNull() || !hasAudio(ref)) {
        return nullptr;
    }

    auto *tags = new Tags;
    tags->setPath(path);

    const TagLib::Tag *tag = ref.tag();
    // TagLib's WAV tag is the ID3v2 chunk alone; most WAV files carry an INFO list.
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref.file())) {
        if (!wav->hasID3v2Tag() && wav->hasInfoTag()) {
            tag = wav->InfoTag();
        }
    }
    if (tag) {
        tags->setTitle(fromTagLibString(tag->title()));
        tags->setArtistString(fromTagLibString(tag->artist()));
        tags->setAlbumString(fromTagLibString(tag->album()));
        tags->setGenre(fromTagLibString(tag->genre()));
        tags->setTrackNumber(int(tag->track()));
        tags->setYear(int(tag->year()));
        tags->setComment(fromTagLibString(tag->comment()));
        if (const TagLib::AudioProperties *properties = ref.audioProperties()) {
            tags->setLength(properties->length());
        }
    }

    readFamilyExtras(familyTag(ref.file()), tags);
    tags->setUnstorable(unstorableProperties(ref.file()));
    return tags;
}
