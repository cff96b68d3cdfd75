#pragma once

#include <QString>
#include <QtGlobal>

struct stat;

// What makes a file the one something was made from or recorded about. A path
// alone is not enough: moving or copying with times kept ("mv", "cp -p", an
// unpacked archive) puts another, older file under the same path.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    // Of the regular file the path names now (through links); invalid when there is none.
    static FileIdentity of(const QString &path);
    // Of the file a stat() or lstat() described.
    static FileIdentity of(const struct stat &info);

    bool isValid() const { return size >= 0; }
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};
