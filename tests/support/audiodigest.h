#pragma once

#include <QString>

// The MD5 of a file's first audio stream as ffmpeg decodes it: the same for
// two files whose sound is the same, whatever their tags. Empty when ffmpeg
// cannot read it.
QString audioMd5(const QString &path);
