#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// A file or folder the walk passed over though it may hold music, and why.
struct SkippedFile
{
    // Bytes of the name that are not UTF-8 are written as "\xe8".
    QString path;
    QString reason;
};

// Turns the chosen location into the list of files to scan. Sources are
// short-lived locals, destroyed as their own type, hence the protected
// non-virtual destructor.
class FileSource
{
public:
    virtual bool load() = 0;
    virtual QList<QFileInfo> &files() = 0;

protected:
    ~FileSource() = default;
};
