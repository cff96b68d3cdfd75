// The track list and the album grid of a large run: 20,000 tracks in 2,000
// albums, each with a 300x300 JPEG cover in the cache folder. Prints the time
// to build the track list's rows and paint it once, the paint of a full
// 1920x1080 viewport at every page step through the whole list (mean and
// worst), the same for the album grid, and the memory of the cached covers.
//
// Usage: bench_reviewlists   (offscreen; runs in a home folder of its own)

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/releasetrack.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kAlbums = 2000;
constexpr int kTracksPerAlbum = 10;
constexpr int kCover = 300;
const QSize kViewport(1920, 1080);

// An image to render into, written once before any timing: the first write to a fresh
// 8 MB image faults in some 2,000 pages of memory, which is the bench's cost, not the view's.
QImage viewportImage()
{
    QImage image(kViewport, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QByteArray coverBytes(int i)
{
    QImage image(kCover, kCover, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv(i * 37 % 360, 160, 200));
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

QList<Track *> makeRun()
{
    QList<Track *> tracks;
    QList<Album *> albums;
    for (int a = 0; a < kAlbums; ++a) {
        const QString key = QStringLiteral("album%1").arg(a);
        Album *album = Album::create(key);
        album->setTitle(QStringLiteral("Album Number %1 With A Title").arg(a));
        album->setArtist(Artist::forName(QStringLiteral("Artist %1").arg(a / 4)));
        auto *release = new Release;
        release->setId(key);
        release->setTrackCount(kTracksPerAlbum);
        release->setDiskCount(1);
        release->setYear(1990 + a % 30);
        for (int n = 1; n <= kTracksPerAlbum; ++n) {
            auto *releaseTrack = new ReleaseTrack;
            releaseTrack->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
            releaseTrack->setTrackPosition(n);
            releaseTrack->setMediumPosition(1);
            release->addTrack(releaseTrack);
        }
        release = Release::intern(release);
        release->setAlbum(album);
        album->addRelease(release);
        album->chooseRelease();
        album->setCoverArtData(coverBytes(a));
        albums.append(album);
        for (int n = 1; n <= kTracksPerAlbum; ++n) {
            auto *track = new Track;
            auto *tags = new Tags;
            tags->setPath(QStringLiteral("/music/%1/%2.mp3").arg(a).arg(n));
            tags->setTitle(QStringLiteral("track %1").arg(n));
            track->setTags(tags);
            auto *fix = new Fix(track);
            fix->setAlbum(album);
            fix->setArtists(album->artists());
            fix->setTitle(QStringLiteral("Song Number %1 Of Album %2").arg(n).arg(a));
            fix->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
            fix->selectReleaseTrack();
            track->addFix(fix);
            track->setFix(fix);
            track->setStatus(n == 3 ? TrackStatus::DontFix : TrackStatus::ReadyToFix);
            Core::instance()->addTrack(track);
            tracks.append(track);
        }
    }
    Core::instance()->setAlbums(albums);
    return tracks;
}

struct Frames
{
    int count = 0;
    double total = 0;
    double worst = 0;
};

// Paints the view's viewport into an image at every page step from top to bottom.
Frames scrollThrough(QAbstractItemView *view)
{
    QImage target = viewportImage();
    QScrollBar *bar = view->verticalScrollBar();
    Frames frames;
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        // The turn of the event loop between two frames, as on screen.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        view->viewport()->render(&target);
        const double ms = timer.nsecsElapsed() / 1e6;
        frames.total += ms;
        frames.worst = std::max(frames.worst, ms);
        ++frames.count;
        if (value >= bar->maximum()) {
            break;
        }
    }
    return frames;
}

// Scrolls through twice: the first pass loads the covers, the second finds them cached.
// False, after a failure printed instead of figures, when the steps did not go
// through the whole list.
bool reportScrolling(const char *list, QAbstractItemView *view)
{
    const Frames frames = scrollThrough(view);
    const int rows = view->model()->rowCount();
    if (rows == 0 || view->verticalScrollBar()->maximum() == 0 || frames.count < 2) {
        std::printf("FAILED: %s: %d page steps through %d rows\n", list, frames.count, rows);
        return false;
    }
    std::printf("%s: %d page steps, paint mean %.2f ms, worst %.2f ms (floor 16 ms)\n", list, frames.count,
                frames.total / frames.count, frames.worst);
    const Frames again = scrollThrough(view);
    std::printf("%s, covers cached: paint mean %.2f ms, worst %.2f ms (floor 16 ms)\n", list,
                again.total / again.count, again.worst);
    return true;
}

qint64 pixmapBytes(const char *property)
{
    qint64 bytes = 0;
    int count = 0;
    for (Album *album : Core::instance()->albums()) {
        const QPixmap pixmap = album->property(property).value<QPixmap>();
        if (!pixmap.isNull()) {
            bytes += qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
            ++count;
        }
    }
    std::printf("  %s: %d pictures, %.1f MB\n", property, count, bytes / 1048576.0);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("CORVALEN_NO_ANIMATIONS", "1");
    QApplication app(argc, argv);

    QElapsedTimer setup;
    setup.start();
    const QList<Track *> run = makeRun();
    std::printf("run of %d tracks in %d albums made in %.0f ms (not measured below)\n", run.size(), kAlbums,
                setup.nsecsElapsed() / 1e6);

    {
        // What any widget of that size costs to render: the baseline of the figures below.
        QWidget blank;
        blank.setAutoFillBackground(true);
        blank.resize(kViewport);
        blank.show();
        QImage target = viewportImage();
        double worst = 0;
        double total = 0;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer timer;
            timer.start();
            blank.render(&target);
            const double ms = timer.nsecsElapsed() / 1e6;
            worst = std::max(worst, ms);
            total += ms;
        }
        std::printf("blank 1920x1080 widget: render mean %.2f ms, worst %.2f ms\n", total / 50, worst);
    }
    {
        TrackListView view;
        view.resize(kViewport);
        QImage target = viewportImage();
        QElapsedTimer timer;
        timer.start();
        QList<Track *> sorted = run;
        sortTracks(sorted);
        QList<Album *> albums;
        const QList<QObject *> rows = albumsOfTracks(sorted, albums);
        const double built = timer.nsecsElapsed() / 1e6;
        view.model()->setList(rows);
        view.show();
        view.viewport()->render(&target);
        const double first = timer.nsecsElapsed() / 1e6;
        if (view.model()->rowCount() != rows.size() || rows.size() < run.size()) {
            std::printf("FAILED: the track list shows %d rows for %d tracks\n", view.model()->rowCount(),
                        run.size());
            return 1;
        }
        std::printf("track list: %d rows sorted and built %.1f ms, set, laid out and first paint %.1f ms, "
                    "together %.1f ms (floor 300 ms)\n",
                    view.model()->rowCount(), built, first - built, first);
        if (!reportScrolling("track list", &view)) {
            return 1;
        }
    }
    {
        AlbumListView view;
        view.resize(kViewport);
        QImage target = viewportImage();
        QElapsedTimer timer;
        timer.start();
        view.model()->setAlbums(Core::instance()->albums());
        view.show();
        view.viewport()->render(&target);
        const int albumCount = Core::instance()->albums().size();
        if (albumCount == 0 || view.model()->rowCount() != albumCount) {
            std::printf("FAILED: the album grid shows %d of %d albums\n", view.model()->rowCount(),
                        albumCount);
            return 1;
        }
        std::printf("album grid: %d tiles set and first paint %.1f ms (floor 300 ms)\n",
                    view.model()->rowCount(), timer.nsecsElapsed() / 1e6);
        if (!reportScrolling("album grid", &view)) {
            return 1;
        }
    }
    std::printf("cover memory (one scaled picture per album and view kind):\n");
    const qint64 list = pixmapBytes("listPixmap");
    const qint64 grid = pixmapBytes("gridPixmap");
    const int band = 2 * QFontMetrics(app.font()).height();
    std::printf("  bound: %d x (%dx%d + 150x150) x 4 bytes = %.1f MB; held %.1f MB\n", kAlbums, band, band,
                kAlbums * (double(band) * band + 150 * 150) * 4 / 1048576.0, (list + grid) / 1048576.0);
    Core::instance()->clear();
    return 0;
}
