/*
 * Reads the raw item atoms of an MP4 file's moov/udta/meta/ilst chain and writes unchanged ones
 * back after TagLib has saved, so that items TagLib reads or renders differently keep their stored
 * bytes. readMp4RawItems takes the stored items before the save, changedMp4Keys compares TagLib's
 * item maps from before and after the edit, and restoreMp4RawItems then rebuilds the ilst content
 * from TagLib's rendering and the stored items. Both sides are matched by a byte key: the atom
 * name, or for a freeform item its name, mean and name text. The new content takes its space from
 * trailing free padding when it can; otherwise it is inserted, and the enclosing atom sizes and
 * chunk offsets move by the size difference.
 */
#include "model/formats/mp4rawitems.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4item.h>

#include <vector>

namespace {

// One atom header as readAtom found it: where it starts, its total size including the header, and
// the header length, which is 16 when a 64-bit size follows the name.
struct Atom
{
    long offset = 0;
    long long size = 0;
    int header = 8;
    TagLib::ByteVector name;
};

// Accepts the atom at offset only when it lies wholly before end. A size field of 1 takes the
// 64-bit size after the name, and 0 stretches the atom to end. For example, size 1 with a large
// size of 40 yields size 40 and header 16.
bool readAtom(TagLib::IOStream *stream, long offset, long end, Atom *atom)
{
    if (offset + 8 > end) {
        return false;
    }
    stream->seek(offset);
    const TagLib::ByteVector header = stream->readBlock(8);
    if (header.size() != 8) {
        return false;
    }
    atom->offset = offset;
    atom->name = header.mid(4, 4);
    atom->size = header.toUInt(0U, true);
    atom->header = 8;
    if (atom->size == 1) {
        const TagLib::ByteVector large = stream->readBlock(8);
        if (large.size() != 8) {
            return false;
        }
        atom->size = large.toLongLong(0U, true);
        atom->header = 16;
    } else if (atom->size == 0) {
        atom->size = end - offset;
    }
    // Rejects a size smaller than its own header, so children() always moves forward by at least
    // eight bytes.
    return atom->size >= atom->header && offset + atom->size <= end;
}

// Lists sibling atoms from `from` up to end and stops at the first header that is unreadable or
// does not fit, so atoms after a damaged one are not seen.
std::vector<Atom> children(TagLib::IOStream *stream, long from, long end)
{
    std::vector<Atom> result;
    Atom atom;
    long offset = from;
    while (readAtom(stream, offset, end, &atom)) {
        result.push_back(atom);
        offset += static_cast<long>(atom.size);
    }
    return result;
}

// Returns the first child with the given four-byte name; name must point at four readable bytes.
bool findChild(TagLib::IOStream *stream, long from, long end, const char *name, Atom *found)
{
    for (const Atom &atom : children(stream, from, end)) {
        if (atom.name == TagLib::ByteVector(name, 4)) {
            *found = atom;
            return true;
        }
    }
    return false;
}

// moov, udta, meta and ilst, outermost first.
bool findIlst(TagLib::IOStream *stream, std::vector<Atom> *path)
{
    // path stays empty on every failure and is filled only once the whole chain is found.
    path->clear();
    Atom moov;
    Atom udta;
    Atom meta;
    Atom ilst;
    const long length = stream->length();
    if (!findChild(stream, 0, length, "moov", &moov)) {
        return false;
    }
    const long moovEnd = moov.offset + static_cast<long>(moov.size);
    if (!findChild(stream, moov.offset + moov.header, moovEnd, "udta", &udta)) {
        return false;
    }
    const long udtaEnd = udta.offset + static_cast<long>(udta.size);
    if (!findChild(stream, udta.offset + udta.header, udtaEnd, "meta", &meta)) {
        return false;
    }
    // A meta atom has four bytes of version and flags before its children.
    const long metaEnd = meta.offset + static_cast<long>(meta.size);
    if (!findChild(stream, meta.offset + meta.header + 4, metaEnd, "ilst", &ilst)) {
        return false;
    }
    *path = {moov, udta, meta, ilst};
    return true;
}

// Builds the key from an item atom's raw bytes, header included: the four-byte name, or for a
// freeform ---- item the name, mean text and name text joined by colons, as in ----:mean:label.
// Callers here pass at least eight bytes.
QByteArray keyOf(const TagLib::ByteVector &item)
{
    const QByteArray name(item.data() + 4, 4);
    // TagLib reads a numeric genre as the text genre: the stored number
    // stands for that item, and a changed genre replaces it.
    if (name == "gnre") {
        return QByteArrayLiteral("\251gen");
    }
    if (name != "----") {
        return name;
    }
    QByteArray mean;
    QByteArray label;
    unsigned int offset = 8;
    // Child atoms start after the item's eight-byte header; each needs twelve bytes (header plus
    // version and flags) before its text, and a child that is too small or overruns the item ends
    // the walk.
    while (offset + 12 <= item.size()) {
        const unsigned int size = item.toUInt(offset, true);
        if (size < 12 || offset + size > item.size()) {
            break;
        }
        const TagLib::ByteVector child = item.mid(offset + 4, 4);
        // Decoded as TagLib names the item (cut at a NUL, empty when not
        // UTF-8), so that the stored item stands for TagLib's.
        const TagLib::ByteVector decoded =
            TagLib::String(item.mid(offset + 12, size - 12), TagLib::String::UTF8).data(TagLib::String::UTF8);
        const QByteArray text(decoded.data(), static_cast<int>(decoded.size()));
        if (child == "mean") {
            mean = text;
        } else if (child == "name") {
            label = text;
        }
        offset += size;
    }
    return name + ':' + mean + ':' + label;
}

// Renders a TagLib item-map key in the same byte form as the atom-based keyOf: freeform keys as
// UTF-8, others as Latin-1, so that \251gen becomes the single byte 0xA9 followed by gen, as the
// atom stores it.
QByteArray keyOf(const TagLib::String &key)
{
    const TagLib::ByteVector bytes =
        key.startsWith("----") ? key.data(TagLib::String::UTF8) : key.data(TagLib::String::Latin1);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Compares two items through every typed view TagLib offers, plus the format and bytes of each
// cover, so a value that only one view exposes still counts as a change.
bool sameItem(const TagLib::MP4::Item &a, const TagLib::MP4::Item &b)
{
    if (a.atomDataType() != b.atomDataType() || a.toStringList() != b.toStringList() ||
        a.toInt() != b.toInt() || a.toBool() != b.toBool() || a.toIntPair().first != b.toIntPair().first ||
        a.toIntPair().second != b.toIntPair().second || a.toByteVectorList() != b.toByteVectorList() ||
        a.toLongLong() != b.toLongLong() || a.toByte() != b.toByte()) {
        return false;
    }
    const TagLib::MP4::CoverArtList first = a.toCoverArtList();
    const TagLib::MP4::CoverArtList second = b.toCoverArtList();
    if (first.size() != second.size()) {
        return false;
    }
    for (auto x = first.begin(), y = second.begin(); x != first.end(); ++x, ++y) {
        if (x->format() != y->format() || x->data() != y->data()) {
            return false;
        }
    }
    return true;
}

// Overwrites an atom's size field in place: the 64-bit field after the name for a 16-byte header,
// else the 32-bit field at the start. The header length itself stays, so the atom keeps its form.
void writeSize(TagLib::IOStream *stream, const Atom &atom, long long size)
{
    stream->seek(atom.offset + (atom.header == 16 ? 8 : 0));
    stream->writeBlock(atom.header == 16
                           ? TagLib::ByteVector::fromLongLong(size, true)
                           : TagLib::ByteVector::fromUInt(static_cast<unsigned int>(size), true));
}

// Chunk offsets past the ilst atom move with it when the media data follows.
void updateOffsets(TagLib::IOStream *stream, long from, long end, long position, long delta)
{
    // Descends only through containers that lead to chunk offset tables and fragment headers.
    for (const Atom &atom : children(stream, from, end)) {
        const long atomEnd = atom.offset + static_cast<long>(atom.size);
        const TagLib::ByteVector name = atom.name;
        if (name == "trak" || name == "mdia" || name == "minf" || name == "stbl" || name == "moof" ||
            name == "traf") {
            updateOffsets(stream, atom.offset + atom.header, atomEnd, position, delta);
        } else if (name == "stco" || name == "co64") {
            const bool wide = name == "co64";
            // Past the header come four bytes of version and flags, then the entry count, then the
            // entries.
            stream->seek(atom.offset + atom.header + 4);
            const unsigned int count = stream->readBlock(4).toUInt(0U, true);
            const long entries = atom.offset + atom.header + 8;
            const unsigned int width = wide ? 8 : 4;
            // A table that would run past its atom is left as it is.
            if (entries + static_cast<long>(count) * width > atomEnd) {
                continue;
            }
            stream->seek(entries);
            TagLib::ByteVector data = stream->readBlock(count * width);
            for (unsigned int i = 0; i < count; ++i) {
                long long value = wide ? data.toLongLong(i * 8, true) : data.toUInt(i * 4, true);
                // Example: with position 1000 and delta 24, an entry of 5000 becomes 5024 while
                // 800 stays.
                if (value > position) {
                    value += delta;
                }
                const TagLib::ByteVector rendered =
                    wide ? TagLib::ByteVector::fromLongLong(value, true)
                         : TagLib::ByteVector::fromUInt(static_cast<unsigned int>(value), true);
                for (unsigned int b = 0; b < width; ++b) {
                    data[i * width + b] = rendered[b];
                }
            }
            stream->seek(entries);
            stream->writeBlock(data);
        } else if (name == "tfhd") {
            stream->seek(atom.offset + atom.header);
            const TagLib::ByteVector head = stream->readBlock(16);
            // The low flag bit marks a 64-bit base offset after the track id, at byte 8 of the
            // body; without it there is nothing to move.
            if (head.size() == 16 && (head.toUInt(0U, true) & 1)) {
                long long value = head.toLongLong(8U, true);
                if (value > position) {
                    stream->seek(atom.offset + atom.header + 8);
                    stream->writeBlock(TagLib::ByteVector::fromLongLong(value + delta, true));
                }
            }
        }
    }
}

} // namespace

// Stores each item atom of the ilst with its key, in file order; returns false with an empty list
// when the file has no moov/udta/meta/ilst chain.
bool readMp4RawItems(TagLib::IOStream *stream, QList<Mp4RawItem> *items)
{
    items->clear();
    std::vector<Atom> path;
    if (!findIlst(stream, &path)) {
        return false;
    }
    const Atom &ilst = path.back();
    for (const Atom &atom :
         children(stream, ilst.offset + ilst.header, ilst.offset + static_cast<long>(ilst.size))) {
        // Atoms with a 64-bit size are not stored and so are never restored.
        if (atom.header != 8) {
            continue;
        }
        stream->seek(atom.offset);
        const TagLib::ByteVector bytes = stream->readBlock(static_cast<unsigned long>(atom.size));
        items->append({keyOf(bytes), bytes});
    }
    return true;
}

// Collects, in raw-key form, the keys of items removed, altered or added between the two maps; an
// item present in neither map is not listed and so counts as unchanged for restoreMp4RawItems.
QSet<QByteArray> changedMp4Keys(const TagLib::MP4::ItemMap &before, const TagLib::MP4::ItemMap &after)
{
    QSet<QByteArray> changed;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it->first) || !sameItem(it->second, after[it->first])) {
            changed.insert(keyOf(it->first));
        }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it->first)) {
            changed.insert(keyOf(it->first));
        }
    }
    return changed;
}

