#pragma once

#include <QByteArray>
#include <QStringList>

// The genres of the first hit of a Discogs database search answer, in answer
// order with duplicates kept. Entries that are not strings, or are empty, are
// skipped; an answer that is not JSON or has no such hit gives an empty list. wellFormed tells
// whether the answer was a JSON object that readJsonAnswer takes.
QStringList discogsGenres(const QByteArray &bytes, bool *wellFormed = nullptr);
