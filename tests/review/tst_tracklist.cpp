/*
 * Drives the track list view through QtTest the way a user would. Each test builds albums and
 * tracks with ReviewFixture, lays their rows out in a TrackListView, then clicks, types and grabs
 * pixels to check what the list and its per-row TrackEditor panels do. The List helper sorts the
 * tracks, puts each album's header row before its tracks with albumsOfTracks, and shows the view.
 * placeBetweenEdits puts a view between line edits so that focus moves across a whole window can
 * be traced. settle flushes posted events and deferred deletes, and tests call it after a key or
 * action so that queued rebuilds and closes have happened before they look.
 */
#include "review/tracklistview.h"

#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/formats/format.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"
#include "review/albumpicker.h"
#include "review/multilineeditor.h"
#include "review/tageditor.h"
#include "review/trackeditor.h"
#include "review/tracklistmodel.h"
#include "run/fixer.h"

#include "audiofixtures.h"
#include "reviewfixture.h"
#include "testenvironment.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Statuses as plain ints, because ReviewFixture::track takes an int and Track::status() is
// compared against ints throughout.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// A view over the rows of the given tracks, shown offscreen.
struct List
{
    // A member, so the view and any panels parented to it are destroyed with the List at the end
    // of the test that made it.
    TrackListView view;
    // A snapshot of what setList was given. Once the model reorders its own list, as a pick does,
    // indexOf and rectOf still answer by this old order; tests that follow a pick read
    // view.model()->list() instead.
    QList<QObject *> rows;

    explicit List(const QList<Track *> &tracks)
    {
        // Sorts a copy, so the caller's list is left as it was.
        QList<Track *> sorted = tracks;
        sortTracks(sorted);
        QList<Album *> albums;
        // Each album's header comes before its tracks. For example, tracks stays and moved of
        // album first and there of album picked give {first, stays, moved, picked, there}. albums
        // is only the out-argument and is not read afterwards.
        rows = albumsOfTracks(sorted, albums);
        view.model()->setList(rows);
        // labelClickOpensEditor checks that the view keeps this 700 by 500 size, or its minimum
        // size if that is larger, while a panel opens.
        view.resize(700, 500);
        view.show();
    }

    // For an object that is not in rows, the row asked for is -1.
    QModelIndex indexOf(QObject *object) const { return view.model()->index(rows.indexOf(object), 0); }
    QRect rectOf(QObject *object) const { return view.visualRect(indexOf(object)); }
    // x is measured from the row's left edge, and y sits a quarter of the way down its rect. For a
    // row at top 48 with height 40, the click lands at y 58. A clicks value of 2 sends a double
    // click; any other value sends a single click.
    void click(QObject *object, int x, int clicks = 1)
    {
        const QRect r = rectOf(object);
        const QPoint p(r.left() + x, r.top() + r.height() / 4);
        if (clicks == 2) {
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, p);
        } else {
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, p);
        }
    }
    // Returns the first visible TrackEditor under the view, or nullptr if none is visible. A
    // hidden editor is skipped, so one already closed but not yet deleted does not count as open.
    TrackEditor *editor() const
    {
        for (TrackEditor *editor : view.findChildren<TrackEditor *>()) {
            if (editor->isVisible()) {
                return editor;
            }
        }
        return nullptr;
    }
};

// Line edits around the list in a window, for the keys that move between them.
struct Edits
{
    // Null unless placeBetweenEdits was asked for it.
    QLineEdit *before = nullptr;
    QLineEdit *after = nullptr;
};

// Shows the list in window between line edits; the one before only where asked for.
Edits placeBetweenEdits(QWidget &window, List &list, bool withBefore)
{
    // The layout reparents the view into window. Tests declare window before their List, so the
    // List is destroyed first and takes its view out of the window before the window deletes its
    // children. In the other order, the window would delete a widget that still belongs to the
    // List.
    auto *layout = new QVBoxLayout(&window);
    Edits edits;
    if (withBefore) {
        edits.before = new QLineEdit;
        layout->addWidget(edits.before);
    }
    layout->addWidget(&list.view);
    edits.after = new QLineEdit;
    layout->addWidget(edits.after);
    // Sized and shown only after everything is in the layout, so the layout sizes the view from
    // the window.
    window.resize(700, 560);
    window.show();
    return edits;
}

// Queued shows and rebuilds run, and widgets given up are gone.
void settle()
{
    // processEvents does not run deferred deletes when it is called outside a running event loop.
    // The explicit DeferredDelete pass is what actually destroys panels that were closed with
    // deleteLater.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The top-left pixel stands for the background. The scan returns at the first pixel that differs
// from it. QRect's right and bottom are inclusive, so the loops include them.
bool hasInk(const QImage &image, const QRect &rect)
{
    const QRgb background = image.pixel(0, 0);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixel(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

// One row as the list paints it, at the given width, on the list's own background.
QImage paintRow(TrackListView &view, const QModelIndex &index, int width, bool selected)
{
    // Builds by hand the option the view would pass to its delegate. The image is two font lines
    // tall; a 17 px font gives a 34 px high image.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.rect = QRect(0, 0, width, 2 * option.fontMetrics.height());
    // Enabled and Active make the row paint as it would in a focused window. Adding Selected makes
    // it paint on the selection's colours, which cutBadgesLeaveASign tries both ways.
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected) {
        option.state |= QStyle::State_Selected;
    }
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // Pixels the delegate leaves alone keep the list's own Base colour, so only real paint stands
    // out from the background.
    image.fill(option.palette.color(QPalette::Base));
    QPainter painter(&image);
    view.itemDelegate()->paint(&painter, option, index);
    return image;
}

// The badges of an unselected row: runs of columns right of the status mark and number that
// hold a badge's yellow or green.
int badgeCount(const QImage &image, int from)
{
    // A column counts as coloured when any of its pixels has a green value more than 40 above its
    // blue value. Yellow and green pass this test; greys, white and blue highlights do not. For
    // example, coloured columns 50 to 70 and 75 to 90 with a gap between them give 2. Two badges
    // that touch with no gap count as one.
    int badges = 0;
    bool inBadge = false;
    for (int x = from; x < image.width(); ++x) {
        bool coloured = false;
        for (int y = 0; y < image.height() && !coloured; ++y) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            coloured = c.green() - c.blue() > 40;
        }
        if (coloured && !inBadge) {
            ++badges;
        }
        inBadge = coloured;
    }
    return badges;
}

} // namespace

