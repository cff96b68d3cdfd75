// libFuzzer target: the AcoustID answer reader on mutated answers, seeded with the stand-in's
// fixture answers.

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/tags.h"
#include "model/track.h"
#include "services/acoustidanswer.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), int(size));
    {
        auto track = std::make_unique<Track>();
        track->setTags(new Tags);
        const int added = readAcoustIdAnswer(track.get(), data);
        if (added != track->candidates().size()) {
            __builtin_trap();
        }
        // Touch what was built so that a dangling pointer shows.
        for (const Fix *fix : track->candidates()) {
            (void)fix->artistString().size();
            if (fix->album()) {
                (void)fix->album()->releases().size();
            }
        }
    }
    // The registries are per run; empty them so that memory stays flat over millions of inputs.
    Album::deleteAll();
    Release::deleteAll();
    Artist::deleteAll();
    return 0;
}
