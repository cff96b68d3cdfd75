/*
 * Makes a path unwritable for as long as the object lives. When the effective user is root it sets
 * the file system's immutable flag through ioctl, and otherwise it uses chmod to blockedMode. The
 * destructor undoes this the same way, and only if blocking succeeded.
 */
#include "writeblock.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

WriteBlock::WriteBlock(const QString &path, unsigned blockedMode, unsigned restoredMode)
    : m_path(QFile::encodeName(path)), m_restoredMode(restoredMode)
{
    m_blocked = geteuid() == 0 ? setImmutable(true) : chmod(m_path.constData(), blockedMode) == 0;
}

WriteBlock::~WriteBlock()
{
    if (!m_blocked) {
        return;
    }
    if (geteuid() == 0) {
        setImmutable(false);
    } else {
        chmod(m_path.constData(), m_restoredMode);
    }
}

bool WriteBlock::setImmutable(bool on)
{
    const int descriptor = open(m_path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    // Read-modify-write, so the other inode flags stay as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    close(descriptor);
    return done;
}