// Each private slot is a test function. A slot ending in _data fills the rows that QFETCH reads in
// the slot of the same name, which then runs once per row.
class TestTrackList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptyList();
    void rowsFitOnTheFirstShowing_data();
    void rowsFitOnTheFirstShowing();
    void roles();
    void checkZone_data();
    void checkZone();
    void doubleClickTogglesTwice();
    void missingTrackOpensNothing();
    void closeReleasesTheRow();
    void editorStaysOpenUnderItsDialog();
    void coverScaledOncePerAlbum();
    void deletedRowsPaintEmpty();
    void pickedAlbumIsWritten();
    void labelClickOpensEditor_data();
    void labelClickOpensEditor();
    void spaceTicks_data();
    void spaceTicks();
    void keysOpenEditor_data();
    void keysOpenEditor();
    void tabEntersTagFields();
    void escapeInFieldBackToRow();
    void tabGoesRoundTheWindowOnce();
    void backtabMirrorsTab_data();
    void backtabMirrorsTab();
    void arrowsMoveBetweenFields();
    void focusIsVisible();
    void focusIsVisibleWhileArrowsOpenRows();
    void pickMovesRowUnderItsAlbum();
    void cutRowTellsWholeText();
    void cutBadgesLeaveASign_data();
    void cutBadgesLeaveASign();
};

// QtTest calls this before every test function.
void TestTrackList::init()
{
    // Set before each test, so every view and panel built in it is made with the variable present.
    qputenv("CORVALEN_NO_ANIMATIONS", "1");
}

void TestTrackList::cleanup()
{
    // Runs after every test, so one test's albums and tracks do not carry into the next.
    ReviewFixture::clear();
}

void TestTrackList::emptyList()
{
    List list({});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    const QImage image = list.view.viewport()->grab().toImage();
    // A band 20 px tall across the middle half of the viewport. The empty view must draw something
    // there.
    const QRect middle(image.width() / 4, image.height() / 2 - 10, image.width() / 2, 20);
    QVERIFY(hasInk(image, middle));
    // The top 40 px must stay blank, so no row or header is painted when the list is empty.
    QVERIFY(!hasInk(image, QRect(0, 0, image.width(), 40)));
}

void TestTrackList::rowsFitOnTheFirstShowing_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("700") << 700;
    QTest::newRow("narrow") << 460;
}

// Builds its view without List, so that it can be resized to the row's width before its first
// show.
void TestTrackList::rowsFitOnTheFirstShowing()
{
    QFETCH(int, width);
    // Enough rows for a vertical scroll bar, which narrows the rows' room once it shows.
    QList<Track *> tracks;
    // Three albums of twelve tracks give 36 track rows plus 3 headers. That is far more than fits
    // 400 px of height.
    for (int a = 0; a < 3; ++a) {
        Album *album = ReviewFixture::album(QStringLiteral("a%1").arg(a), QStringLiteral("Album %1").arg(a),
                                            QStringLiteral("Ann"), 12);
        for (int n = 1; n <= 12; ++n) {
            tracks.append(ReviewFixture::track(album, n, kReadyToFix));
        }
    }
    TrackListView view;
    QList<Track *> sorted = tracks;
    sortTracks(sorted);
    QList<Album *> albums;
    const QList<QObject *> rows = albumsOfTracks(sorted, albums);
    view.model()->setList(rows);
    view.resize(width, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The vertical scroll bar appears only after layout, so queued relayouts must run before the
    // widths are checked.
    settle();
    QVERIFY(view.verticalScrollBar()->isVisible());
    // The rows must fit the width left beside the vertical scroll bar, with no horizontal range at
    // all.
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    // Checks the first three rows: the first header and two tracks. Their right edges must stay
    // inside the viewport.
    for (int row = 0; row < 3; ++row) {
        QVERIFY2(view.visualRect(view.model()->index(row, 0)).right() < view.viewport()->width(),
                 qPrintable(QString::number(row)));
    }
}

void TestTrackList::roles()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    TrackListModel *model = list.view.model();
    // One album with one track gives two rows: the header at row 0 and the track at row 1.
    QCOMPARE(model->rowCount(), 2);
    const QModelIndex header = model->index(0, 0);
    const QModelIndex row = model->index(1, 0);
    // UserRole tells a header from a track. UserRole + 1 carries an AlbumPointer for a header and
    // a TrackPointer for a track.
    QCOMPARE(header.data(Qt::UserRole).toBool(), true);
    QCOMPARE(header.data(Qt::UserRole + 1).value<AlbumPointer>().data(), album);
    // Header rows take no flags, so they cannot be selected, made current by a click, or edited.
    QCOMPARE(model->flags(header), Qt::NoItemFlags);
    QCOMPARE(row.data(Qt::UserRole).toBool(), false);
    QCOMPARE(row.data(Qt::UserRole + 1).value<TrackPointer>().data(), track);
    QCOMPARE(model->flags(row), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // A track row carries no display text; what is shown comes from the track reached through the
    // pointer role.
    QVERIFY(!row.data(Qt::DisplayRole).isValid());
    // Row 2 is past the end of the list and gives no value.
    QVERIFY(!model->data(model->index(2, 0), Qt::UserRole).isValid());
}

void TestTrackList::checkZone_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("opens");
    // The boundary of the tick zone. A click at x 29 toggles ReadyToFix to DontFix, with no
    // selection and no panel. A click at x 30 is outside the zone, so it selects and opens the row
    // and leaves the status alone.
    QTest::newRow("x=29 toggles") << 29 << kDontFix << false;
    QTest::newRow("x=30 opens") << 30 << kReadyToFix << true;
}

void TestTrackList::checkZone()
{
    QFETCH(int, x);
    QFETCH(int, status);
    QFETCH(bool, opens);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.click(track, x);
    QCOMPARE(track->status(), status);
    QCOMPARE(list.view.selectionModel()->isSelected(list.indexOf(track)), opens);
    // Checks both sides: the view shows a panel, and the track knows it is the one being edited.
    QCOMPARE(list.editor() != nullptr, opens);
    QCOMPARE(track->editor() != nullptr, opens);
}

