// The review widgets over a small made-up run: long names, empty values,
// right-to-left and CJK text.

#include "shots.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/albumpicker.h"
#include "review/multilineeditor.h"
#include "review/tageditor.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "review/tracklistview.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {

// makeTrack takes the status as a plain int, so the ReadyToFix value used by most tracks is cast
// once here.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);

// Draws a square cover that runs from a lighter to a darker shade of the colour, with a white ring
// filling the middle half. Drawing uses logical sizes: at a pixel ratio of 2, a size of 150 gives
// a 300 by 300 pixel buffer with a ring 75 wide.
QPixmap coverPicture(const QColor &color, int size)
{
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, color.lighter(150));
    gradient.setColorAt(1, color.darker(150));
    // The gradient fill covers the whole pixmap, so none of the unfilled buffer shows through.
    painter.fillRect(QRect(0, 0, size, size), gradient);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(QRect(size / 4, size / 4, size / 2, size / 2));
    return pixmap;
}

// The covers are given to the album as the views keep them, so that no cache file is written.
Album *makeAlbum(const QString &key, const QString &title, const QString &artist, int trackCount, int year,
                 const QColor &cover = QColor())
{
    // Album keys get a "shot-" prefix and release ids a "shot-release-" prefix, so what the shots
    // make stays apart from any other album or release.
    Album *album = Album::create(QStringLiteral("shot-") + key);
    album->setTitle(title);
    album->setArtist(Artist::forName(artist));
    auto *release = new Release;
    release->setId(QStringLiteral("shot-release-") + key);
    release->setTrackCount(trackCount);
    // Only an album of more than 10 tracks gets two disks: the 12-track long album gets 2, every
    // other album 1.
    release->setDiskCount(trackCount > 10 ? 2 : 1);
    release->setYear(year);
    for (int n = 1; n <= trackCount; ++n) {
        auto *track = new ReleaseTrack;
        track->setRecordingId(QStringLiteral("%1-%2").arg(key).arg(n));
        track->setTrackPosition(n);
        track->setMediumPosition(1);
        release->addTrack(track);
    }
    // From here on the code uses the pointer that intern returns, not the one built above.
    release = Release::intern(release);
    release->setAlbum(album);
    album->addRelease(release);
    album->chooseRelease();
    // The list cover is twice the font's line height and the grid cover is 150. An invalid colour,
    // the default, gives a null pixmap, so the CJK album shows with no cover.
    album->setProperty("listPixmap",
                       QVariant::fromValue(cover.isValid()
                                               ? coverPicture(cover, 2 * QFontMetrics(qApp->font()).height())
                                               : QPixmap()));
    album->setProperty("gridPixmap",
                       QVariant::fromValue(cover.isValid() ? coverPicture(cover, 150) : QPixmap()));
    // Core's album list is read, appended to and set back, so each call adds one album to the
    // albums already there.
    QList<Album *> albums = Core::instance()->albums();
    albums.append(album);
    Core::instance()->setAlbums(albums);
    return album;
}

// The file's tags and the proposed fix are set apart: an empty fileTitle or a fileYear of 0 leaves
// that tag empty in the file, so the fix's value reads as new.
Track *makeTrack(Album *album, int n, const QString &title, int status, const QString &fileTitle = QString(),
                 int fileYear = 0, const QString &artist = QString())
{
    auto *track = new Track;
    auto *tags = new Tags;
    // Only the first 20 characters of the album title go into the folder name: the long album's
    // track 1 gets "/home/user/Music/The Very Long Album /1 Opening.mp3".
    tags->setPath(
        QStringLiteral("/home/user/Music/%1/%2 %3.mp3").arg(album->title().left(20)).arg(n).arg(title));
    tags->setTitle(fileTitle);
    tags->setYear(fileYear);
    tags->setAlbumString(album->title());
    tags->setArtistString(album->artistString());
    tags->setTrackNumber(n);
    // Lengths grow with the track number: track 1 gets 200, track 3 gets 226.
    tags->setLength(187 + 13 * n);
    // Only track 1 has lyrics, with a blank line inside them; the lyrics dialog opens on them.
    tags->setLyrics(
        n == 1 ? QStringLiteral("First line of the song\nSecond line, a little longer than the first\n\n"
                                "After a blank line")
               : QString());
    track->setTags(tags);
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    // An empty artist gives the track its album's artists; a name gives it that one artist.
    fix->setArtists(artist.isEmpty() ? album->artists() : QList<Artist *>{Artist::forName(artist)});
    fix->setTitle(title);
    fix->setTrackNumber(n);
    // "shot-release-" is 13 characters, so mid(13) gives back the album key: "shot-release-long"
    // gives "long". Track 2's recording id is then "long-2", the same as that release track's.
    fix->setRecordingId(QStringLiteral("%1-%2").arg(album->release()->id().mid(13)).arg(n));
    // The fix is added to the track's fixes before it is made the chosen one.
    track->addFix(fix);
    track->setFix(fix);
    track->setStatus(status);
    Core::instance()->addTrack(track);
    return track;
}

