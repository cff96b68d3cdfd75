// The RIFF INFO list of a WAV file, written where the file stores it rather than after the audio.

#include "model/formats/riffinfolist.h"

#include <taglib/infotag.h>

bool writeWavInfoInPlace(TagLib::RIFF::WAV::File *wav)
{
    if (wav->hasID3v2Tag() || !wav->hasInfoTag()) {
        return false;
    }
    TagLib::ByteVector info = wav->InfoTag()->render();
    if (info.isEmpty()) {
        return false;
    }
    // RIFF chunks are padded to an even length. Padding the body here makes the size written below
    // even and keeps the chunk after the list on an even offset.
    if (info.size() & 1) {
        info.append('\0');
    }
    long list = -1;
    unsigned int room = 0;
    const long length = wav->length();
    // Chunks start after the 12-byte RIFF header. Each read takes 12 bytes: the 8 of a chunk
    // header plus the 4 that name a LIST's type.
    for (long position = 12; position + 8 <= length;) {
        wav->seek(position);
        const TagLib::ByteVector header = wav->readBlock(12);
        if (header.size() < 8) {
            return false;
        }
        const unsigned int size = header.toUInt(4U, false);
        if (header.startsWith("data")) {
            // An INFO list must come before the data chunk, and the new list must either fill its
            // room exactly or leave at least 8 bytes for a JUNK header. A room of 100 takes a list
            // of 100 bytes or of at most 92, never 93 to 99.
            if (list < 0 || info.size() > room || (info.size() < room && info.size() + 8 > room)) {
                return false;
            }
            TagLib::ByteVector chunk("LIST", 4);
            chunk.append(TagLib::ByteVector::fromUInt(info.size(), false));
            chunk.append(info);
            if (info.size() < room) {
                chunk.append("JUNK");
                chunk.append(TagLib::ByteVector::fromUInt(room - info.size() - 8, false));
                chunk.append(TagLib::ByteVector(room - info.size() - 8, '\0'));
            }
            wav->seek(list);
            wav->writeBlock(chunk);
            return true;
        }
        if (header.size() == 12 && header.startsWith("LIST") && header.mid(8, 4) == "INFO") {
            // Two lists would both be read; TagLib's save makes one of them.
            if (list >= 0) {
                return false;
            }
            list = position;
            room = size + (size & 1);
        }
        // Skips the header, the body and the pad byte: a chunk of size 7 advances 16 bytes.
        position += 8 + static_cast<long>(size) + static_cast<long>(size & 1);
    }
    return false;
}
