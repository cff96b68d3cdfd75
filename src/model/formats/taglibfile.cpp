/*
 * Opens files through TagLib and picks, for each file class, the one tag the family readers work
 * on. openTagLibFile yields the FileRef whose file familyTag then inspects with dynamic casts. The
 * specific classes are tried first, and the file's generic tag is the fallback.
 */
#include "model/formats/taglibfile.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

TagLib::FileRef openTagLibFile(const QString &path, bool readAudioProperties)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return TagLib::FileRef();
    }
    const QByteArray encoded = QFile::encodeName(path);
    // Average is TagLib's middle read style for working out audio properties. Passing false for
    // readAudioProperties skips them.
    return TagLib::FileRef(encoded.constData(), readAudioProperties, TagLib::AudioProperties::Average);
}

namespace {

template <typename File> TagLib::Tag *apeTag(File *file)
{
    return file->hasAPETag() ? file->APETag(false) : nullptr;
}

template <typename File> TagLib::Tag *id3v2Tag(File *file)
{
    return file->hasID3v2Tag() ? file->ID3v2Tag(false) : nullptr;
}

} // namespace

TagLib::Tag *familyTag(TagLib::File *file)
{
    // A null file, such as the file of a null FileRef from openTagLibFile, gives no tag.
    if (!file) {
        return nullptr;
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return id3v2Tag(mpeg);
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return id3v2Tag(tta);
    }
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        // A FLAC file that has both tags yields the Xiph comment; its ID3v2 tag is used only when
        // it has no Xiph comment.
        if (flac->hasXiphComment()) {
            return flac->xiphComment(false);
        }
        return id3v2Tag(flac);
    }
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
        return apeTag(ape);
    }
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        return apeTag(mpc);
    }
    if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        return apeTag(wavpack);
    }
    return file->tag();
}
