#pragma once

#include <QString>

// Text from a web-service answer on its way to a tag value. Answers come from outside: control
// characters would reach the files (an escape sequence in a genre, a NUL that a later conversion
// takes for the end), and a huge value would grow every file it is written into.

// The largest single-line value and the largest lyrics text accepted, in UTF-8 bytes.
constexpr int kMaxAnswerLineBytes = 64 * 1024;
constexpr int kMaxAnswerLyricsBytes = 1024 * 1024;

// A single-line value (title, name, genre, sort name, address): C0 and C1 control characters and
// DEL removed, a tab or a line break (CR, LF, VT, FF, NEL) turned into one blank so that the words
// on both sides stay apart. Formatting characters (directional marks, joiners) are kept. Longer
// than kMaxAnswerLineBytes: refused with a warning, and the answer is an empty text.
QString answerText(const QString &text);

// Lyrics: the same, but tabs and line breaks are kept (NEL becomes LF). Longer than
// kMaxAnswerLyricsBytes: refused with a warning, and the answer is an empty text.
QString answerLyrics(const QString &text);
