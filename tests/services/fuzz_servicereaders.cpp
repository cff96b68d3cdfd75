// libFuzzer target: the readers of MusicBrainz release and artist answers
// and of Last.fm album answers on mutated documents. The written fixtures and
// the real answers are the seeds.

#include "model/artist.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "services/artistlookupqueue.h"
#include "services/lastfmalbum.h"
#include "services/releaselookupqueue.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), int(size));
    {
        Release release;
        ReleaseLookupQueue::readRelease(data, &release);
        (void)release.distinctTrackCount();
    }
    Artist *artist = Artist::forName(QStringLiteral("fuzz"));
    ArtistLookupQueue::readArtist(data, artist);
    (void)artist->sortName().size();
    bool found = false;
    QString errorString;
    (void)LastFmAlbum::readCoverArtUrl(data, &found, &errorString).size();
    // The registry would otherwise grow with every composer name tried.
    Artist::deleteAll();
    return 0;
}
