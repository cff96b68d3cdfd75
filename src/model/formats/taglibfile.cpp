#include "model/formats/taglibfile.h"

#include <QFile>
#include <QFileInfo>

TagLib::FileRef openTagLibFile(const QString &path, bool readAudioProperties)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return TagLib::FileRef();
    }
    const QByteArray encoded = QFile::encodeName(path);
    return TagLib::FileRef(encoded.constData(), readAudioProperties, TagLib::AudioProperties::Average);
}
