/*
 * Splits a file range into data and holes, so that long holes stay holes when the range is copied.
 * nextHole walks pairs of SEEK_HOLE and SEEK_DATA answers from an offset and returns the first
 * hole at least kKeptHole long, cut at end. copyKeepingHoles uses it to copy each run of data
 * through the caller's buffer and hand each hole to punch. Where the file system cannot punch,
 * punch writes the zeros instead.
 */
#include "model/ondisk/fileholes.h"

#include "model/ondisk/positionalio.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

// Finding the holes of a sparse file, and keeping them holes.

namespace FileHoles {

bool nextHole(int descriptor, long long offset, long long end, long long *holeStart, long long *holeEnd)
{
    long long at = offset;
    while (at < end) {
        const off_t hole = lseek(descriptor, at, SEEK_HOLE);
        // A negative answer (ENXIO past the end of the file, or no support at all) and a hole at
        // or past end both mean no hole inside the range.
        if (hole < 0 || hole >= end) {
            return false;
        }
        off_t data = lseek(descriptor, hole, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            // Nothing but a hole to the end of the file.
            data = end;
        }
        // An answer that does not move forward gives no hole, rather than a loop that never ends.
        if (data <= hole) {
            return false;
        }
        data = std::min<long long>(data, end);
        // A shorter hole is skipped and treated as data: a hole from 0 to 4096 is passed over, and
        // the search goes on from 4096.
        if (data - hole >= kKeptHole) {
            *holeStart = hole;
            *holeEnd = data;
            return true;
        }
        at = data;
    }
    return false;
}

bool punch(int descriptor, long long offset, long long length)
{
    // FALLOC_FL_KEEP_SIZE keeps the file's length even when the range runs past its end.
    if (length <= 0 ||
        fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) {
        return true;
    }
    // Only a file system that cannot punch at all falls back to zeros; any other error is a
    // failure.
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    // No holes here: the zeros are written.
    const std::vector<char> zeros(static_cast<size_t>(std::min<long long>(length, 1024 * 1024)), '\0');
    for (long long done = 0; done < length;) {
        const long long n = std::min<long long>(length - done, static_cast<long long>(zeros.size()));
        if (!writeAt(descriptor, zeros.data(), n, offset + done)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool copyKeepingHoles(int from, long long fromAt, int to, long long toAt, long long length, char *buffer,
                      long long bufferSize)
{
    const long long end = fromAt + length;
    long long at = fromAt;
    // The destination offset is the source offset moved by toAt - fromAt: with fromAt 1000, toAt 0
    // and a source hole from 70000 to 200000, the destination gets a hole from 69000 to 199000.
    while (at < end) {
        long long holeStart = end;
        long long holeEnd = end;
        if (!nextHole(from, at, end, &holeStart, &holeEnd)) {
            // Without a hole, the rest of the range is copied as data.
            holeStart = holeEnd = end;
        }
        for (; at < holeStart;) {
            const long long n = std::min(bufferSize, holeStart - at);
            if (!readAt(from, buffer, n, at) || !writeAt(to, buffer, n, toAt + at - fromAt)) {
                return false;
            }
            at += n;
        }
        if (holeEnd > holeStart && !punch(to, toAt + holeStart - fromAt, holeEnd - holeStart)) {
            return false;
        }
        at = holeEnd;
    }
    return true;
}

} // namespace FileHoles
