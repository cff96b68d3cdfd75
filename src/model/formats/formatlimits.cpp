#include "model/formats/formatlimits.h"

#include <QCoreApplication>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace {

// The length of a FLAC metadata block has 24 bits.
constexpr unsigned int kFlacBlockBytes = 0xffffff;
// ffmpeg reads no larger APE tag ("Tag size is way too big"), and with a
// WavPack or Monkey's Audio file then no audio either.
constexpr unsigned int kApeTagBytes = 16 * 1024 * 1024;
// The size of an ID3v2 tag has 28 bits (four synchsafe bytes), after its header.
constexpr unsigned int kId3v2TagBytes = 0x0fffffff + 10;
// Each text of an ASF content description has a 16-bit length, in UTF-16
// with its terminator.
constexpr unsigned int kAsfDescriptionTextUnits = 0xffff / 2 - 1;

QString tr(const char *text)
{
    return QCoreApplication::translate("Format", text);
}

QString megabytes(unsigned long long bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

QString flacBlocksProblem(const TagLib::Ogg::XiphComment *comment,
                          const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    if (comment) {
        const unsigned int size = comment->render(false).size();
        if (size > kFlacBlockBytes) {
            return tr("the tags (%1) are larger than a FLAC metadata block holds (16 MiB)")
                .arg(megabytes(size));
        }
    }
    for (const TagLib::FLAC::Picture *picture : pictures) {
        const unsigned int size = picture->render().size();
        if (size > kFlacBlockBytes) {
            return tr("a picture (%1) is larger than a FLAC metadata block holds (16 MiB)")
                .arg(megabytes(size));
        }
    }
    return QString();
}

QString apeProblem(TagLib::APE::Tag *tag)
{
    if (!tag) {
        return QString();
    }
    const unsigned int size = tag->render().size();
    if (size > kApeTagBytes) {
        return tr("the APE tag (%1) is larger than players read (16 MiB)").arg(megabytes(size));
    }
    return QString();
}

QString id3v2Problem(TagLib::ID3v2::Tag *tag)
{
    if (!tag) {
        return QString();
    }
    // Rendering sets the tag's version to the one rendered, which the save
    // and what runs before it read.
    const unsigned int version = tag->header()->majorVersion();
    const unsigned int size = tag->render(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4).size();
    tag->header()->setMajorVersion(version);
    if (size > kId3v2TagBytes) {
        return tr("the ID3v2 tag (%1) is larger than its format holds (256 MiB)").arg(megabytes(size));
    }
    return QString();
}

QString asfProblem(TagLib::ASF::Tag *tag)
{
    if (!tag) {
        return QString();
    }
    const std::pair<TagLib::String, const char *> texts[] = {
        {tag->title(), QT_TRANSLATE_NOOP("Format", "title")},
        {tag->artist(), QT_TRANSLATE_NOOP("Format", "artist")},
        {tag->copyright(), QT_TRANSLATE_NOOP("Format", "copyright")},
        {tag->comment(), QT_TRANSLATE_NOOP("Format", "comment")},
        {tag->rating(), QT_TRANSLATE_NOOP("Format", "rating")},
    };
    for (const auto &text : texts) {
        // TagLib keeps texts as UTF-16 units, as the file stores them.
        if (text.first.size() > kAsfDescriptionTextUnits) {
            return tr("the %1 is longer than a WMA content description holds (%2 characters)")
                .arg(tr(text.second))
                .arg(kAsfDescriptionTextUnits);
        }
    }
    return QString();
}

} // namespace

// The tags in memory, made or changed by the write, not only those the file
// holds. Ogg Vorbis and Opus comments, MP4 atoms, RIFF chunks and ASF
// attributes have 32-bit (or larger) lengths, which no bounded value or
// cover reaches.
QString tagsBeyondFormatLimits(TagLib::File *file)
{
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        const QString problem = flacBlocksProblem(flac->xiphComment(false), flac->pictureList());
        return problem.isEmpty() ? id3v2Problem(flac->ID3v2Tag(false)) : problem;
    }
    if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) {
        // The comment is a FLAC metadata block in its Ogg packet, its pictures in it.
        return flacBlocksProblem(oggFlac->tag(), {});
    }
    if (auto *ape = dynamic_cast<TagLib::APE::File *>(file)) {
        return apeProblem(ape->APETag(false));
    }
    if (auto *mpc = dynamic_cast<TagLib::MPC::File *>(file)) {
        return apeProblem(mpc->APETag(false));
    }
    if (auto *wavpack = dynamic_cast<TagLib::WavPack::File *>(file)) {
        return apeProblem(wavpack->APETag(false));
    }
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        return id3v2Problem(mpeg->ID3v2Tag(false));
    }
    if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *>(file)) {
        return id3v2Problem(tta->ID3v2Tag(false));
    }
    if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        return id3v2Problem(wav->ID3v2Tag());
    }
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        return id3v2Problem(aiff->tag());
    }
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file)) {
        return asfProblem(asf->tag());
    }
    return QString();
}
