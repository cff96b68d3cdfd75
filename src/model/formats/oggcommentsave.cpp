// The comment packet of a Vorbis or Opus file, saved with what the stored one had and TagLib drops.

#include "model/formats/oggcommentsave.h"

#include "model/formats/oggcommentpages.h"
#include "model/formats/xiphemptyfields.h"

#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

bool saveOggComment(TagLib::File *file)
{
    TagLib::Ogg::File *ogg = nullptr;
    TagLib::ByteVector header;
    bool framingBit = false;
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
        ogg = vorbis;
        header = TagLib::ByteVector("\x03vorbis", 7);
        framingBit = true;
    } else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) {
        ogg = opus;
        header = TagLib::ByteVector("OpusTags", 8);
    }
    auto *comment = ogg ? dynamic_cast<TagLib::Ogg::XiphComment *>(ogg->tag()) : nullptr;
    if (!comment) {
        return false;
    }
    const TagLib::ByteVector stored = ogg->packet(1);
    if (!stored.startsWith(header)) {
        return false;
    }
    const StoredComment kept = storedComment(stored.mid(header.size()));
    TagLib::ByteVector packet = header;
    const TagLib::ByteVector rendered = comment->render(framingBit);
    packet.append(kept.isEmpty() ? rendered : withStoredComment(rendered, kept, framingBit));
    if (writeCommentInItsPages(ogg, stored, packet)) {
        return true;
    }
    ogg->setPacket(1, packet);
    // The Ogg layer's own save: the format's would render the packet anew.
    return ogg->TagLib::Ogg::File::save();
}