void TestTrackList::doubleClickTogglesTwice()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    // x 10 is inside the tick zone. The two clicks of a double click are two toggles, ReadyToFix
    // to DontFix and back, so the status ends where it began and no panel opens.
    list.click(track, 10, 2);
    QCOMPARE(track->status(), kReadyToFix);
    QVERIFY(!list.editor());
}

void TestTrackList::missingTrackOpensNothing()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, static_cast<int>(TrackStatus::Missing));
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    // x 100 is outside the tick zone. A Missing track's row can still be selected, but it opens no
    // panel.
    list.click(track, 100);
    QVERIFY(list.view.selectionModel()->isSelected(list.indexOf(track)));
    QVERIFY(!list.editor());
}

void TestTrackList::closeReleasesTheRow()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    // The row's height while closed, so that it can be compared once the panel is gone.
    const int bandHeight = list.rectOf(track).height();
    list.click(track, 100);
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    // QPointer turns null when the editor is deleted. That is how the deferred delete is observed.
    QPointer<TrackEditor> guard(editor);
    editor->closeAction()->trigger();
    // The track lets go of its editor as soon as close is triggered, while the widget itself goes
    // later.
    QVERIFY(!track->editor());
    // QTRY_ macros keep processing events and retry until the condition holds or the timeout is
    // reached. They are used here because both the delete and the row's shrink are queued.
    QTRY_VERIFY(!guard);
    QTRY_COMPARE(list.rectOf(track).height(), bandHeight);
    // The row can be opened again.
    list.click(track, 100);
    QVERIFY(list.editor());
    QCOMPARE(track->editor(), list.editor());
}

