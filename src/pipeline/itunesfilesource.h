#pragma once

#include "pipeline/filesource.h"

#include <QString>

class QXmlStreamReader;

// The local files of the iTunes library's XML property list.
class ITunesFileSource final : public FileSource
{
public:
    // The library under the user's music folder.
    static QString libraryPath();

    // False when the library cannot be opened; a malformed library still
    // succeeds with the tracks read before the fault.
    bool load() override;
    QList<QFileInfo> &files() override { return m_files; }
    virtual QString errorMessage() const { return m_errorMessage; }

private:
    void readTrackTable(QXmlStreamReader &xml);
    void readTrack(QXmlStreamReader &xml);

    QList<QFileInfo> m_files;
    QString m_errorMessage;
};
