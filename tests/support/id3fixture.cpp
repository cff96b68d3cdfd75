/*
 * Builds ID3v2.2-tagged MP3 bytes by hand: audioOf strips any existing ID3v2 tag, the frame
 * helpers encode three-letter frames with 24-bit sizes, and withV22Tag puts a version 2.2 header
 * with a sync-safe size in front of the frames, padding and audio.
 */
#include "id3fixture.h"

QByteArray Id3Fixture::audioOf(const QByteArray &mp3)
{
    int audio = 0;
    if (mp3.startsWith("ID3") && mp3.size() > 10) {
        // The header's bytes 6 to 9 hold the tag size in 7 bits each, not counting the 10-byte
        // header; e.g. 00 00 02 01 gives 2*128+1 = 257, so the audio starts at byte 267. Input of
        // 10 bytes or fewer is returned whole.
        audio = 10 + ((mp3[6] & 0x7f) << 21 | (mp3[7] & 0x7f) << 14 | (mp3[8] & 0x7f) << 7 | (mp3[9] & 0x7f));
    }
    return mp3.mid(audio);
}

QByteArray Id3Fixture::syncSafe(int value)
{
    QByteArray bytes;
    for (int shift : {21, 14, 7, 0}) {
        // The value is written high group first, 7 bits a byte, e.g. 257 gives 00 00 02 01; bits
        // above the 28th are lost.
        bytes.append(char((value >> shift) & 0x7f));
    }
    return bytes;
}

QByteArray Id3Fixture::v22Frame(const char *id, const QByteArray &body)
{
    QByteArray frame(id, 3);
    // The size is big-endian in three plain bytes, not sync-safe, e.g. a 300-byte body gives 00 01
    // 2C.
    frame.append(char(body.size() >> 16)).append(char(body.size() >> 8)).append(char(body.size()));
    return frame + body;
}

QByteArray Id3Fixture::v22Text(const char *id, const QByteArray &text)
{
    // The leading zero byte is the encoding byte that selects Latin-1.
    return v22Frame(id, QByteArray(1, '\0') + text);
}

QByteArray Id3Fixture::withV22Tag(const QByteArray &mp3, const QByteArray &frames, int padding)
{
    const QByteArray body = frames + QByteArray(padding, '\0');
    // "ID3", version 2, revision 0 and no flags make up the first six bytes; the size covers
    // frames and padding, and audioOf drops any old tag so this one replaces it.
    return QByteArray("ID3\x02\x00\x00", 6) + syncSafe(body.size()) + body + audioOf(mp3);
}
