#include "model/ondisk/ownfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Proof that a file found under one of our names is ours.

namespace OwnFile {

int openToCheck(int folder, const char *name)
{
    // Non-blocking: a fifo under our name must not hang the run.
    return ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

Refusal check(int descriptor, const Demands &demands, struct stat *status)
{
    if (::fstat(descriptor, status) != 0) {
        return Refusal::Unreadable;
    }
    if (!S_ISREG(status->st_mode)) {
        return Refusal::NotPlain;
    }
    if (status->st_uid != ::geteuid()) {
        return Refusal::OtherUser;
    }
    if (demands.privateMode && (status->st_mode & 07777) != 0600) {
        return Refusal::OpenToOthers;
    }
    if (demands.singleLink && status->st_nlink != 1) {
        return Refusal::OtherNames;
    }
    return Refusal::None;
}

} // namespace OwnFile
