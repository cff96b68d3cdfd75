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
// on both sides stay apart. Half a surrogate pair becomes U+FFFD and noncharacters (U+FFFE, U+FFFF
// and the like) are removed, so that the text is written and read back as it is proposed.
// Formatting characters (directional marks, joiners) are kept. Longer
// than kMaxAnswerLineBytes: refused with a warning, and the answer is an empty text.
QString answerText(const QString &text);

// Numbers from an answer on their way to a tag. Positions and counts of tracks and discs run to
// kMaxAnswerPosition (0 is a pregap's position, or no count); years lie within kMinAnswerYear to
// kMaxAnswerYear (4 digits, as a date tag writes them); months 1 to 12, days 1 to 31. A number
// outside its range is none a release has: it reads as 0, unknown.
constexpr int kMaxAnswerPosition = 999;
constexpr int kMinAnswerYear = 1000;
constexpr int kMaxAnswerYear = 9999;

enum class AnswerNumber
{
    Position,
    Year,
    Month,
    Day
};

int answerNumber(int number, AnswerNumber kind);

// Lyrics: the same, but tabs and line breaks are kept (NEL becomes LF). Longer than
// kMaxAnswerLyricsBytes: refused with a warning, and the answer is an empty text.
QString answerLyrics(const QString &text);
