#pragma once

#include "model/ondisk/journalformat.h"
#include "model/ondisk/writejournal.h"

#include <QByteArray>

#include <vector>

// Reading a write journal back: its layout checked whole, its sum and its
// trailer, before anything in it is believed.
namespace WriteJournal {

// A journal as read back.
struct Parsed
{
    int version = 2;
    quint64 device = 0;
    quint64 inode = 0;
    long long oldLength = 0;
    long long newLength = 0;
    Times times;
    QByteArray name;
    quint32 flags = 0;
    std::vector<Range> ranges;
    long long dataStart = 0;
    long long total = 0;
};

// False for a journal that is damaged: cut short, changed, or no journal.
bool parse(int descriptor, Parsed *parsed);

} // namespace WriteJournal