void TestTrackList::editorStaysOpenUnderItsDialog()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setLyrics(QStringLiteral("la la"));
    // Lyrics are set on both the file's tags and the fix. The test needs the panel to have a
    // lyrics TagEditor, and it fails below without one.
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    track->fix()->setLyrics(QStringLiteral("Sung words\nsecond line"));
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.click(track, 100);
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    TagEditor *lyrics = nullptr;
    for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
        if (tagEditor->change()->definition()->name() == QLatin1String("lyrics")) {
            lyrics = tagEditor;
        }
    }
    QVERIFY(lyrics);
    bool openDuringDialog = false;
    bool sawDialog = false;
    // The zero timer fires from the event loop that runs while showEditor waits on its modal
    // dialog. If showEditor returned without a modal MultilineEditor, the lambda would find none
    // and sawDialog would stay false.
    QTimer::singleShot(0, &list.view, [&] {
        auto *dialog = qobject_cast<MultilineEditor *>(QApplication::activeModalWidget());
        sawDialog = dialog != nullptr;
        if (dialog) {
            // Focus is moved into the dialog and events are run before the check, so the panel
            // must survive the focus leaving it.
            dialog->textEdit()->setFocus();
            QCoreApplication::processEvents();
            openDuringDialog = track->editor() != nullptr;
            // Escape leaves the dialog without a change, so the lyrics field gets no override.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    });
    lyrics->showEditor();
    QVERIFY(sawDialog);
    QVERIFY(openDuringDialog);
    QCoreApplication::processEvents();
    QCOMPARE(track->editor(), editor);
    QVERIFY(!lyrics->change()->hasOverride());
}

void TestTrackList::coverScaledOncePerAlbum()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    // A flat blue cover, four hundred pixels square, so that any pixel taken from the scaled copy
    // must be blue.
    QImage cover(400, 400, QImage::Format_RGB32);
    cover.fill(Qt::blue);
    album->setCoverArtImage(cover);
    QVERIFY(album->hasCoverArt());
    Track *one = ReviewFixture::track(album, 1, kReadyToFix);
    Track *two = ReviewFixture::track(album, 2, kReadyToFix);
    List list({one, two});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    // The grab forces a paint, which is what leaves the scaled copy on the album.
    list.view.viewport()->grab();
    // The scaled cover is cached on the album as a dynamic property. It is square, and its side
    // equals the header row's height.
    const QPixmap scaled = album->property("listPixmap").value<QPixmap>();
    const int height = list.rectOf(album).height();
    QCOMPARE(scaled.size(), QSize(height, height));
    // Painted again from the cache, without the file.
    QVERIFY(QFile::remove(album->coverArtPath()));
    List second({one, two});
    QVERIFY(QTest::qWaitForWindowExposed(&second.view));
    const QImage image = second.view.viewport()->grab().toImage();
    // Samples the centre of the cover square at the header's left, which must be blue even though
    // the file has been removed.
    const QColor shown = image.pixelColor(height / 2, second.rectOf(album).top() + height / 2);
    QVERIFY2(shown.blue() > 240 && shown.red() < 16 && shown.green() < 16, qPrintable(shown.name()));
}

void TestTrackList::deletedRowsPaintEmpty()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    // Built by hand rather than by ReviewFixture, so the test can delete it itself.
    auto *track = new Track;
    track->setTags(new Tags);
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    track->addFix(fix);
    track->setFix(fix);
    track->setStatus(kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    const QModelIndex index = list.indexOf(track);
    // Out of its album first, as a run's tracks leave before their albums.
    track->setFix(nullptr);
    delete track;
    // The row outlives its track. Its pointer role must now be null.
    QVERIFY(!index.data(Qt::UserRole + 1).value<TrackPointer>());
    // These grabs and the click on the header have no checks of their own. The test passes if
    // painting and clicking beside a dead row go through.
    list.view.viewport()->grab();
    list.click(album, 10);
    list.view.viewport()->grab();
}

// The whole road of a pick: the editor in its row, the picker over it, the
// applier, and the file read back.
void TestTrackList::pickedAlbumIsWritten()
{
    // The copy lives in a temporary folder that is removed when the test ends.
    QTemporaryDir dir;
    // The name holds '#', '?', '%' and a space, so the whole read and write goes through a path
    // with them in it.
    const QString path =
        AudioFixtures::copyTo(dir.path(), QStringLiteral("mp3"), QStringLiteral("a #1?%.mp3"));
    QVERIFY2(!path.isEmpty(), qPrintable(AudioFixtures::errorString()));
    const AudioFixture file = AudioFixtures::fixture(QStringLiteral("mp3"));
    // read gives the file's tags to the track below, or null if the file cannot be read.
    Tags *fileTags = formatForFile(path)->read(path);
    QVERIFY(fileTags);

    // The first album agrees with the file in every album tag, so that its
    // records are all computed as unchanged before the pick.
    Album *first = ReviewFixture::album(QStringLiteral("a"), file.albumString, file.albumArtist,
                                        file.trackCount, file.year);
    Album *picked = ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Picked Album"),
                                         QStringLiteral("Picked Artist"), 4, 2004);
    // Picked gets a track of its own, so that it exists as an album the picker can show.
    ReviewFixture::track(picked, 1, static_cast<int>(TrackStatus::AlreadyFixed));
    Track *track = ReviewFixture::track(first, 1, static_cast<int>(TrackStatus::AlreadyFixed), fileTags);
    Fix *fix = track->fix();
    fix->setTitle(QStringLiteral("Song 3"));
    fix->setArtists(first->artists());
    // Before the pick, the album tags agree with the file, so any change found after it comes from
    // the pick.
    QVERIFY(!fix->tagChange(QStringLiteral("albumString"))->isChanged());
    QVERIFY(!fix->tagChange(QStringLiteral("year"))->isChanged());

    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.click(track, 100);
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    // Shows every tag, so the albumString field is visible and can be found.
    editor->allTagsAction()->trigger();
    settle();
    QLineEdit *albumEdit = nullptr;
    for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
        if (tagEditor->isVisible() &&
            tagEditor->change()->definition()->name() == QLatin1String("albumString")) {
            albumEdit = qobject_cast<QLineEdit *>(tagEditor->editWidget());
        }
    }
    QVERIFY(albumEdit);
    QAction *pick = nullptr;
    // The pick is offered as an action on the album field's line edit and found by its text.
    for (QAction *action : albumEdit->actions()) {
        if (action->text() == QLatin1String("Pick an Album...")) {
            pick = action;
        }
    }
    QVERIFY(pick);

    bool editorOpenUnderPicker = false;
    int listed = -1;
    // Runs inside the picker's modal loop, as in editorStaysOpenUnderItsDialog. If the active
    // modal widget is not an AlbumPicker, it returns at once, and listed stays at -1.
    QTimer::singleShot(0, &list.view, [&] {
        auto *picker = qobject_cast<AlbumPicker *>(QApplication::activeModalWidget());
        if (!picker) {
            return;
        }
        QCoreApplication::processEvents();
        editorOpenUnderPicker = track->editor() != nullptr;
        AlbumListView *grid = picker->albumListView();
        listed = grid->model()->rowCount();
        // The first tile is the only album the picker lists, as the count checked below requires.
        const QRect tile = grid->visualRect(grid->model()->index(0, 0));
        // Twice: the second click comes while the dialog is closing.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
        if (picker->isVisible()) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
        }
    });
    pick->trigger();
    // The picker offers exactly one album.
    QCOMPARE(listed, 1);
    QVERIFY(editorOpenUnderPicker);
    // The pick moves the track from first to picked, sets it back to ReadyToFix from AlreadyFixed,
    // and gives it number 3.
    QCOMPARE(fix->album(), picked);
    QCOMPARE(track->status(), kReadyToFix);
    QVERIFY(!first->tracks().contains(track));
    QVERIFY(picked->tracks().contains(track));
    QCOMPARE(fix->trackNumber(), 3);
    // The panel is rebuilt with the changed tags, and still open.
    QTRY_VERIFY(editor->changesAction()->isChecked());
    QCOMPARE(track->editor(), editor);
    QVERIFY(fix->tagChange(QStringLiteral("albumString"))->isChanged());
    QVERIFY(fix->tagChange(QStringLiteral("year"))->isChanged());
    QCoreApplication::processEvents();

    // The fixer runs on the tracks that are ready. QSignalSpy::wait gives it five seconds by
    // default to send finished.
    Fixer fixer;
    QSignalSpy finished(&fixer, &Fixer::finished);
    fixer.start();
    QVERIFY(finished.wait());
    QCOMPARE(track->status(), static_cast<int>(TrackStatus::Fixed));

    // The unique_ptr owns the tags read back from the file.
    std::unique_ptr<Tags> written(formatForFile(path)->read(path));
    QVERIFY(written);
    QCOMPARE(written->albumString(), QStringLiteral("Picked Album"));
    QCOMPARE(written->albumArtist(), QStringLiteral("Picked Artist"));
    // Only the album's tags follow the pick. The track's artist stays as it was set from the first
    // album.
    QCOMPARE(written->artistString(), file.albumArtist);
    QCOMPARE(written->year(), 2004);
    QCOMPARE(written->trackNumber(), 3);
    QCOMPARE(written->trackCount(), 4);
}

void TestTrackList::labelClickOpensEditor_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("lineEdit");
    // The title is edited in a QLineEdit. The track number is edited in some other widget, as
    // checked below.
    QTest::newRow("title") << QStringLiteral("title") << true;
    QTest::newRow("track number") << QStringLiteral("trackNumber") << false;
}