// The tracks stay in the order they were made, and the shots pick them by index: 0 Opening, 1 the
// title with blanks, 2 the long title, 5 the duplicate, 7 the first Arabic track, 9 the first CJK
// track.
struct Run
{
    QList<Track *> tracks;
    QList<Album *> albums;
};

Run makeRun()
{
    Run r;
    // The same folder begins every path that makeTrack writes.
    Core::instance()->setMusicFolder(QStringLiteral("/home/user/Music"));
    Album *longAlbum =
        makeAlbum(QStringLiteral("long"),
                  QStringLiteral("The Very Long Album Title That Keeps Going On (Deluxe Remastered Edition)"),
                  QStringLiteral("An Artist With A Rather Long Name"), 12, 1999, QColor(40, 90, 160));
    Album *arabic = makeAlbum(QStringLiteral("ar"), QStringLiteral("أغاني الصحراء"),
                              QStringLiteral("فرقة النور"), 2, 2011, QColor(170, 110, 40));
    Album *cjk =
        makeAlbum(QStringLiteral("ja"), QStringLiteral("夜の音楽"), QStringLiteral("山田太郎"), 3, 2005);
    Album *various = makeAlbum(QStringLiteral("va"), QStringLiteral("Summer Hits"),
                               QStringLiteral("Various Artists"), 4, 2020, QColor(60, 150, 80));
    r.albums = {longAlbum, arabic, cjk, various};
    r.tracks << makeTrack(longAlbum, 1, QStringLiteral("Opening"), kReadyToFix, QStringLiteral("track01"))
             << makeTrack(longAlbum, 2, QStringLiteral("  A Song Title With Blanks Around  "), kReadyToFix,
                          QStringLiteral("A Song"), 1999)
             << makeTrack(longAlbum, 3,
                          QStringLiteral("An Extraordinarily Long Track Title That Will Not Fit In Any Row"),
                          kReadyToFix, QStringLiteral("x"), 1987)
             << makeTrack(longAlbum, 4, QString(), static_cast<int>(TrackStatus::CannotFix))
             << makeTrack(longAlbum, 5, QStringLiteral("Left Alone"), static_cast<int>(TrackStatus::DontFix),
                          QStringLiteral("Left"))
             << makeTrack(longAlbum, 6, QStringLiteral("Copy Of Opening"),
                          static_cast<int>(TrackStatus::Duplicate), QStringLiteral("Copy Of Opening"), 1999)
             << makeTrack(longAlbum, 7, QStringLiteral("Already Right"),
                          static_cast<int>(TrackStatus::AlreadyFixed), QStringLiteral("Already Right"), 1999);
    r.tracks << makeTrack(arabic, 1, QStringLiteral("رياح الليل"), kReadyToFix, QString())
             << makeTrack(arabic, 2, QStringLiteral("نجمة"), kReadyToFix, QStringLiteral("نجمة"), 2011);
    // The CJK release lists three tracks, but only two are made, and the second of them is
    // Missing.
    r.tracks << makeTrack(cjk, 1, QStringLiteral("東京の雨"), kReadyToFix, QStringLiteral("tokyo"))
             << makeTrack(cjk, 2, QStringLiteral("桜"), static_cast<int>(TrackStatus::Missing));
    // The title holds markup and the artist holds an ampersand, so the shots show how such
    // characters are drawn.
    r.tracks << makeTrack(various, 1, QStringLiteral("Sunshine <b>Bold</b>"), kReadyToFix, QString(), 0,
                          QStringLiteral("The Bright Lights"))
             << makeTrack(various, 2, QStringLiteral("Waves"), kReadyToFix, QStringLiteral("Waves"), 2020,
                          QStringLiteral("Ocean & Sand"));
    // Index 5, "Copy Of Opening", is marked as a duplicate of index 0, "Opening".
    Track *duplicate = r.tracks.at(5);
    duplicate->setDuplicateOf(r.tracks.at(0));
    return r;
}

// The page shots clear Core, which deletes the tracks made here: a shot after
// one of them gets a run made anew instead of pointers to deleted tracks.
const Run &run()
{
    static Run made;
    // Only the first track is watched: once Core deletes it, the pointer turns null and the whole
    // run is made again, albums included.
    static QPointer<Track> first;
    if (!first) {
        made = makeRun();
        first = made.tracks.first();
    }
    return made;
}

TrackListView *trackList()
{
    const Run &r = run();
    auto *view = new TrackListView;
    // The view gets a sorted copy, so the run's own order, which the other shots index into, stays
    // as it was.
    QList<Track *> tracks = r.tracks;
    sortTracks(tracks);
    QList<Album *> albums;
    view->model()->setList(albumsOfTracks(tracks, albums));
    view->resize(760, 560);
    return view;
}

