/*
 * Cleans text and numbers taken from a web-service answer before they become tag values. Both text
 * entry points share one routine, and Kind picks its byte limit and how it treats tabs and line
 * breaks. The routine first checks the UTF-8 size, then does a quick scan that returns the input
 * untouched when nothing would change. Only after that does it rebuild the text unit by unit.
 * Numbers are checked against the range for their kind and come out as 0 outside it.
 */
#include "services/answertext.h"

#include "model/utf8size.h"

#include <QtDebug>

namespace {

enum class Kind
{
    Line,
    Lyrics
};

bool isControl(char16_t c)
{
    // This covers C0 controls below U+0020, DEL at U+007F and C1 controls from U+0080 to U+009F.
    // Tab, LF and CR fall in here too, so clean decides on them separately.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isLineSpace(char16_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85;
}

bool isPairAt(const QString &text, int i)
{
    // The bounds test keeps a high surrogate at the very end of the text from reading past it.
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
}

// Control characters, halves of a pair and noncharacters are the ones a cleaning changes.
bool needsCleaning(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSurrogate()) {
            // A lone surrogate and a pair that encodes a noncharacter both count as needing
            // cleaning.
            if (!isPairAt(text, i) || QChar::isNonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
                return true;
            }
            // Skips the low half so it is not seen again as a lone surrogate.
            ++i;
        } else if (isControl(c.unicode()) || QChar::isNonCharacter(c.unicode())) {
            return true;
        }
    }
    return false;
}

QString clean(const QString &text, Kind kind)
{
    const qint64 limit = kind == Kind::Line ? kMaxAnswerLineBytes : kMaxAnswerLyricsBytes;
    // A UTF-16 unit is at most 3 UTF-8 bytes: most texts need no count.
    if (qint64(text.size()) * 3 > limit && utf8Size(text) > limit) {
        qWarning().noquote() << QStringLiteral("Refused %1 from an answer: %2 bytes, more than %3")
                                    .arg(kind == Kind::Line ? QStringLiteral("a value")
                                                            : QStringLiteral("lyrics"))
                                    .arg(utf8Size(text))
                                    .arg(limit);
        // The whole text is refused, never cut down to the limit.
        return QString();
    }
    if (!needsCleaning(text)) {
        // Returning the input itself spares building a copy in the common case.
        return text;
    }
    QString result;
    // Each unit becomes at most one unit, so the result is never longer than the input.
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isSurrogate()) {
            if (isPairAt(text, i)) {
                if (!QChar::isNonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
                    result.append(c);
                    result.append(text.at(i + 1));
                }
                // Skips the low half whether the pair was kept or dropped.
                ++i;
            } else {
                // Half a pair cannot be written as UTF-8 or read back: it shows as what it is, a
                // character that was lost.
                result.append(QChar(QChar::ReplacementCharacter));
            }
        } else if (QChar::isNonCharacter(u)) {
            // Meant for a program's own use, never for interchange.
        } else if (!isControl(u)) {
            result.append(c);
        } else if (kind == Kind::Lyrics && (u == '\t' || u == '\n' || u == '\r')) {
            result.append(c);
        } else if (kind == Kind::Lyrics && u == 0x85) {
            result.append(QLatin1Char('\n'));
        } else if (kind == Kind::Line && isLineSpace(u)) {
            // In a line value every tab or break becomes one blank. In lyrics VT and FF match no
            // branch and are dropped, as are NUL, ESC and the other controls for both kinds.
            result.append(QLatin1Char(' '));
        }
    }
    return result;
}

} // namespace

QString answerText(const QString &text)
{
    return clean(text, Kind::Line);
}

QString answerLyrics(const QString &text)
{
    return clean(text, Kind::Lyrics);
}

int answerNumber(int number, AnswerNumber kind)
{
    // The bounds are inclusive. Example: a month of 13 gives 0, and a day of 31 stays 31 whatever
    // the month.
    const auto within = [number](int low, int high) { return number >= low && number <= high ? number : 0; };
    switch (kind) {
    case AnswerNumber::Position:
        return within(0, kMaxAnswerPosition);
    case AnswerNumber::Year:
        return within(kMinAnswerYear, kMaxAnswerYear);
    case AnswerNumber::Month:
        return within(1, 12);
    case AnswerNumber::Day:
        return within(1, 31);
    }
    // Reached only for a value outside the four named kinds.
    return 0;
}
