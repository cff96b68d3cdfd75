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
// Another program that writes to the file meanwhile loses none of its bytes
// to this write, as far as the calls between a check and a commit allow, and
// the stream tells that it came (changedMeanwhile(), false returned):
// - Before the commit (the file's size or change time differ from when it
//   was opened) the write is abandoned and the file left as it is.
// - A copy is exchanged with the file (RENAME_EXCHANGE): the old file stays
//   whole under the copy's name until its size and modification time show
//   that nothing reached it since the check, and goes back when something
//   did. Where the file system has no exchange (FAT, NFS) the copy is renamed
//   over the file, and what was appended to the old one follows the new
//   content (a rewrite of old bytes is then lost).
// - A rewrite in place first gives the file its new length by appending at
//   its end as it is then: what another program appends later lands past the
//   new content and stays there; what it appended before goes ahead of our
//   zeros, and the rewrite stops before moving a byte. A file that shrinks
//   gets its old bytes back when something was appended before it is cut.
// Not seen, and lost from the file: what a program writes through a
// descriptor of the old file after the copy took its name and was checked,
// and what it appends in place between the last check and the cut of a file
// that shrinks. Returns false on failure.
bool replaceFileContent(const QString &path, PatchStream &stream);
