#pragma once

#include <QString>

class PatchStream;

// Gives the regular file at path (open as the stream's descriptor) the
// content the stream holds, all or nothing: a failure at any point (a full
// disk, a file size limit, a kill, a crash) leaves the old content whole, or
// the new one. A write cut short in place is whole again once its journal
// has been rolled back, which the next write of the file or the next run
// does first; until then the file may be torn.
//
// When the file keeps its length and only new bytes replace old ones (a tag
// rewritten into its own padding), the ranges that differ are written in
// place behind a rollback journal. Otherwise the content is streamed into a
// hidden copy beside the file (long runs of the old file copied by the file
// system, with copy_file_range, where it shares or copies them better than a
// buffer) that takes its owner, group and mode, is synced and renamed over
// it, and its folder is synced. When renaming would lose something of the
// file (a second hard link, extended attributes such as ACLs), it is
// rewritten in place from the first changed byte on, behind a journal of the
// old bytes from there.
//
// Where no journal can be made beside the file (a folder that takes no new
// file, a file system that cannot name a finished journal without replacing
// another or refuses its private mode), nothing is written and false is
// returned: there would be no way back from a write cut short.
//
// A journal that does not prove to be ours, or no longer fits the file, is
// never applied, so the promise rests on the journal being found: a journal
// damaged on disk, or a rewrite cut by a power cut inside a page while other
// pages were written back out of order, leaves the file as it is and the
// journal in place, named in a warning.
//
// When another program changed the file since it was opened (its size or
// change time differ), the write is abandoned before its commit and the
// stream tells so (changedMeanwhile()). A rewrite in place, once begun, can
// tell another writer only by the file's size. Returns false on failure.
bool replaceFileContent(const QString &path, PatchStream &stream);