void TestTrackList::labelClickOpensEditor()
{
    QFETCH(QString, tag);
    QFETCH(bool, lineEdit);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.click(track, 100);
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    editor->allTagsAction()->trigger();
    settle();
    TagEditor *row = nullptr;
    for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
        if (tagEditor->isVisible() && tagEditor->change()->definition()->name() == tag) {
            row = tagEditor;
        }
    }
    QVERIFY(row);
    // The click lands on the label as the user sees it: inside the row, not covered.
    QWidget *label = row->displayWidget();
    QVERIFY(label && label->isVisible());
    // The row grows to the panel's height as it opens; the window keeps its size.
    QTRY_VERIFY(label->height() > 0);
    // Opening the panel grows the row, not the view: the view keeps 700 by 500 or its minimum
    // size.
    QCOMPARE(list.view.size(), QSize(700, 500).expandedTo(list.view.minimumSize()));
    const QPoint centre = label->mapTo(list.view.viewport(), label->rect().center());
    QVERIFY(list.view.viewport()->rect().contains(centre));
    // childAt must return the label itself, so nothing else covers the spot a user would click.
    QCOMPARE(list.view.viewport()->childAt(centre), label);
    QVERIFY(list.rectOf(track).contains(centre));
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    QWidget *edit = row->editWidget();
    QTRY_VERIFY(edit->isVisible());
    // The edit widget takes the label's place.
    QVERIFY(!label->isVisible());
    QCOMPARE(qobject_cast<QLineEdit *>(edit) != nullptr, lineEdit);
    // A composite editor may pass its focus on to a child widget, so focus inside the edit widget
    // also counts.
    QVERIFY(edit->hasFocus() || edit->isAncestorOf(QApplication::focusWidget()));
    // The press on the label did not close the panel nor move to another row.
    QCOMPARE(track->editor(), editor);
    QCOMPARE(list.view.currentIndex(), list.indexOf(track));
    // End followed by typing 7 changes the value in either kind of widget, which must leave an
    // override.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
    QVERIFY(row->change()->hasOverride());
}

void TestTrackList::spaceTicks_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // What Space does to each status: DontFix and ReadyToFix swap, Duplicate becomes DontRemove,
    // and CannotFix is left unchanged.
    QTest::newRow("don't fix") << kDontFix << kReadyToFix;
    QTest::newRow("ready to fix") << kReadyToFix << kDontFix;
    QTest::newRow("duplicate") << int(TrackStatus::Duplicate) << int(TrackStatus::DontRemove);
    QTest::newRow("cannot fix") << int(TrackStatus::CannotFix) << int(TrackStatus::CannotFix);
}

void TestTrackList::spaceTicks()
{
    QFETCH(int, before);
    QFETCH(int, after);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *other = ReviewFixture::track(album, 1, kReadyToFix);
    Track *track = ReviewFixture::track(album, 2, before);
    List list({other, track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.view.setFocus();
    list.view.setCurrentIndex(list.indexOf(other));
    // Moves current from other to track by key, the way a user would reach a row.
    QTest::keyClick(&list.view, Qt::Key_Down);
    QCOMPARE(list.view.currentIndex(), list.indexOf(track));
    // An arrow onto a row can open its panel and hand focus to it, as
    // focusIsVisibleWhileArrowsOpenRows shows. So Space goes to whichever widget holds the focus.
    QTest::keyClick(list.view.hasFocus() ? static_cast<QWidget *>(&list.view) : QApplication::focusWidget(),
                    Qt::Key_Space);
    QCOMPARE(track->status(), after);
    // The row passed on the way keeps its status, so Space acts only on the current row.
    QCOMPARE(other->status(), kReadyToFix);
}

void TestTrackList::keysOpenEditor_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("F2") << int(Qt::Key_F2);
}

void TestTrackList::keysOpenEditor()
{
    QFETCH(int, key);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    list.view.activateWindow();
    list.view.setFocus();
    // NoUpdate makes the row current without selecting it. The check after it shows that this
    // alone opens no panel.
    list.view.selectionModel()->setCurrentIndex(list.indexOf(track), QItemSelectionModel::NoUpdate);
    QVERIFY(!list.editor());
    QTest::keyClick(&list.view, Qt::Key(key));
    settle();
    QVERIFY(list.editor());
    QCOMPARE(track->editor(), list.editor());
    // Escape closes it, and the list keeps the focus for the next key.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    QVERIFY(!track->editor());
    QVERIFY(list.view.hasFocus());
}

void TestTrackList::tabEntersTagFields()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kReadyToFix);
    Track *second = ReviewFixture::track(album, 2, kReadyToFix);
    QWidget window;
    List list({first, second});
    const auto [before, after] = placeBetweenEdits(window, list, true);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    before->setFocus();
    // Tab from the edit before the list lands on the view itself.
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(list.view.hasFocus());
    list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
    // The editor opens with Return on a row.
    QTest::keyClick(&list.view, Qt::Key_Return);
    settle();
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    // Tab walks the panel's buttons and fields, and the panel stays on its track.
    QStringList fields;
    bool edited = false;
    // At most 40 Tabs, ending at the edit after the list. At each step the panel must still be
    // first's, and focus must be on a widget inside it rather than on the panel itself.
    for (int i = 0; i < 40 && QApplication::focusWidget() != after; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        QWidget *focus = QApplication::focusWidget();
        QCOMPARE(first->editor(), editor);
        if (focus == after) {
            break;
        }
        QVERIFY2(focus != editor && editor->isAncestorOf(focus),
                 focus ? focus->metaObject()->className() : "none");
        // Records the field that holds focus, and edits the title the first time it is reached.
        for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
            if (!tagEditor->isAncestorOf(focus)) {
                continue;
            }
            const QString name = tagEditor->change()->definition()->name();
            fields.append(name);
            if (name == QLatin1String("title") && !edited) {
                // Return opens the focused field; what is typed goes into the title.
                QTest::keyClick(focus, Qt::Key_Return);
                QVERIFY(tagEditor->editWidget()->hasFocus());
                QTest::keyClick(tagEditor->editWidget(), Qt::Key_End);
                QTest::keyClicks(tagEditor->editWidget(), QStringLiteral(" Live"));
                QTest::keyClick(tagEditor->editWidget(), Qt::Key_Return);
                // Fixture tracks are titled "Song N", so End followed by " Live" gives "Song 1
                // Live". Return commits the value and hands focus back to the field's display
                // widget.
                QCOMPARE(tagEditor->change()->writtenValue().toString(), QStringLiteral("Song 1 Live"));
                QVERIFY(tagEditor->displayWidget()->hasFocus());
                edited = true;
            }
        }
    }
    QCOMPARE(QApplication::focusWidget(), after);
    // Walking the panel must never open the next row's panel.
    QVERIFY(!second->editor());
    QVERIFY(edited);
    QVERIFY(fields.contains(QStringLiteral("title")));
    // Shift+Tab from the panel's first button goes back to the rows.
    list.view.setFocus();
    QCOMPARE(first->editor(), editor);
    QTest::keyClick(&list.view, Qt::Key_Tab);
    QCOMPARE(first->editor(), editor);
    QVERIFY(editor->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(list.view.hasFocus());
    QCOMPARE(first->editor(), editor);
}

