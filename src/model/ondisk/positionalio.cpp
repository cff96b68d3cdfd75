/*
 * Wraps pread and pwrite so that one call moves all size bytes at offset or fails.
 */
#include "model/ondisk/positionalio.h"

#include <cerrno>

#include <unistd.h>

// Whole reads and writes at an offset.

namespace {

template <typename Data, typename Transfer>
bool transferAt(int descriptor, Data data, long long size, long long offset, Transfer transfer)
{
    while (size > 0) {
        const ssize_t n = transfer(descriptor, data, static_cast<size_t>(size), offset);
        // An interrupted call is tried again from the same place.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero bytes with bytes still due would loop forever, so it fails with EIO, which for
            // a read means the end of the file.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

} // namespace

bool readAt(int descriptor, char *data, long long size, long long offset)
{
    return transferAt(descriptor, data, size, offset, ::pread);
}

bool writeAt(int descriptor, const char *data, long long size, long long offset)
{
    return transferAt(descriptor, data, size, offset, ::pwrite);
}
