/*
 * Builds a finished run in Core from a Shape, so that screenshots and benchmarks see realistic
 * data. Each album gets an interned release whose tracks share titles and recording ids with the
 * fixes of its local tracks. Missing tracks and log entries are added after the albums. Names,
 * covers and statuses are derived from indexes, so the same shape gives the same run.
 */
#include "syntheticrun.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/log.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace {

const char *const kArtists[] = {"The Quiet Harbour", "Mara Lindqvist", "Oskar & the Tides", "Nightjar",
                                "Ellen Ravel",       "Sundial Choir",  "Paper Lanterns",    "Ivo Brandt"};
const char *const kWords[] = {"Morning", "Glass",  "River",   "Ember",  "Northern", "Paper",
                              "Silver",  "Hollow", "Lantern", "Winter", "Signal",   "Orchard",
                              "Distant", "Velvet", "Harbour", "Static"};

QString albumTitle(int index)
{
    const int n = int(sizeof(kWords) / sizeof(kWords[0]));
    // Unique for the first n * n albums, so that no two albums share a cover file.
    const int second = (index / n + index % n + 1) % n;
    return QStringLiteral("%1 %2").arg(QLatin1String(kWords[index % n]), QLatin1String(kWords[second])) +
           (index >= n * n ? QStringLiteral(" %1").arg(index / (n * n) + 1) : QString());
}

QImage coverFor(int index)
{
    QImage image(300, 300, QImage::Format_RGB32);
    // Hues step by 47 degrees, and the circle takes the opposite hue: index 1 has a background of
    // 47 and a circle of 227.
    image.fill(QColor::fromHsv((index * 47) % 360, 120, 200));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((index * 47 + 180) % 360, 90, 240));
    painter.drawEllipse(QPoint(150, 150), 90, 90);
    return image;
}

} // namespace