// Escape on a field closes the panel, and the keys go back to its row, not on to the widget
// after the list.
void TestTrackList::escapeInFieldBackToRow()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kReadyToFix);
    Track *second = ReviewFixture::track(album, 2, kReadyToFix);
    QWidget window;
    List list({first, second});
    // No edit before the list here. Only the one after it matters, as the place focus must not
    // fall through to.
    QLineEdit *after = placeBetweenEdits(window, list, false).after;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    list.view.setFocus(Qt::TabFocusReason);
    list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&list.view, Qt::Key_Return);
    settle();
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    TagEditor *field = nullptr;
    // Tabs at most 40 times, until some TagEditor holds the focus.
    for (int i = 0; i < 40 && !field; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
            if (tagEditor->isAncestorOf(QApplication::focusWidget())) {
                field = tagEditor;
            }
        }
    }
    QVERIFY(field);
    // Tab lands on the field's display widget, not on its edit widget.
    QCOMPARE(QApplication::focusWidget(), field->displayWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    QVERIFY(!first->editor());
    QCOMPARE(QApplication::focusWidget(), &list.view);
    // The row stays current, so Down moves on from it to the next track.
    QCOMPARE(list.view.currentIndex(), list.indexOf(first));
    QTest::keyClick(&list.view, Qt::Key_Down);
    QCOMPARE(list.view.currentIndex(), list.indexOf(second));
}

// The panel's fields are made after every widget around the list; Tab still takes them
// between the list and what follows it, once per round of the window.
void TestTrackList::tabGoesRoundTheWindowOnce()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kReadyToFix);
    QWidget window;
    List list({first});
    const auto [before, after] = placeBetweenEdits(window, list, true);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(list.view.hasFocus());
    list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&list.view, Qt::Key_Return);
    settle();
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    // All Tags makes the panel's rows again, later still.
    editor->allTagsAction()->trigger();
    settle();

    // Two rounds from the field before the list: before, the list, the panel's buttons and
    // fields, after, and round again.
    QList<QWidget *> round;
    // Collects focus starting at before, and stops once before has been seen three times, which is
    // two full rounds. The 200 cap ends the loop if focus never comes back.
    for (int i = 0; i < 200; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (focus == before || !round.isEmpty()) {
            round.append(focus);
        }
        if (round.count(before) == 3) {
            break;
        }
        QTest::keyClick(focus, Qt::Key_Tab);
        settle();
    }
    QCOMPARE(round.count(before), 3);
    // The index of the second before is the length of one round. For example, [before, view, b1,
    // f1, f2, after, before, ...] gives 6, and the round's second copy must match its first.
    const int length = round.indexOf(before, 1);
    QCOMPARE(round.mid(length, length), round.mid(0, length));
    QCOMPARE(round.at(1), &list.view);
    QCOMPARE(round.at(length - 1), after);
    QCOMPARE(round.count(after), 2);
    // More than four means at least two panel widgets between the view and after.
    QVERIFY(length > 4);
    // Every stop between the view and after is inside the panel.
    for (int i = 2; i < length - 1; ++i) {
        QVERIFY2(editor->isAncestorOf(round.at(i)), round.at(i)->metaObject()->className());
    }
    // Shift+Tab goes the same way back.
    QList<QWidget *> back{before};
    // Each Backtab is put in front of the list. From before, the steps go after, ..., view,
    // before, so after the round's length the list reads before, view, ..., after, before. That is
    // the first round plus its closing before.
    for (int i = 0; i < length; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        settle();
        back.prepend(QApplication::focusWidget());
    }
    QCOMPARE(back, round.mid(0, length + 1));
}

void TestTrackList::backtabMirrorsTab_data()
{
    QTest::addColumn<bool>("openedWithReturn");
    QTest::newRow("panel opened with Return") << true;
    QTest::newRow("panel open, keys on the list") << false;
}

// Shift+Tab walks back exactly the way Tab walks forward, however the row's panel was opened:
// a round forward from the row, then a round backward from the same place, reversed.
void TestTrackList::backtabMirrorsTab()
{
    QFETCH(bool, openedWithReturn);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kReadyToFix);
    Track *second = ReviewFixture::track(album, 2, kReadyToFix);
    QWidget window;
    List list({first, second});
    const auto [before, after] = placeBetweenEdits(window, list, true);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The init-capture copies before, because C++17 lambdas cannot capture a structured binding
    // directly.
    const auto openRow = [&, before = before] {
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(list.view.hasFocus());
        list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
        // Return is pressed only if the panel is closed. On the second call the panel is still
        // open from the forward walk, so focus stays on the view after Tab.
        if (!first->editor()) {
            QTest::keyClick(&list.view, Qt::Key_Return);
            settle();
        }
        QVERIFY(first->editor());
        if (!openedWithReturn) {
            list.view.setFocus(Qt::TabFocusReason);
        }
    };
    // The row's panel itself, which takes the focus as it opens, stands for its row.
    const auto place = [&list, first]() -> QWidget * {
        QWidget *focus = QApplication::focusWidget();
        // Mapping the panel to the view makes the walk start at the view in both rows. Otherwise
        // the row opened with Return would start at the panel.
        return focus && focus == first->editor() ? &list.view : focus;
    };
    // Presses the key at most 60 times, stopping when focus comes back to where it began. The
    // result holds the start at both of its ends.
    const auto walk = [&](Qt::Key key) {
        QList<QWidget *> round{place()};
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            settle();
            round.append(place());
            if (round.last() == round.first()) {
                break;
            }
        }
        return round;
    };
    openRow();
    const QList<QWidget *> forward = walk(Qt::Key_Tab);
    QVERIFY(first->editor());
    openRow();
    QList<QWidget *> backward = walk(Qt::Key_Backtab);
    // Reversed, the backward round is view, panel fields, after, before, view. It must equal the
    // forward round step for step.
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
    // The round goes from the row into its panel, then after the list, then before it.
    QVERIFY(forward.size() > 5);
    QVERIFY(qobject_cast<QWidget *>(first->editor())->isAncestorOf(forward.at(1)));
    // The last three entries of the forward round are after, before and the view.
    QCOMPARE(forward.at(forward.size() - 3), after);
    QCOMPARE(forward.at(forward.size() - 2), before);
}

