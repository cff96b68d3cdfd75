// Reads song pages of the shapes a hostile lyrics server sends through the lyrics box extraction
// and the plain-text conversion, and prints the time of each beside its ceiling, with a bare pass
// that only decodes the page and counts its "<" marks: 10 MB pages of marks (sibling empty divs,
// empty comments, unclosed inline tags; ceiling 5 s, cutting one block at a time took more than 10
// minutes), and 2 MB pages of "&" (ceiling 500 ms; each "&" looking to the end of the text for its
// ";" took more than 900 s). Each line checks the text it got, and fails when it is not the page's.
// Usage: bench_lyricspage

#include "services/lyricspage.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr qint64 kPageBytes = 10 * 1024 * 1024;
constexpr double kMaxMs = 5000.0;
constexpr qint64 kAmpersandPageBytes = 2 * 1024 * 1024;
constexpr double kMaxAmpersandMs = 500.0;

QByteArray page(const QByteArray &unit, qint64 bytes = kPageBytes)
{
    return "<html><body><div class='lyricbox'>words" + unit.repeated(int(bytes / unit.size())) +
           "</div></body></html>";
}

double bareMs(const QByteArray &bytes)
{
    QElapsedTimer timer;
    timer.start();
    const QString text = QString::fromUtf8(bytes);
    volatile int marks = text.count(QLatin1Char('<'));
    (void)marks;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main()
{
    // The characters of text each page must give: a bench that timed a page it did not read
    // would pass for fast.
    const struct
    {
        const char *name;
        QByteArray unit;
        qint64 bytes;
        double ceiling;
        int textPerUnit;
    } shapes[] = {
        {"sibling <div></div>", "<div></div>", kPageBytes, kMaxMs, 0},
        {"empty <!---->", "<!---->", kPageBytes, kMaxMs, 0},
        {"unclosed <b>", "<b>x", kPageBytes, kMaxMs, 1},
        {"all \"&\"", "&", kAmpersandPageBytes, kMaxAmpersandMs, 1},
        {"Rock & Roll<br/>", "Rock & Roll all night<br/>", kAmpersandPageBytes, kMaxAmpersandMs, 22},
        {"\"&#x1F600\" unended", "&#x1F600", kAmpersandPageBytes, kMaxAmpersandMs, 8},
        {"\"&\" then ;", "&        ;", kAmpersandPageBytes, kMaxAmpersandMs, 3},
    };

    bool ok = true;
    for (const auto &shape : shapes) {
        const QByteArray bytes = page(shape.unit, shape.bytes);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> content = lyricsBoxContent(bytes);
        const QString text = content ? lyricsPlainText(*content) : QString();
        const double ms = timer.nsecsElapsed() / 1e6;
        const double floor = bareMs(bytes);
        const int units = int(shape.bytes / shape.unit.size());
        // "words", then each unit's text; white space folds, and the last line break is trimmed.
        const int expected = 5 + units * shape.textPerUnit - (shape.unit.endsWith("<br/>") ? 1 : 0);
        if (text.size() != expected) {
            std::printf("%-22s %5.1f MB page: FAILED, %d characters of text where %d were due\n", shape.name,
                        bytes.size() / 1e6, int(text.size()), expected);
            ok = false;
            continue;
        }
        ok = ok && ms <= shape.ceiling;
        std::printf("%-22s %5.1f MB page: %8.1f ms (ceiling %.0f ms; bare pass %6.1f ms), %d characters\n",
                    shape.name, bytes.size() / 1e6, ms, shape.ceiling, floor, int(text.size()));
    }
    std::printf("%s\n", ok ? "within the ceiling" : "OVER THE CEILING OR NOT READ");
    return ok ? 0 : 1;
}
