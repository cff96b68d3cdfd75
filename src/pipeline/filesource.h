#pragma once

#include <QFileInfo>
#include <QList>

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
