#pragma once

#include <QByteArray>

// Hand-made ID3v2 tags in front of the audio of an MP3 file, for the layouts
// that the standard tools no longer write (ID3v2.2, broken frames).
namespace Id3Fixture {

// The bytes of an MP3 file after its ID3v2 tag, if it has one.
QByteArray audioOf(const QByteArray &mp3);

// A size in the four 7-bit bytes of an ID3v2 header.
QByteArray syncSafe(int value);

// An ID3v2.2 frame: three-letter ID, 24-bit size, then the body as given.
QByteArray v22Frame(const char *id, const QByteArray &body);

// An ID3v2.2 text frame in Latin-1.
QByteArray v22Text(const char *id, const QByteArray &text);

// The audio of an MP3 file behind an ID3v2.2 tag of the frames and that many
// bytes of padding.
QByteArray withV22Tag(const QByteArray &mp3, const QByteArray &frames, int padding);

} // namespace Id3Fixture