// Up and Down on a field move between the panel's fields, and the panel stays open on its row;
// a click on a field's caption gives the keys to that field.
void TestTrackList::arrowsMoveBetweenFields()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kReadyToFix);
    Track *second = ReviewFixture::track(album, 2, kReadyToFix);
    List list({first, second});
    QVERIFY(QTest::qWaitForWindowActive(&list.view));
    list.view.setFocus(Qt::TabFocusReason);
    list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&list.view, Qt::Key_Return);
    settle();
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    editor->allTagsAction()->trigger();
    settle();
    // The fields top to bottom, as the panel shows them.
    QList<TagEditor *> fields = editor->findChildren<TagEditor *>();
    // Those that take the keys: a cover the file lacks shows nothing to reach.
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](TagEditor *f) {
                                    // Drops fields that are hidden or have neither a display
                                    // widget nor an edit widget.
                                    return !f->isVisible() || (!f->displayWidget() && !f->editWidget());
                                }),
                 fields.end());
    std::sort(fields.begin(), fields.end(), [editor](TagEditor *a, TagEditor *b) {
        return a->mapTo(editor, QPoint()).y() < b->mapTo(editor, QPoint()).y();
    });
    // Gives the position in fields of the field holding the focus, or -1 if none does.
    const auto fieldOfFocus = [&fields]() -> int {
        for (int i = 0; i < fields.size(); ++i) {
            if (fields.at(i)->isAncestorOf(QApplication::focusWidget())) {
                return i;
            }
        }
        return -1;
    };
    int title = -1;
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i)->change()->definition()->name() == QLatin1String("title")) {
            title = i;
        }
    }
    // The title needs a field after it for Down to move to.
    QVERIFY(title >= 0 && title + 1 < fields.size());
    for (int i = 0; i < 60 && fieldOfFocus() != title; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(fieldOfFocus(), title);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    settle();
    QCOMPARE(first->editor(), editor);
    QCOMPARE(list.view.currentIndex(), list.indexOf(first));
    QCOMPARE(fieldOfFocus(), title + 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    settle();
    QCOMPARE(fieldOfFocus(), title);
    // Up on the first field stays there.
    for (int i = 0; i < fields.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    }
    settle();
    QCOMPARE(fieldOfFocus(), 0);
    QCOMPARE(first->editor(), editor);

    // The caption of the title's row, clicked, then Down.
    QLabel *caption = nullptr;
    for (QLabel *label : editor->findChildren<QLabel *>()) {
        // A caption is a visible QLabel with the dynamic property "property" set to true. The one
        // wanted lies within 5 px of the title field's top in the panel's own coordinates.
        if (label->isVisible() && label->property("property").toBool() &&
            qAbs(label->mapTo(editor, QPoint()).y() - fields.at(title)->mapTo(editor, QPoint()).y()) < 5) {
            caption = label;
        }
    }
    QVERIFY(caption);
    QTest::mouseClick(caption, Qt::LeftButton, {}, caption->rect().center());
    QCOMPARE(fieldOfFocus(), title);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    settle();
    QCOMPARE(first->editor(), editor);
    QVERIFY(!second->editor());
    QCOMPARE(fieldOfFocus(), title + 1);
}

void TestTrackList::focusIsVisible()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    // DontFix, so the row has no panel to open and the only difference is focus.
    Track *track = ReviewFixture::track(album, 1, kDontFix);
    QWidget window;
    List list({track});
    QLineEdit *other = placeBetweenEdits(window, list, false).after;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Current but not selected, so the focus mark is the only thing that can change the row's
    // look.
    list.view.selectionModel()->setCurrentIndex(list.indexOf(track), QItemSelectionModel::NoUpdate);
    const QRect row = list.rectOf(track);
    other->setFocus();
    const QImage without = list.view.viewport()->grab(row).toImage();
    list.view.setFocus();
    QVERIFY(list.view.hasFocus());
    const QImage with = list.view.viewport()->grab(row).toImage();
    // The row must paint differently when the list holds the focus than when the edit beside it
    // does.
    QVERIFY(with != without);
}

// An arrow onto a row opens its panel, which takes the focus and hands the next keys on to the
// list: the row still shows that the keys are there, and stops once Tab goes into the panel.
void TestTrackList::focusIsVisibleWhileArrowsOpenRows()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *first = ReviewFixture::track(album, 1, kDontFix);
    Track *second = ReviewFixture::track(album, 2, kDontFix);
    List list({first, second});
    QVERIFY(QTest::qWaitForWindowActive(&list.view));
    list.view.setFocus();
    list.view.selectionModel()->setCurrentIndex(list.indexOf(first), QItemSelectionModel::NoUpdate);
    // Down onto the second row opens its panel, unlike setting current with NoUpdate.
    QTest::keyClick(&list.view, Qt::Key_Down);
    settle();
    QVERIFY(second->editor());
    QCOMPARE(list.view.currentIndex(), list.indexOf(second));
    // Keeps the top 30 px of the row. For a row 200 px tall, the bottom moves up by 170, leaving
    // height 30.
    const QRect row = list.rectOf(second).adjusted(0, 0, 0, -list.rectOf(second).height() + 30);
    const QImage keys = list.view.viewport()->grab(row).toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    QVERIFY(second->editor());
    QVERIFY(qobject_cast<QWidget *>(second->editor())->isAncestorOf(QApplication::focusWidget()));
    const QImage inside = list.view.viewport()->grab(row).toImage();
    // The top of the row changes once focus goes into the panel, so the mark for keys on the list
    // is gone.
    QVERIFY(keys != inside);
}

