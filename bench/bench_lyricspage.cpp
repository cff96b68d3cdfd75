// Reads 10 MB song pages of the shapes a hostile lyrics server sends (sibling
// empty divs, empty comments, unclosed inline tags) through the lyrics box
// extraction and the plain-text conversion, and prints the time of each beside
// its ceiling of 5 s (cutting one block at a time took more than 10 minutes),
// with a bare pass that only decodes the page and counts its "<" marks.
// Usage: bench_lyricspage

#include "services/lyricspage.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr qint64 kPageBytes = 10 * 1024 * 1024;
constexpr double kMaxMs = 5000.0;

QByteArray page(const QByteArray &unit)
{
    return "<html><body><div class='lyricbox'>words" + unit.repeated(int(kPageBytes / unit.size())) +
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
    const struct
    {
        const char *name;
        QByteArray unit;
    } shapes[] = {
        {"sibling <div></div>", "<div></div>"}, {"empty <!---->", "<!---->"}, {"unclosed <b>", "<b>x"}};

    bool ok = true;
    for (const auto &shape : shapes) {
        const QByteArray bytes = page(shape.unit);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> content = lyricsBoxContent(bytes);
        const QString text = content ? lyricsPlainText(*content) : QString();
        const double ms = timer.nsecsElapsed() / 1e6;
        const double floor = bareMs(bytes);
        // Every page opens with "words": a reader that did not find it did not read the page.
        if (!content || !text.startsWith(QLatin1String("words"))) {
            std::printf("FAILED: %s: the lyrics box was not read (%d characters)\n", shape.name,
                        int(text.size()));
            return 1;
        }
        ok = ok && ms <= kMaxMs;
        std::printf("%-22s %5.1f MB page: %8.1f ms (ceiling %.0f ms; bare pass %6.1f ms), %d characters\n",
                    shape.name, bytes.size() / 1e6, ms, kMaxMs, floor, int(text.size()));
    }
    std::printf("%s\n", ok ? "within the ceiling" : "OVER THE CEILING");
    return ok ? 0 : 1;
}