// Rewrites the ilst content TagLib has just saved: each item whose key is not in changed takes
// back its stored bytes, other items keep TagLib's bytes, and stored unchanged items that TagLib's
// rendering lacks are appended. items are expected as readMp4RawItems returned them for the same
// file.
bool restoreMp4RawItems(TagLib::IOStream *stream, const QList<Mp4RawItem> &items,
                        const QSet<QByteArray> &changed)
{
    std::vector<Atom> path;
    if (!findIlst(stream, &path)) {
        return false;
    }
    const Atom ilst = path.back();
    const long contentStart = ilst.offset + ilst.header;
    const long contentEnd = ilst.offset + static_cast<long>(ilst.size);

    // TagLib's rendering, with each unchanged item in its stored form.
    QList<Mp4RawItem> saved;
    for (const Atom &atom : children(stream, contentStart, contentEnd)) {
        stream->seek(atom.offset);
        const TagLib::ByteVector bytes = stream->readBlock(static_cast<unsigned long>(atom.size));
        saved.append({keyOf(bytes), bytes});
    }
    // used marks stored items already written, so each one is emitted at most once.
    QList<bool> used;
    for (int i = 0; i < items.size(); ++i) {
        used.append(false);
    }
    TagLib::ByteVector content;
    for (const Mp4RawItem &item : saved) {
        bool replaced = false;
        // TagLib reads only the first of several atoms of one name; an
        // unchanged item keeps every one of them, in their stored order.
        if (!changed.contains(item.key)) {
            for (int i = 0; i < items.size(); ++i) {
                if (!used[i] && items[i].key == item.key) {
                    content.append(items[i].bytes);
                    used[i] = true;
                    replaced = true;
                }
            }
        }
        if (!replaced) {
            content.append(item.bytes);
        }
    }
    // Stored items that were not changed and whose key TagLib did not render at all go after
    // TagLib's items.
    for (int i = 0; i < items.size(); ++i) {
        if (!used[i] && !changed.contains(items[i].key)) {
            bool stillThere = false;
            for (const Mp4RawItem &item : saved) {
                stillThere = stillThere || item.key == items[i].key;
            }
            if (!stillThere) {
                content.append(items[i].bytes);
            }
        }
    }
    // Example: old content of 500 bytes and new content of 520 give delta 20.
    const long delta = static_cast<long>(content.size()) - (contentEnd - contentStart);
    stream->seek(contentStart);
    const TagLib::ByteVector old = stream->readBlock(static_cast<unsigned long>(contentEnd - contentStart));
    // Nothing is written when the rebuilt content equals what is already there.
    if (old == content) {
        return true;
    }
    // Padding right after the ilst atom takes up the difference, as TagLib
    // itself uses it, so that the file keeps its layout. It keeps the bytes
    // it holds (TagLib pads with 0x01): zeros in their place would change
    // the file again on every write.
    const Atom &meta = path[2];
    Atom free;
    // The free atom must start right at ilst's end, lie inside meta, have an eight-byte header and
    // still be at least eight bytes after giving up delta.
    if (readAtom(stream, contentEnd, meta.offset + static_cast<long>(meta.size), &free) &&
        free.name == "free" && free.header == 8 && free.size - delta >= 8) {
        // Example: a free atom of 100 bytes with delta 20 becomes 80 bytes, 72 of them padding;
        // content plus the new free atom cover exactly the old span, so nothing after it moves and
        // only ilst's size changes.
        const long long freeSize = free.size - delta;
        stream->seek(free.offset + free.header);
        TagLib::ByteVector padding = stream->readBlock(static_cast<unsigned long>(free.size - free.header));
        // The last padding byte fills any growth; resize also cuts the padding when delta is
        // positive.
        const char fill = padding.isEmpty() ? '\0' : padding[padding.size() - 1];
        padding.resize(static_cast<unsigned int>(freeSize - 8), fill);
        TagLib::ByteVector replacement = content;
        replacement.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(freeSize), true));
        replacement.append("free");
        replacement.append(padding);
        stream->seek(contentStart);
        stream->writeBlock(replacement);
        writeSize(stream, ilst, ilst.size + delta);
        return true;
    }
    // Replaces the old content span with the new bytes, shifting everything after it by delta.
    stream->insert(content, static_cast<unsigned long>(contentStart),
                   static_cast<unsigned long>(contentEnd - contentStart));
    // moov, udta, meta and ilst all start before contentStart, so their offsets stay valid and
    // each size grows by delta.
    for (const Atom &atom : path) {
        writeSize(stream, atom, atom.size + delta);
    }
    // The sizes are written; the tree is read anew with them.
    const long length = stream->length();
    for (const Atom &top : children(stream, 0, length)) {
        if (top.name == "moov" || top.name == "moof") {
            // Only offsets past ilst's start point at data that sits behind the inserted bytes.
            updateOffsets(stream, top.offset + top.header, top.offset + static_cast<long>(top.size),
                          ilst.offset, delta);
        }
    }
    return true;
}
