#pragma once

#include <QString>

class PatchStream;

// Gives the regular file at path (open as the stream's descriptor) the
// content the stream holds, all or nothing: a failure at any point (a full
// disk, a file size limit, a kill, a crash) leaves the old content whole.
//
// When the file keeps its length and only new bytes replace old ones (a tag
// rewritten into its own padding), the ranges that differ are written in
// place behind a rollback journal. Otherwise the content is streamed into a
// hidden copy beside the file (runs of the old file shared through
// copy_file_range) that takes its owner, group and mode and is renamed over
// it. When renaming would lose something of the file (a second hard link,
// extended attributes such as ACLs), it is rewritten in place from the first
// changed byte on, behind a journal of the old bytes from there. Returns
// false on failure.
//
// When another program changed the file since it was opened (its size or
// change time differ), the write is abandoned before its commit and the
// stream tells so (changedMeanwhile()). A rewrite in place, once begun, can
// tell another writer only by the file's size.
bool replaceFileContent(const QString &path, PatchStream &stream);
