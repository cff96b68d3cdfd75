#pragma once

#include "model/formats/patchstream.h"

// The new content of a stream written out front to back, through buffers
// each writing thread keeps from one write to the next.
namespace PieceWriting {

constexpr long long kChunk = 1024 * 1024;

// The writing thread's buffer of kChunk bytes; not zeroed, every byte used is written first.
char *chunkBuffer();

// Writes the stream's content from offset from on into to, at the same
// offsets. The old bytes from journalFrom on are read back from the journal
// (at journalStart on) when journal is not -1: they are overwritten by then.
// keepHoles: the holes of the old content stay holes (FileHoles), left
// unwritten when to is a new file, whose bytes read as zeros until written,
// and punched when to is the stream's own file, rewritten in place.
bool writePieces(const PatchStream &stream, int to, long long from, int journal, long long journalStart,
                 long long journalFrom, bool keepHoles = false);

// Copies length bytes from one descriptor to another at the given offsets, through the writing
// thread's buffer.
bool copyRange(int from, long long fromAt, int to, long long toAt, long long length);

} // namespace PieceWriting
