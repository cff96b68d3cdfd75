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
// to this write, but for those named below, and the stream tells that it came
// (changedMeanwhile(), false returned), and what the file then holds: the old
// content with that program's bytes as it left them, or the new content with
// what it appended after it (newContentKept()). No byte of ours that neither
// content holds stays in the file.
// - Before the commit (the file's size or change time differ from when it
//   was opened) the write is abandoned and the file left as it is.
// - A copy is exchanged with the file (RENAME_EXCHANGE): the old file stays
//   whole under the copy's name until its size and modification time show
//   that nothing reached it since the check, and goes back when something
//   did. Where the exchange back fails, or the file system has no exchange
//   (FAT, NFS) and the copy is renamed over the file, what was appended to
//   the old file follows the new content (a rewrite of old bytes is then
//   lost); until it does, on disk, the old file stays under a name of ours
//   (where the file system has hard links), and stays there, named in a
//   warning, when it cannot. Once the old file has no name left, what was
//   appended to it up to then follows the new content too, read through our
//   own descriptor.
// - A rewrite in place first gives the file its new length by appending at
//   its end as it is then: what another program appends later lands past the
//   new content and stays there. When its bytes came before some of our
//   zeros, the zeros are taken out again (its bytes moved down over them, in
//   their order) and nothing else is written; so they are when a write of
//   them fails (a full disk), and the file is as it was. A file that shrinks
//   is looked at once more right before it is cut: when something was
//   appended, the old bytes come back in front of it and nothing is cut.
// Lost from the file, and not told:
// - what a program writes through a descriptor of the old file once that
//   file has no name left and was looked at a last time: it writes to a file
//   that is no longer visible, as with every save by rename;
// - what a program appends in place between the last look at the size and
//   the cut, when a file shrinks or our zeros are taken out again (no call
//   cuts a file only where its end still is).
// Returns false on failure; failure() then tells why, where a call said so.
bool replaceFileContent(const QString &path, PatchStream &stream);