void TestTrackList::pickMovesRowUnderItsAlbum()
{
    Album *first =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("Ann"), 3);
    Album *picked =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Picked"), QStringLiteral("Bob"), 3);
    Track *stays = ReviewFixture::track(first, 1, kReadyToFix);
    Track *moved = ReviewFixture::track(first, 2, kReadyToFix);
    Track *there = ReviewFixture::track(picked, 1, kReadyToFix);
    List list({stays, moved, there});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    QCOMPARE(list.view.model()->list(), (QList<QObject *>{first, stays, moved, picked, there}));
    // openEditor opens the moved track's panel directly, without a click or a key.
    list.view.openEditor(list.indexOf(moved));
    settle();
    TrackEditor *editor = list.editor();
    QVERIFY(editor);
    editor->allTagsAction()->trigger();
    settle();
    TagEditor *albumEditor = nullptr;
    for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
        if (tagEditor->change()->definition()->name() == QLatin1String("albumString")) {
            albumEditor = tagEditor;
        }
    }
    QVERIFY(albumEditor);
    // Acts as if picked had been chosen in the picker. The row moves to the end, under picked's
    // header.
    albumEditor->handleAlbumPicked(picked);
    QTRY_COMPARE(list.view.model()->list(), (QList<QObject *>{first, stays, picked, there, moved}));
    // The panel stays open on the moved track, in its new row.
    settle();
    QCOMPARE(moved->editor(), editor);
    // The moved track is now row 4, and its panel is drawn inside that row.
    QCOMPARE(list.view.currentIndex().row(), 4);
    QVERIFY(list.view.visualRect(list.view.currentIndex()).contains(editor->geometry().center()));

    // The last track of an album takes its header along.
    list.view.openEditor(list.view.model()->index(1, 0));
    settle();
    editor = list.editor();
    QVERIFY(editor && stays->editor() == editor);
    editor->allTagsAction()->trigger();
    settle();
    for (TagEditor *tagEditor : editor->findChildren<TagEditor *>()) {
        if (tagEditor->change()->definition()->name() == QLatin1String("albumString")) {
            tagEditor->handleAlbumPicked(picked);
            break;
        }
    }
    // Removing first's last track also removes first's header, leaving picked, there, moved and
    // stays.
    QTRY_COMPARE(list.view.model()->list().size(), 4);
    QCOMPARE(list.view.model()->list().first(), picked);
    QVERIFY(!list.view.model()->list().contains(first));
    QCOMPARE(stays->editor(), editor);
}

void TestTrackList::cutRowTellsWholeText()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    // The file's title differs from the fix's, so the title counts as changed.
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Old"));
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    const QString title = QStringLiteral("A Title Long Enough To Fill The Whole Row Of This List And "
                                         "Then Some More Words Beyond It");
    track->fix()->setTitle(title);
    List list({track});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    const QRect row = list.rectOf(track);
    // The help event is sent straight to the viewport at the row's centre, as a hovering mouse
    // would trigger it.
    QHelpEvent help(QEvent::ToolTip, row.center(), list.view.viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list.view.viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The whole title, and the tags that change, which the row had no room to show.
    QTextDocument document;
    // The tooltip is HTML. Reading it into a document gives the plain text to search.
    document.setHtml(QToolTip::text());
    const QString shown = document.toPlainText();
    QVERIFY2(shown.contains(title), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("TITLE")), qPrintable(shown));
    // Hides the tooltip so it does not outlast the test.
    QToolTip::hideText();
}

void TestTrackList::cutBadgesLeaveASign_data()
{
    QTest::addColumn<bool>("selected");
    QTest::newRow("plain") << false;
    QTest::newRow("selected") << true;
}

// A row with no room for all of its badges shows that some are left out, on its own background
// and on the selection's.
void TestTrackList::cutBadgesLeaveASign()
{
    QFETCH(bool, selected);
    // Alike but for the title, which the one changes and the other keeps.
    Album *first =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Album *second =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *oldTitle = new Tags;
    oldTitle->setTitle(QStringLiteral("track 02"));
    auto *sameTitle = new Tags;
    sameTitle->setTitle(QStringLiteral("Harbour Wall"));
    Track *changes = ReviewFixture::track(first, 1, kReadyToFix, oldTitle);
    // Both albums are alike apart from their keys. Only the first track's title changes, so the
    // row for changes has one badge more than the row for keeps.
    Track *keeps = ReviewFixture::track(second, 1, kReadyToFix, sameTitle);
    changes->fix()->setTitle(QStringLiteral("Harbour Wall"));
    keeps->fix()->setTitle(QStringLiteral("Harbour Wall"));
    List list({changes, keeps});
    QVERIFY(QTest::qWaitForWindowExposed(&list.view));
    const QModelIndex changing = list.indexOf(changes);
    const QModelIndex keeping = list.indexOf(keeps);
    // Right of the tick box.
    const int from = 2 * list.view.fontMetrics().height() + 8;

    // The widest row that leaves out the title's badge: the other row shows all of its own.
    int width = 0;
    // Narrows from 800 in steps of 2 and stops at the first width where the changing row shows as
    // many badges as the keeping row. Since the changing row has one more badge, one of its badges
    // is left out at that width.
    for (int w = 800; w > 100 && width == 0; w -= 2) {
        const int shown = badgeCount(paintRow(list.view, changing, w, false), from);
        if (shown > 0 && shown == badgeCount(paintRow(list.view, keeping, w, false), from)) {
            width = w;
        }
    }
    QVERIFY(width > 0);
    const QImage cut = paintRow(list.view, changing, width, selected);
    const QImage whole = paintRow(list.view, keeping, width, selected);
    // At the same width, the cut row must look different from the whole one.
    QVERIFY(cut != whole);
    // The sign stands out from the row's background.
    const QColor background = QColor::fromRgb(whole.pixel(width - 3, 1));
    int contrast = 0;
    for (int y = 0; y < cut.height(); ++y) {
        for (int x = 0; x < cut.width(); ++x) {
            // Looks only at pixels where the two rows differ, and keeps the largest difference of
            // any colour channel from the background.
            if (cut.pixel(x, y) != whole.pixel(x, y)) {
                const QColor c = QColor::fromRgb(cut.pixel(x, y));
                contrast = qMax(contrast, qMax(qAbs(c.red() - background.red()),
                                               qMax(qAbs(c.green() - background.green()),
                                                    qAbs(c.blue() - background.blue()))));
            }
        }
    }
    // The sign must differ from the background by at least 100 in some channel, on plain rows and
    // selected rows alike.
    QVERIFY2(contrast >= 100, qPrintable(QString::number(contrast)));
}

QTEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
