#pragma once

#include <QString>

#include <taglib/fileref.h>

// Opens an audio file with TagLib, the path encoded as the platform's file
// system expects. Anything but a regular file gives a null FileRef, so that
// TagLib never opens folders or devices.
TagLib::FileRef openTagLibFile(const QString &path, bool readAudioProperties = true);
