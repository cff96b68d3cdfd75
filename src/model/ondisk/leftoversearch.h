#pragma once

#include <QFileInfo>
#include <QList>
#include <QStringList>

// Our own hidden files in the folders of the given files, and beside the files
// that those of them which are links name: for a source that has no walk to
// meet them on its way (a file list, the iTunes library).
QStringList leftoversBeside(const QList<QFileInfo> &files);
