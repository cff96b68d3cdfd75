#pragma once

#include "model/ondisk/writejournal.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Begins the journal of a write of newBytes over ranges of the file at path,
// which is to have newLength bytes, as our writer does before it writes; the
// file itself is not touched. False when it cannot.
bool beginJournal(const QString &path, long long newLength, const std::vector<WriteJournal::Range> &ranges,
                  const std::vector<QByteArray> &newBytes);
