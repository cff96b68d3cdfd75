#pragma once

// The holes of a sparse file, as SEEK_HOLE and SEEK_DATA find them. A hole
// at least kKeptHole long stays a hole in what is copied from the file (a
// write's new content, its journal, the old bytes put back); shorter ones are
// copied as the zeros they read as.
namespace FileHoles {

constexpr long long kKeptHole = 64 * 1024;

// The first hole of at least kKeptHole bytes that starts in [offset, end),
// cut at end: false when there is none, or the file system does not tell.
bool nextHole(int descriptor, long long offset, long long end, long long *holeStart, long long *holeEnd);

// Gives length bytes of the file from offset on the zeros of a hole: punched
// where the file system can, else written as zeros. The file keeps its length.
bool punch(int descriptor, long long offset, long long length);

// Copies length bytes from one descriptor to another at the given offsets
// through the buffer given (of bufferSize bytes); the holes of the source are
// punched into the destination rather than written.
bool copyKeepingHoles(int from, long long fromAt, int to, long long toAt, long long length, char *buffer,
                      long long bufferSize);

} // namespace FileHoles
