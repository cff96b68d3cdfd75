/*
 * Freezes a folder for the lifetime of a FrozenFolder: as root through the filesystem's immutable
 * flag, since root passes permission checks, and otherwise by clearing the folder's write bits.
 * The destructor undoes only a freeze that succeeded, with the same method the constructor used.
 */
#include "frozenfolder.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

FrozenFolder::FrozenFolder(const QString &folder) : m_folder(QFile::encodeName(folder))
{
    // Root ignores mode bits, so for root only the immutable flag stops entries from being made or
    // removed.
    m_frozen = geteuid() == 0 ? setImmutable(true) : chmod(m_folder.constData(), 0555) == 0;
}

FrozenFolder::~FrozenFolder()
{
    if (!m_frozen) {
        return;
    }
    if (geteuid() == 0) {
        setImmutable(false);
    } else {
        // The folder is given 0755 back, whatever mode it had before.
        chmod(m_folder.constData(), 0755);
    }
}

bool FrozenFolder::setImmutable(bool on)
{
    // The flags are read and set through a descriptor of the folder itself; O_DIRECTORY makes this
    // fail on anything that is not a folder.
    const int folder = open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes; a failed read skips
    // the set, and setting the flag needs the rights to change immutable flags.
    bool done = ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
    close(folder);
    return done;
}
