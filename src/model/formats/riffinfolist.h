#pragma once

// The RIFF INFO list of a WAV file, written where the file stores it rather than after the audio.

#include <taglib/wavfile.h>

// ffmpeg and most rippers put the INFO list before the audio. TagLib's save
// removes it and appends the new list after the audio, a copy of the whole
// file: a list that fits where it is (what is left over becoming a JUNK
// chunk) is written there. False when it does not fit, or when the file
// also has an ID3v2 chunk, which TagLib saves with it.
bool writeWavInfoInPlace(TagLib::RIFF::WAV::File *wav);
