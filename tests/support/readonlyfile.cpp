/*
 * Makes a file unwritable while the object lives and undoes that on destruction. As root, whom
 * mode bits do not stop, it sets the filesystem's immutable flag; otherwise it sets mode 0444, and
 * later 0644.
 */
#include "readonlyfile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadOnlyFile::ReadOnlyFile(const QString &path) : m_path(QFile::encodeName(path))
{
    m_readOnly = geteuid() == 0 ? setImmutable(true) : chmod(m_path.constData(), 0444) == 0;
}

ReadOnlyFile::~ReadOnlyFile()
{
    // When the change failed, nothing is undone.
    if (!m_readOnly) {
        return;
    }
    if (geteuid() == 0) {
        setImmutable(false);
    } else {
        chmod(m_path.constData(), 0644);
    }
}

bool ReadOnlyFile::setImmutable(bool on)
{
    // With O_NOFOLLOW, a symbolic link at the path makes open fail.
    const int file = open(m_path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    close(file);
    return done;
}
