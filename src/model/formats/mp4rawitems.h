#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <taglib/mp4tag.h>
#include <taglib/tiostream.h>

// TagLib renders every MP4 item it keeps from what it parsed: freeform items
// whose name holds a colon are dropped, texts lose trailing NUL bytes and a
// numeric genre ("gnre") becomes a text genre. The
// items of the ilst atom as stored are read before a write and put back
// after it, over TagLib's rendering, for every item no change touched.
struct Mp4RawItem
{
    QByteArray key; // "©nam", or "----:mean:name" as TagLib names it
    TagLib::ByteVector bytes;
};

// The items of the stream's moov/udta/meta/ilst atom; false when it has none.
bool readMp4RawItems(TagLib::IOStream *stream, QList<Mp4RawItem> *items);

// The keys of items that differ between two item maps.
QSet<QByteArray> changedMp4Keys(const TagLib::MP4::ItemMap &before, const TagLib::MP4::ItemMap &after);

// Puts the stored bytes of every item whose key is not in changed back into
// the saved stream's ilst (in place of TagLib's rendering, or added when
// TagLib dropped it), then corrects the sizes of the enclosing atoms and the
// chunk offsets that point past it. False when the saved stream is not as
// expected; it is then left as TagLib saved it.
bool restoreMp4RawItems(TagLib::IOStream *stream, const QList<Mp4RawItem> &items,
                        const QSet<QByteArray> &changed);