QWidget *trackListWithEditor()
{
    TrackListView *view = trackList();
    view->resize(760, 760);
    // Opened once the view is shown, as a click would.
    QTimer::singleShot(0, view, [view] {
        // The model's rows include album headers, so the track's row is found in the list, not
        // taken as index 1. A track not in the list gives row -1, an invalid index.
        const QList<QObject *> &rows = view->model()->list();
        view->openEditor(view->model()->index(rows.indexOf(run().tracks.at(1)), 0));
    });
    return view;
}

QWidget *albumGrid()
{
    const Run &r = run();
    auto *view = new AlbumListView;
    // An album with no title, no tracks, no year and no cover stands beside a title long enough to
    // wrap. Both are also added to Core, as every album made here is.
    Album *empty = makeAlbum(QStringLiteral("none"), QString(), QStringLiteral("Nobody"), 0, 0);
    Album *wrap = makeAlbum(
        QStringLiteral("wrap"),
        QStringLiteral("A Title Long Enough To Wrap Onto Several Lines Below The Cover And Then Some More"),
        QStringLiteral("Ann"), 5, 2001);
    view->model()->setAlbums(r.albums + QList<Album *>{wrap, empty});
    view->resize(760, 470);
    return view;
}

QWidget *albumPicker()
{
    const Run &r = run();
    auto *picker = new AlbumPicker;
    // The picker is loaded for the first Arabic track's fix.
    picker->loadAlbums(r.tracks.at(7)->fix());
    picker->resize(760, 480);
    return picker;
}

QWidget *keysAlbumPicker()
{
    // albumPicker always returns an AlbumPicker, so the cast holds.
    auto *picker = static_cast<AlbumPicker *>(albumPicker());
    Shots::setFocusStep(picker, [picker] {
        AlbumListView *albums = picker->albumListView();
        albums->setFocus(Qt::TabFocusReason);
        // Row 1 puts the focus on the second album, not the first.
        albums->setCurrentIndex(albums->model()->index(1, 0));
    });
    return picker;
}

QWidget *trackEditor(int row, bool all)
{
    const Run &r = run();
    auto *editor = new TrackEditor;
    editor->setTrack(r.tracks.at(row));
    if (all) {
        editor->allTagsAction()->trigger();
    }
    // The editor keeps its hinted height but is never narrower than 640.
    editor->resize(editor->sizeHint().expandedTo(QSize(640, 0)));
    return editor;
}

// The title's line edit open with a value of the user's, so that Reset shows.
QWidget *trackEditorEditing()
{
    // Row 2 is the track whose long title fits in no row.
    auto *editor = static_cast<TrackEditor *>(trackEditor(2, false));
    // Deferred until the editor is shown, because isVisible is false before then and no row would
    // match.
    QTimer::singleShot(0, editor, [editor] {
        for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
            if (tagEditor->isVisible() &&
                tagEditor->change()->definition()->name() == QLatin1String("title")) {
                tagEditor->showEditor();
                // handleValueChange records the user's value and setText shows the same text in
                // the open line edit, so what is shown and what is kept agree.
                tagEditor->handleValueChange(QStringLiteral("My Own Title"));
                qobject_cast<QLineEdit *>(tagEditor->editWidget())->setText(QStringLiteral("My Own Title"));
            }
        }
    });
    return editor;
}

QWidget *lyricsDialog()
{
    auto *dialog = new MultilineEditor;
    // Track 0 is the only track with lyrics.
    dialog->setTagChange(run().tracks.at(0)->fix()->tagChange(QStringLiteral("lyrics")));
    dialog->resize(480, 360);
    return dialog;
}

} // namespace

CORVALEN_SHOT("tracklist", [] { return trackList(); });
CORVALEN_SHOT("tracklist-editor", trackListWithEditor);
// These shots build a view with no run behind it, so they show the empty state.
CORVALEN_SHOT("tracklist-empty", [] { return new TrackListView; });
CORVALEN_SHOT("albumgrid", albumGrid);
CORVALEN_SHOT("albumgrid-empty", [] { return new AlbumListView; });
CORVALEN_SHOT("albumpicker", albumPicker);
CORVALEN_SHOT("keys-albumpicker", keysAlbumPicker);
CORVALEN_SHOT("trackeditor-changes", [] { return trackEditor(2, false); });
CORVALEN_SHOT("trackeditor-all", [] { return trackEditor(7, true); });
CORVALEN_SHOT("trackeditor-info", [] { return trackEditor(5, false); });
CORVALEN_SHOT("trackeditor-cjk", [] { return trackEditor(9, true); });
CORVALEN_SHOT("trackeditor-editing", trackEditorEditing);
CORVALEN_SHOT("lyrics", lyricsDialog);
