/*
 * Collects local file paths from the music library's XML property list. load() scans for the
 * "Tracks" key, readTrackTable() walks the dictionary that follows it, and readTrack() reads each
 * track's key/value pairs, keeping the location of every track that is not remote. Results build
 * up in m_files, which load() clears first, so each load replaces the previous list.
 */
#include "pipeline/itunesfilesource.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtDebug>

QString ITunesFileSource::libraryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) +
           QStringLiteral("/iTunes/iTunes Music Library.xml");
}

bool ITunesFileSource::load()
{
    m_files.clear();
    m_errorMessage.clear();
    QFile file(libraryPath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_errorMessage =
            QCoreApplication::translate("ITunesFileSource", "Cannot open iTunes music collection");
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("key") &&
            xml.readElementText(QXmlStreamReader::SkipChildElements) == QLatin1String("Tracks")) {
            readTrackTable(xml);
        }
    }
    if (xml.hasError()) {
        qWarning().noquote() << xml.errorString();
    }
    return true;
}

void ITunesFileSource::readTrackTable(QXmlStreamReader &xml)
{
    if (!xml.readNextStartElement()) {
        return;
    }
    if (xml.name() != QLatin1String("dict")) {
        xml.skipCurrentElement();
        return;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("dict")) {
            readTrack(xml);
        } else {
            xml.skipCurrentElement();
        }
    }
}

void ITunesFileSource::readTrack(QXmlStreamReader &xml)
{
    QString location;
    QString type;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) {
            xml.skipCurrentElement();
            continue;
        }
        const QString field = xml.readElementText(QXmlStreamReader::SkipChildElements);
        QString value;
        // In a plist dict each key is followed by its value element. When no value follows, the
        // reader has reached the dict's end tag, and the loop below stops.
        const bool hasValue = xml.readNextStartElement();
        if (hasValue) {
            value = xml.readElementText(QXmlStreamReader::SkipChildElements);
        }
        if (field == QLatin1String("Location")) {
            location = QUrl::fromEncoded(value.toUtf8()).toLocalFile();
            location.remove(QStringLiteral("//localhost"));
        } else if (field == QLatin1String("Track Type")) {
            type = value;
        }
        if (!hasValue) {
            break;
        }
    }
    // A dictionary cut off by a damaged file is not a track.
    if (xml.hasError()) {
        return;
    }
    if (type != QLatin1String("Remote") && !location.isEmpty()) {
        m_files.append(QFileInfo(location));
    }
}
