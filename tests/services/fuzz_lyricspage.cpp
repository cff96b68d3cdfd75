// libFuzzer target: the lyrics API answer reader, the lyrics box extraction
// and its plain-text conversion on the same mutated bytes. Both must end on every input; the
// time-out of the run catches a loop that does not.

#include "services/lyricspage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    readLyricsApiAnswer(bytes);
    const std::optional<QString> content = lyricsBoxContent(bytes);
    if (content && (content->contains(QLatin1String("<!--")) || content->contains(QLatin1String("Special:Random")))) {
        __builtin_trap();
    }
    if (content) {
        lyricsPlainText(*content);
    }
    return 0;
}
