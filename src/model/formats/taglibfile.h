#pragma once

#include <QString>

#include <taglib/fileref.h>

// Opens an audio file with TagLib, the path encoded as the platform's file
// system expects. Anything but a regular file gives a null FileRef, so that
// TagLib never opens folders or devices.
TagLib::FileRef openTagLibFile(const QString &path, bool readAudioProperties = true);

// The tag the family readers work on: the ID3v2 tag of MPEG and TrueAudio
// files, the Xiph comment (else the ID3v2 tag) of FLAC files, the APE tag of
// APE, Musepack and WavPack files, each only when the file has it; the file's
// own tag for any other class. Null when there is none. Presence is asked for
// explicitly because TagLib hands out empty tags even when told not to create
// them.
TagLib::Tag *familyTag(TagLib::File *file);
