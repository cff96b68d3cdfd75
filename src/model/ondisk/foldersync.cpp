#include "model/ondisk/foldersync.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// Syncing folders, so that the names made, renamed or removed in them last.

int openFolder(const QString &path)
{
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool syncFolder(const QString &path)
{
    const int folder = openFolder(path);
    if (folder < 0) {
        return false;
    }
    const bool synced = fsync(folder) == 0;
    close(folder);
    return synced;
}
