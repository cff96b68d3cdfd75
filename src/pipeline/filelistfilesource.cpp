#include "pipeline/filelistfilesource.h"

#include "model/ondisk/leftovers.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

bool FileListFileSource::load()
{
    m_files.clear();
    m_errorMessage.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_errorMessage = file.errorString();
        return false;
    }
    // A relative line names a file beside the list, not one below whatever
    // folder the program happened to be started from.
    const QDir listFolder = QFileInfo(m_path).absoluteDir();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // A copy or journal of ours (from a list made while a write was under
        // way) is no track.
        if (Leftovers::isOwnName(QFileInfo(line).fileName())) {
            continue;
        }
        if (line.isEmpty() || QDir::isAbsolutePath(line)) {
            m_files.append(QFileInfo(line));
        } else {
            m_files.append(QFileInfo(listFolder.filePath(line)));
        }
    }
    return true;
}
