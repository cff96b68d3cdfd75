// The stored fields of an ID3v1 tag that TagLib's save renders anew, kept for records no change touches.

#include "model/formats/id3v1storedfields.h"

#include "model/formats/changedrecord.h"

#include <taglib/apefile.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>

namespace {

// Gives the ID3v1 tag only when the file already has one; passing false to ID3v1Tag keeps TagLib
// from creating an empty tag.
template <typename File> TagLib::ID3v1::Tag *presentId3v1Tag(File *file)
{
    return file->hasID3v1Tag() ? file->ID3v1Tag(false) : nullptr;
}

} // namespace

TagLib::ID3v1::Tag *presentId3v1Tag(TagLib::File *file)
{
    // Only these five file types are tried; any other type yields nullptr.
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return presentId3v1Tag(mpeg);
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return presentId3v1Tag(tta);
    }
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
        return presentId3v1Tag(ape);
    }
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        return presentId3v1Tag(mpc);
    }
    if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        return presentId3v1Tag(wavpack);
    }
    return nullptr;
}

TagLib::ByteVector trailingId3v1(TagLib::File *file)
{
    // An ID3v1 tag is the last 128 bytes, so a shorter file cannot hold one.
    if (file->length() < 128) {
        return TagLib::ByteVector();
    }
    file->seek(-128, TagLib::File::End);
    const TagLib::ByteVector tag = file->readBlock(128);
    return tag.size() == 128 && tag.startsWith("TAG") ? tag : TagLib::ByteVector();
}

void keepStoredId3v1Fields(TagLib::File *file, const TagLib::ByteVector &stored, const Fix *fix)
{
    // With nothing stored there is nothing to keep; otherwise saved is the tag as the save just
    // left it at the end of the file.
    const TagLib::ByteVector saved = stored.isEmpty() ? stored : trailingId3v1(file);
    if (saved.isEmpty()) {
        return;
    }
    struct Field
    {
        unsigned int from;
        unsigned int to;
        const char *record;
    };
    // Byte ranges in the 128-byte tag, end exclusive: title 3..32, artist 33..62, album 63..92,
    // year 93..96, genre byte 127; the comment, 97..126, is handled below.
    static const Field fields[] = {{3, 33, "title"},
                                   {33, 63, "artistString"},
                                   {63, 93, "albumString"},
                                   {93, 97, "year"},
                                   {127, 128, "genre"}};
    TagLib::ByteVector kept = saved;
    // Reads stored up to index 127, so stored must be a full 128-byte tag.
    const auto copy = [&](unsigned int from, unsigned int to) {
        for (unsigned int i = from; i < to; ++i) {
            kept[i] = stored[i];
        }
    };
    for (const Field &field : fields) {
        if (!recordChanged(fix, field.record)) {
            copy(field.from, field.to);
        }
    }
    // The comment shares its last two bytes with the track in ID3v1.1.
    const bool storedTrack = stored[125] == '\0' && stored[126] != '\0';
    // An untouched comment and track take all of 97..126 back; with only the track changed, a
    // stored ID3v1.1 layout gets its 28 comment bytes back and keeps the new track, while a stored
    // 30-byte comment stays as TagLib wrote it.
    if (!recordChanged(fix, "comment")) {
        if (!recordChanged(fix, "trackNumber")) {
            copy(97, 127);
        } else if (storedTrack) {
            copy(97, 125);
        }
    }
    // Writes only when a byte differs, in place over the last 128 bytes, so the file length stays
    // the same.
    if (kept != saved) {
        file->seek(-128, TagLib::File::End);
        file->writeBlock(kept);
    }
}