void SyntheticRun::build(const Shape &shape)
{
    Core *core = Core::instance();
    core->clear();
    // An empty root turns covers off, so no run writes into a cache folder outside the given root.
    const bool covers =
        !shape.coverCacheRoot.isEmpty() && coverArtCacheDir().startsWith(shape.coverCacheRoot);
    const QList<int> statuses =
        shape.statuses.isEmpty() ? QList<int>{static_cast<int>(TrackStatus::ReadyToFix)} : shape.statuses;
    const int artistCount = int(sizeof(kArtists) / sizeof(kArtists[0]));
    QList<Album *> albums;
    int trackIndex = 0;
    for (int a = 0; a < shape.albums; ++a) {
        const QString key = QStringLiteral("album%1").arg(a);
        Album *album = Album::create(key);
        album->setTitle(albumTitle(a));
        album->setArtist(Artist::forName(QLatin1String(kArtists[a % artistCount])));
        // With incompleteEvery 4, albums 1, 5 and 9 get a release with tracksPerAlbum + 2 tracks,
        // while only tracksPerAlbum local tracks are built below.
        const bool incomplete = shape.incompleteEvery > 0 && a % shape.incompleteEvery == 1;
        auto *release = new Release;
        release->setId(key + QStringLiteral("-release"));
        release->setTrackCount(shape.tracksPerAlbum + (incomplete ? 2 : 0));
        release->setDiskCount(1);
        release->setYear(1990 + a % 30);
        for (int n = 1; n <= shape.tracksPerAlbum + (incomplete ? 2 : 0); ++n) {
            auto *releaseTrack = new ReleaseTrack;
            // Title and recording id match those given to the fix of track n below.
            releaseTrack->setTitle(QStringLiteral("%1 %2").arg(albumTitle(a + n)).arg(n));
            releaseTrack->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
            releaseTrack->setTrackPosition(n);
            releaseTrack->setMediumPosition(1);
            release->addTrack(releaseTrack);
        }
        // The pointer returned by intern is the one used from here on.
        release = Release::intern(release);
        release->setAlbum(album);
        album->addRelease(release);
        album->chooseRelease();
        albums.append(album);
        // With the default of 4, albums 3, 7 and 11 have no cover. Any value from 1 to 3 never
        // leaves a remainder of 3, so every album gets a cover.
        if (covers && (shape.withoutCoverEvery <= 0 || a % shape.withoutCoverEvery != 3)) {
            album->setCoverArtImage(coverFor(a));
        }

        for (int n = 1; n <= shape.tracksPerAlbum; ++n) {
            auto *track = new Track;
            auto *tags = new Tags;
            // For example, a = 9 and n = 3 give "/music/1/9/03.mp3", since 9 % 8 = 1.
            tags->setPath(QStringLiteral("/music/%1/%2/%3.mp3")
                              .arg(a % artistCount)
                              .arg(a)
                              .arg(n, 2, 10, QLatin1Char('0')));
            tags->setTitle(QStringLiteral("track %1").arg(n));
            // The tag artist is the lower-cased name, so it differs in case from the album's
            // artist.
            tags->setArtistString(QString::fromLatin1(kArtists[a % artistCount]).toLower());
            track->setTags(tags);
            auto *fix = new Fix(track);
            fix->setAlbum(album);
            fix->setArtists(album->artists());
            fix->setTitle(QStringLiteral("%1 %2").arg(albumTitle(a + n)).arg(n));
            fix->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
            fix->selectReleaseTrack();
            track->addFix(fix);
            track->setFix(fix);
            // trackIndex advances only on mixed albums, so the rotation carries on between them.
            // With statuses {A, B, C} and 10 tracks, album 0 ends on A, and the next mixed album
            // starts on B.
            const bool mixed = shape.mixedEvery <= 1 || a % shape.mixedEvery == 0;
            track->setStatus(mixed ? statuses.at(trackIndex++ % statuses.size()) : statuses.first());
            core->addTrack(track);
        }
    }
    core->setAlbums(albums);

    // Missing tracks have no fix and no album. Their paths run /music/gone/000.mp3, 001 and so on.
    for (int m = 0; m < shape.missingTracks; ++m) {
        auto *track = new Track;
        auto *tags = new Tags;
        tags->setPath(QStringLiteral("/music/gone/%1.mp3").arg(m, 3, 10, QLatin1Char('0')));
        tags->setTitle(QStringLiteral("Lost song %1").arg(m + 1));
        track->setTags(tags);
        track->setStatus(TrackStatus::Missing);
        core->addTrack(track);
    }

    // Includes the missing tracks, so log entries may point at them.
    const QList<Track *> tracks = core->tracks();
    const QString levels[] = {LogLevel::info(), LogLevel::debug(), LogLevel::warning(), LogLevel::error(),
                              LogLevel::fatal()};
    for (int l = 0; l < shape.logEntries; ++l) {
        // The tests run in order: 12 gives fatal, 6 gives error, 4 gives warning, and otherwise l
        // % 3 picks info, debug or warning (2 gives warning, 1 gives debug).
        const QString &level = levels[l % 13 == 12 ? 4 : l % 7 == 6 ? 3 : l % 5 == 4 ? 2 : l % 3];
        QObject *object = nullptr;
        QString message;
        // With a single entry, "Started" takes precedence over "Finished". Entry 3 gets the long
        // message unless it is the last one.
        if (l == 0) {
            message = QStringLiteral("Started");
        } else if (l == shape.logEntries - 1) {
            message = QStringLiteral("Finished");
        } else if (l == 3) {
            message = QStringLiteral("A message long enough to reach past the right edge of the log page: ") +
                      QStringLiteral("the rest of it is elided rather than wrapped or drawn over the edge");
        } else if (!tracks.isEmpty() && l % 2 == 0) {
            object = tracks.at(l % tracks.size());
            message = level == LogLevel::error() ? QStringLiteral("Cannot read the fingerprint")
                                                 : QStringLiteral("Identified with AcoustID");
        } else if (!albums.isEmpty()) {
            object = albums.at(l % albums.size());
            message = QStringLiteral("Looked up the release <%1>").arg(l);
        }
        core->addLog(new Log(message, level, object));
    }
}
