/*
 * Qt Test suite for the track editor panel and for the formatFileSize and formatDuration helpers.
 * Each test builds albums and tracks through ReviewFixture, hands a track to a TrackEditor with
 * setTrack, and reads back what the panel shows: the caption labels, the value labels, the marker
 * column, the toolbar actions, and how widths are shared once the panel is laid out. The helpers
 * in the anonymous namespace walk the editor's widget tree, and settle flushes pending events and
 * deletions after a view switch. cleanup clears the fixture after every test. initTestCase fixes
 * the locale so that expected English strings and number formats match.
 */
#include "review/trackeditor.h"

#include "kit/elidinglabel.h"
#include "kit/icons.h"
#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/tageditor.h"

#include "applicationstyle.h"
#include "reviewfixture.h"
#include "testenvironment.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Statuses as plain ints, the form ReviewFixture and Track::setStatus take them in.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);
constexpr int kCannotFix = static_cast<int>(TrackStatus::CannotFix);
constexpr int kDuplicate = static_cast<int>(TrackStatus::Duplicate);

// Widgets still in the panel (those given up wait hidden for deletion).
template <class T> QList<T *> shown(const QWidget *editor)
{
    QList<T *> result;
    for (T *widget : editor->findChildren<T *>()) {
        // A widget is dropped only if it is hidden and that state came from an explicit show or
        // hide. Widgets of a panel that was never put on screen therefore still count.
        if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            result.append(widget);
        }
    }
    return result;
}

// Caption texts in findChildren order, which follows creation order; the tests compare these lists
// in order.
QStringList captions(const QWidget *editor)
{
    QStringList result;
    for (const QLabel *label : shown<QLabel>(editor)) {
        // Caption labels are told apart from value labels by the dynamic property "property" being
        // true.
        if (label->property("property").toBool()) {
            result.append(label->text());
        }
    }
    return result;
}

// Runs queued events, then delivers deferred deletions explicitly, because processEvents outside
// an event loop does not delete objects given to deleteLater. Rows replaced by a view switch are
// then gone before the next check.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Receives the addresses the editor asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL received, in arrival order, so a test can check which call produced which address.
    QList<QUrl> urls;

public slots:
    // Its name must match the "open" string given to QDesktopServices::setUrlHandler, which calls
    // it by name.
    void open(const QUrl &url) { urls.append(url); }
};

// Private slots run in declaration order, and each slot with a _data partner runs once per row
// that partner adds.
class TestTrackEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readyToFixShowsChanges();
    void noChanges();
    void cannotFixWithoutCandidates();
    void cannotFixShowsNoZeroNumbers();
    void toolBarIconsSayWhatTheyDo();
    void duplicateShowsFileInformation();
    void fileSize_data();
    void fileSize();
    void duration_data();
    void duration();
    void markers();
    void overrideOnDestroy_data();
    void overrideOnDestroy();
    void playOpensTheFile();
    void coverOptionRecomputes();
    void noFixForTrackOfAnotherThread();
    void captionsCutWithEllipsis_data();
    void captionsCutWithEllipsis();
    void newValuesCutLast_data();
    void newValuesCutLast();
    void editedValueSharesTheWidth();
};

void TestTrackEditor::initTestCase()
{
    // Set before any widget is made, so anything that reads it sees it from the first editor on.
    qputenv("CORVALEN_NO_ANIMATIONS", "1");
    // English (US) as default locale so captions, separators and durations match the literal
    // strings in the tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestTrackEditor::cleanup()
{
    // Runs after every test function, and after each data row, so fixture albums and tracks never
    // carry over.
    ReviewFixture::clear();
}

void TestTrackEditor::readyToFixShowsChanges()
{
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Song 1"));
    tags->setAlbumString(QStringLiteral("Album"));
    // The file title equals the one the fix proposes, so Title is expected to be unchanged while
    // Year, missing from the file, is changed.
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    TrackEditor editor;
    editor.setTrack(track);
    // setTrack registers the editor on the track; overrideOnDestroy checks that this is undone.
    QCOMPARE(track->editor(), &editor);
    QVERIFY(editor.changesAction()->isChecked());
    // The Changes view must list exactly the changed tags, in the fix's tagChanges order.
    QStringList expected;
    for (const TagChange *change : track->fix()->tagChanges()) {
        if (change->isChanged()) {
            expected.append(change->definition()->label());
        }
    }
    QVERIFY(!expected.contains(QStringLiteral("Title")));
    QVERIFY(expected.contains(QStringLiteral("Year")));
    QCOMPARE(captions(&editor), expected);
    // Switching to All Tags rebuilds the rows. settle removes the discarded ones, leaving one
    // caption for each of the 18 tag rows.
    editor.allTagsAction()->trigger();
    settle();
    QCOMPARE(captions(&editor).size(), 18);
}

void TestTrackEditor::noChanges()
{
    // A fix without album proposes nothing that differs from empty file tags.
    TrackEditor editor;
    // Track and Fix are built by hand with no album. The Fix is given the track as its QObject
    // parent.
    Track bare;
    bare.setTags(new Tags);
    auto *fix = new Fix(&bare);
    bare.addFix(fix);
    bare.setFix(fix);
    bare.setStatus(kReadyToFix);
    editor.setTrack(&bare);
    QVERIFY(editor.changesAction()->isChecked());
    QVERIFY(captions(&editor).isEmpty());
    editor.resize(400, 200);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Scans one pixel row across the middle, taking x=5 as the background colour. Any other colour
    // proves the panel paints something even with no rows.
    const QImage image = editor.grab().toImage();
    const QRgb background = image.pixel(5, image.height() / 2);
    bool ink = false;
    for (int x = 0; x < image.width() && !ink; ++x) {
        ink = image.pixel(x, image.height() / 2) != background;
    }
    QVERIFY(ink);
}

void TestTrackEditor::cannotFixWithoutCandidates()
{
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Lonely"));
    tags->setCompilation(true);
    tags->setDiskNumber(2);
    // A CannotFix track with no candidates makes setTrack create a fix itself, holding the file's
    // own values, as the single candidate.
    Track *track = ReviewFixture::bareTrack(kCannotFix, tags);
    TrackEditor editor;
    editor.setTrack(track);
    QVERIFY(track->fix());
    // The fix made here proposes the file's own values: nothing would be written.
    for (const TagChange *change : track->fix()->tagChanges()) {
        QVERIFY2(!change->isChanged(), qPrintable(change->definition()->name()));
    }
    QCOMPARE(track->candidates().size(), 1);
    // The created fix is owned by the track, not by the editor.
    QCOMPARE(track->fix()->parent(), track);
    // With nothing to change, the panel forces All Tags and hides both view toggles.
    QVERIFY(editor.allTagsAction()->isChecked());
    QVERIFY(!editor.changesAction()->isVisible());
    QVERIFY(!editor.allTagsAction()->isVisible());
    QCOMPARE(captions(&editor).size(), 18);
}

void TestTrackEditor::cannotFixShowsNoZeroNumbers()
{
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Lonely"));
    Track *track = ReviewFixture::bareTrack(kCannotFix, tags);
    TrackEditor editor;
    editor.setTrack(track);
    QStringList seen;
    // Only the trackNumber and year rows matter here; neither is set in the file's tags, so both
    // must show blank rather than 0.
    for (TagEditor *value : shown<TagEditor>(&editor)) {
        const QString name = value->change()->definition()->name();
        if (name != QLatin1String("trackNumber") && name != QLatin1String("year")) {
            continue;
        }
        seen.append(name);
        auto *label = qobject_cast<ElidingLabel *>(value->displayWidget());
        QVERIFY(label);
        QCOMPARE(label->text(), QString());
        // Opened for editing, the number stays blank until one is typed.
        auto *spin = qobject_cast<QSpinBox *>(value->editWidget());
        QVERIFY(spin);
        QCOMPARE(spin->text().trimmed(), QString());
    }
    // Sorted because the widget order is not part of what is checked.
    seen.sort();
    QCOMPARE(seen, QStringList({QStringLiteral("trackNumber"), QStringLiteral("year")}));
}

void TestTrackEditor::toolBarIconsSayWhatTheyDo()
{
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Lonely"));
    Track *track = ReviewFixture::bareTrack(kReadyToFix, tags);
    TrackEditor editor;
    editor.setTrack(track);
    // Finds the first action with the given text and renders its icon at 16 pixels. It returns a
    // null image if no action matches, which makes the checks below fail.
    const auto picture = [&editor](const QString &text) {
        for (const QAction *action : editor.findChildren<QAction *>()) {
            if (action->text() == text) {
                return action->icon().pixmap(16).toImage();
            }
        }
        return QImage();
    };
    QCOMPARE(picture(TrackEditor::tr("Show Parent Folder")),
             resourceIcon(QStringLiteral("folder-open")).pixmap(16).toImage());
    QVERIFY(!picture(TrackEditor::tr("All Tags")).isNull());
    QVERIFY(!picture(TrackEditor::tr("File information")).isNull());
    // Drawn sharp at double density too.
    QVERIFY(QFile::exists(QStringLiteral(":/images/folder-open@2x.png")));
}

void TestTrackEditor::duplicateShowsFileInformation()
{
    // A real 512-byte file is written so the panel has an actual size and modification date to
    // show.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.mp3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(512, 'x'));
    file.close();
    auto *originalTags = new Tags;
    originalTags->setPath(dir.filePath(QStringLiteral("original.mp3")));
    Track *original = ReviewFixture::bareTrack(static_cast<int>(TrackStatus::AlreadyFixed), originalTags);
    auto *tags = new Tags;
    tags->setPath(path);
    // 3725 seconds is 1 h 2 min 5 s, shown as "1:02:05".
    tags->setLength(3725);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    Track *track = ReviewFixture::track(album, 1, kDuplicate, tags);
    // Linking an original adds the "Duplicate of" row, placed after Location.
    track->setDuplicateOf(original);
    TrackEditor editor;
    editor.setTrack(track);
    QCOMPARE(captions(&editor),
             (QStringList{QStringLiteral("Location"), QStringLiteral("Duplicate of"), QStringLiteral("Size"),
                          QStringLiteral("Date modified"), QStringLiteral("Duration")}));
    QStringList values;
    // Non-caption labels carry the values; both the duration and the formatted size must be among
    // them.
    for (const QLabel *label : shown<QLabel>(&editor)) {
        if (!label->property("property").toBool()) {
            values.append(label->text());
        }
    }
    QVERIFY(values.contains(QStringLiteral("1:02:05")));
    QVERIFY(values.contains(formatFileSize(512)));
    QStringList locations;
    for (const ElidingLabel *label : shown<ElidingLabel>(&editor)) {
        locations.append(label->text());
    }
    // Location labels appear in this order: the duplicate's own path first, then the original's.
    QCOMPARE(locations, (QStringList{path, originalTags->path()}));
    QVERIFY(!editor.changesAction()->isVisible());
}

void TestTrackEditor::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("number");
    // 5,300,000 / 1,048,576 ≈ 5.05, shown with one decimal as 5.1 MB, so units step by 1024.
    QTest::newRow("5,300,000") << qint64(5300000) << QStringLiteral("MB") << 5.1;
    // Below one kilobyte the byte count is still shown with one decimal.
    QTest::newRow("512") << qint64(512) << QStringLiteral("bytes") << 512.0;
    QTest::newRow("3 GB") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("GB") << 3.0;
    // 2 × 1024⁵ bytes is 2048 TB: TB is the largest unit and the number simply grows past it.
    QTest::newRow("2 PB stays TB") << qint64(2) * 1024 * 1024 * 1024 * 1024 * 1024 << QStringLiteral("TB")
                                   << 2048.0;
}

void TestTrackEditor::fileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, unit);
    QFETCH(double, number);
    // The expected text uses the system locale's decimal separator, so formatFileSize must format
    // with it too.
    QCOMPARE(formatFileSize(bytes), QLocale::system().toString(number, 'f', 1) + QLatin1Char(' ') + unit);
}

void TestTrackEditor::duration_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("3725") << 3725 << QStringLiteral("1:02:05");
    // Under an hour only minutes and two-digit seconds show.
    QTest::newRow("59") << 59 << QStringLiteral("0:59");
    // Hours do not wrap at 24: 90000 s is 25 hours.
    QTest::newRow("25 hours") << 90000 << QStringLiteral("25:00:00");
    QTest::newRow("zero") << 0 << QStringLiteral("0:00");
}

void TestTrackEditor::duration()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

void TestTrackEditor::markers()
{
    // The album carries year 2004, so the fix proposes a year the file lacks.
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3, 2004);
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("Other"));
    tags->setGenre(QStringLiteral("Jazz"));
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    TrackEditor editor;
    editor.setTrack(track);
    editor.allTagsAction()->trigger();
    settle();
    // Grid columns as read here: 0 caption, 1 the file's value, 2 the marker, 3 the value to be
    // written. Rows with no caption are skipped.
    auto *grid = editor.findChild<QGridLayout *>();
    QVERIFY(grid);
    QHash<QString, QString> marker;
    QHash<QString, bool> hasOld;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem *caption = grid->itemAtPosition(row, 0);
        if (!caption) {
            continue;
        }
        const QString name = qobject_cast<QLabel *>(caption->widget())->text();
        marker[name] = qobject_cast<QLabel *>(grid->itemAtPosition(row, 2)->widget())->text();
        // The "old" property marks whether the file-value cell holds a value; Year is absent from
        // the file, so it has none.
        hasOld[name] = grid->itemAtPosition(row, 1)->widget()->property("old").toBool();
    }
    QCOMPARE(marker.value(QStringLiteral("Year")), QStringLiteral("+"));
    QCOMPARE(hasOld.value(QStringLiteral("Year")), false);
    // "→" marks a value that replaces a different one, "+" one the file lacks, and "=" one left
    // unchanged.
    QCOMPARE(marker.value(QStringLiteral("Title")), QStringLiteral("\u2192"));
    QCOMPARE(hasOld.value(QStringLiteral("Title")), true);
    QCOMPARE(marker.value(QStringLiteral("Genre")), QStringLiteral("="));
    QCOMPARE(marker.value(QStringLiteral("Compilation")), QStringLiteral("="));
}

void TestTrackEditor::overrideOnDestroy_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<int>("status");
    QTest::newRow("override") << true << kReadyToFix;
    QTest::newRow("nothing") << false << kDontFix;
}

void TestTrackEditor::overrideOnDestroy()
{
    QFETCH(bool, edit);
    QFETCH(int, status);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    // The fixture fix starts as DontFix, so a later ReadyToFix can only come from the editor.
    Track *track = ReviewFixture::track(album, 1, kDontFix);
    {
        TrackEditor editor;
        editor.setTrack(track);
        editor.allTagsAction()->trigger();
        if (edit) {
            // Set under the editor, as a second panel on the same fix could.
            track->fix()->tagChange(QStringLiteral("title"))->setOverride(QStringLiteral("Mine"));
        }
        // While the editor lives, the status stays as it was.
        QCOMPARE(track->status(), kDontFix);
    }
    // On destruction an override turns the track to ReadyToFix; with none the status is left as
    // is. In both cases the editor unregisters from the track.
    QCOMPARE(track->status(), status);
    QVERIFY(!track->editor());
}

void TestTrackEditor::playOpensTheFile()
{
    // '#', '?' and '%' would be read as URL syntax if the path were parsed as a URL string; the
    // URLs must round-trip to this exact local path.
    const QString path = QStringLiteral("/music/A #1/what?/100% (live).mp3");
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setPath(path);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    TrackEditor editor;
    editor.setTrack(track);
    editor.playTrack();
    editor.showFolder();
    // Removed before the checks, because a failing QCOMPARE returns early and would leave the
    // handler installed for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(catcher.urls.at(0).toLocalFile(), path);
    // showFolder opens the parent directory of the file.
    QCOMPARE(catcher.urls.at(1).toLocalFile(), QStringLiteral("/music/A #1/what?"));
}

void TestTrackEditor::coverOptionRecomputes()
{
    // The option is global, so it is set explicitly here and restored at the end.
    Option *albumArt = Option::forKey(QStringLiteral("albumart"));
    albumArt->setValue(true);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    QImage cover(64, 64, QImage::Format_RGB32);
    cover.fill(Qt::red);
    album->setCoverArtImage(cover);
    Track *track = ReviewFixture::track(album, 1, kReadyToFix);
    // No editor is involved: the tag change must follow the option by itself, turning Empty when
    // cover art is off and Added again when it is back on.
    TagChange *change = track->fix()->tagChange(QStringLiteral("coverArt"));
    QCOMPARE(change->state(), TagChangeState::Added);
    albumArt->setValue(false);
    QCOMPARE(change->state(), TagChangeState::Empty);
    albumArt->setValue(true);
    QCOMPARE(change->state(), TagChangeState::Added);
    // Restores the default so later tests in the process see an unchanged option.
    albumArt->setValue(albumArt->defaultValue());
}

void TestTrackEditor::noFixForTrackOfAnotherThread()
{
    QThread worker;
    // unique_ptr deletes the track at the end. The editor, declared later, is destroyed first.
    auto track = std::make_unique<Track>();
    track->setTags(new Tags);
    track->setStatus(kCannotFix);
    // The worker thread is never started; the track only needs a thread other than the editor's.
    track->moveToThread(&worker);
    TrackEditor editor;
    // Must come before setTrack. The test then fails if this exact warning is not printed, and the
    // message does not show up in the output.
    QTest::ignoreMessage(QtWarningMsg, "TrackEditor: the track lives on another thread; no fix made for it");
    editor.setTrack(track.get());
    // A fix could not be given its track as owner there: none is made.
    QVERIFY(!track->fix());
    QVERIFY(track->candidates().isEmpty());
    // The file information rows still appear without a fix.
    QVERIFY(captions(&editor).contains(QStringLiteral("Location")));
}

void TestTrackEditor::captionsCutWithEllipsis_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("whole");
    // The panel's width in the default window of 600 by 600.
    QTest::newRow("default window") << 400 << true;
    QTest::newRow("narrow") << 120 << false;
}

void TestTrackEditor::captionsCutWithEllipsis()
{
    QFETCH(int, width);
    QFETCH(bool, whole);
    // The program's own style sheets and font, which size the captions.
    const ApplicationStyle style;
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("An Old Title Long Enough To Need Some Room"));
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    // Placed as the track list places it: a child given its row's width.
    QWidget row;
    // Owned by row and deleted with it; row has no layout, so its geometry is set by hand below.
    auto *panel = new TrackEditor(&row);
    TrackEditor &editor = *panel;
    editor.setTrack(track);
    editor.allTagsAction()->trigger();
    settle();
    row.resize(width, editor.sizeHint().height());
    editor.setGeometry(0, 0, width, editor.sizeHint().height());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    settle();
    QStringList labels;
    // Full labels of every tag, to tell a whole caption from a cut one.
    for (const TagChange *change : track->fix()->tagChanges()) {
        labels.append(change->definition()->label());
    }
    int cut = 0;
    for (const QLabel *label : shown<QLabel>(&editor)) {
        if (!label->property("property").toBool()) {
            continue;
        }
        // What shows is drawn whole: no letter is clipped by the label's edge.
        QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                 qPrintable(label->text()));
        // A caption shown whole has no tooltip. A cut one ends in "…" and carries the full label
        // as its tooltip.
        if (labels.contains(label->text())) {
            QVERIFY(label->toolTip().isEmpty());
            continue;
        }
        ++cut;
        QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
        QVERIFY2(labels.contains(label->toolTip()), qPrintable(label->toolTip()));
    }
    // At 400 pixels no caption may be cut, and at 120 at least one must be.
    QCOMPARE(cut == 0, whole);
    // The values fit beside them in the default window, and one cut short tells the whole title.
    for (const ElidingLabel *value : shown<ElidingLabel>(&editor)) {
        // At the wide width each value must end inside the panel. A title cut short must still
        // show its full text in the tooltip.
        QVERIFY(!whole || value->mapTo(&editor, value->rect().topRight()).x() < editor.width());
        if (value->text() == tags->title() && value->elidedText() != value->text()) {
            QVERIFY(value->toolTip().contains(QStringLiteral("Need Some Room")));
        }
    }
}

void TestTrackEditor::newValuesCutLast_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("whole");
    // The panel's width in the default window of 600 by 600, and narrower.
    QTest::newRow("default window") << 400 << true;
    QTest::newRow("narrow") << 300 << false;
    // 300 and 270 pixels are too narrow for both values, so something must be cut.
    QTest::newRow("narrower") << 270 << false;
}

// The value being decided on, the one to be written, keeps its room longest: the file's value
// beside it gives up its room first.
void TestTrackEditor::newValuesCutLast()
{
    QFETCH(int, width);
    QFETCH(bool, whole);
    const ApplicationStyle style;
    Album *album = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("The Quiet Harbour"),
                                        QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("track 02 (demo version, recorded live at home)"));
    tags->setAlbumString(QStringLiteral("Unknown album from an old CD rip"));
    Track *track = ReviewFixture::track(album, 2, kReadyToFix, tags);
    // The written title is short and the file's title long, so at narrow widths the file's value
    // is the one that should shrink.
    track->fix()->setTitle(QStringLiteral("Harbour Wall"));
    QWidget row;
    auto *panel = new TrackEditor(&row);
    TrackEditor &editor = *panel;
    editor.setTrack(track);
    // The default Changes view is used here; All Tags is not triggered.
    settle();
    row.resize(width, editor.sizeHint().height());
    editor.setGeometry(0, 0, width, editor.sizeHint().height());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    settle();
    auto *grid = editor.findChild<QGridLayout *>();
    QVERIFY(grid);
    int pairs = 0;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QLayoutItem *oldItem = grid->itemAtPosition(r, 1);
        QLayoutItem *newItem = grid->itemAtPosition(r, 3);
        auto *old = oldItem ? qobject_cast<ElidingLabel *>(oldItem->widget()) : nullptr;
        auto *tagEditor = newItem ? qobject_cast<TagEditor *>(newItem->widget()) : nullptr;
        auto *value = tagEditor ? qobject_cast<ElidingLabel *>(tagEditor->displayWidget()) : nullptr;
        // Only rows with both a file value and a displayed new value form a pair; exactly two are
        // expected.
        if (!old || !value) {
            continue;
        }
        ++pairs;
        const QString what = value->text() + QStringLiteral(": ") + value->elidedText() +
                             QStringLiteral(" beside ") + old->elidedText() +
                             QStringLiteral(" (%1 and %2 pixels)").arg(value->width()).arg(old->width());
        // Wide enough means the new value is whole. If it is cut anyway, the file's value beside
        // it must already be down to its minimum width.
        QVERIFY2(!whole || value->elidedText() == value->text(), qPrintable(what));
        if (value->elidedText() != value->text()) {
            QVERIFY2(old->width() <= old->minimumSizeHint().width(), qPrintable(what));
        }
        QVERIFY(value->mapTo(&editor, value->rect().topRight()).x() < editor.width());
    }
    QCOMPARE(pairs, 2);
}

namespace {

// A panel placed as the track list places it, a child given its row's width, on a track.
struct Row
{
    QWidget row;
    // Declared after row, so row already exists when the editor is made its child; row deletes it.
    TrackEditor *editor = new TrackEditor(&row);

    Row(Track *track, int width)
    {
        editor->setTrack(track);
        settle();
        row.resize(width, editor->sizeHint().height());
        editor->setGeometry(0, 0, width, editor->sizeHint().height());
        row.show();
    }

    // The file's value and the value to be written of the tag's row.
    QPair<ElidingLabel *, ElidingLabel *> values(const QString &name) const
    {
        auto *grid = editor->findChild<QGridLayout *>();
        for (int r = 0; grid && r < grid->rowCount(); ++r) {
            QLayoutItem *oldItem = grid->itemAtPosition(r, 1);
            QLayoutItem *newItem = grid->itemAtPosition(r, 3);
            auto *tagEditor = newItem ? qobject_cast<TagEditor *>(newItem->widget()) : nullptr;
            if (tagEditor && tagEditor->change()->definition()->name() == name) {
                return {qobject_cast<ElidingLabel *>(oldItem->widget()),
                        qobject_cast<ElidingLabel *>(tagEditor->displayWidget())};
            }
        }
        return {nullptr, nullptr};
    }
};

// The displayed, possibly cut, texts of a pair as one string, for comparing two panels and for
// failure messages; "none" if either label is missing.
QString shownPair(const QPair<ElidingLabel *, ElidingLabel *> &pair)
{
    if (!pair.first || !pair.second) {
        return QStringLiteral("none");
    }
    return pair.first->elidedText() + QStringLiteral(" | ") + pair.second->elidedText();
}

} // namespace

// A value typed longer takes its room from the file's value beside it, as the panel shares
// the width when it opens.
void TestTrackEditor::editedValueSharesTheWidth()
{
    const ApplicationStyle style;
    Album *album = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("The Quiet Harbour"),
                                        QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setTitle(QStringLiteral("track 02 (demo version, recorded live at home)"));
    Track *track = ReviewFixture::track(album, 2, kReadyToFix, tags);
    track->fix()->setTitle(QStringLiteral("Harbour Wall"));
    // The panel's width in the default window of 600 by 600.
    Row edited(track, 400);
    // An active window is needed for the focus and key presses below to reach the widgets.
    QVERIFY(QTest::qWaitForWindowActive(&edited.row));
    settle();
    const auto before = edited.values(QStringLiteral("title"));
    QVERIFY(before.first && before.second);
    QCOMPARE(before.second->elidedText(), QStringLiteral("Harbour Wall"));
    before.second->setFocus(Qt::TabFocusReason);
    // Return on the focused display label opens the edit widget with focus. End, the typed text
    // and a second Return append to the title, commit it and give focus back to the label.
    QTest::keyClick(before.second, Qt::Key_Return);
    auto *field = qobject_cast<TagEditor *>(before.second->parentWidget());
    QVERIFY(field && field->editWidget()->hasFocus());
    QTest::keyClick(field->editWidget(), Qt::Key_End);
    QTest::keyClicks(field->editWidget(), QStringLiteral(" (Live at the Old Pier)"));
    QTest::keyClick(field->editWidget(), Qt::Key_Return);
    QVERIFY(before.second->hasFocus());
    settle();

    // A second panel opened on the same track shows how the width is split for the committed value
    // from the start.
    Row fresh(track, 400);
    QVERIFY(QTest::qWaitForWindowExposed(&fresh.row));
    settle();
    const auto opened = fresh.values(QStringLiteral("title"));
    QVERIFY(opened.first && opened.second);
    QCOMPARE(opened.second->text(), QStringLiteral("Harbour Wall (Live at the Old Pier)"));
    // The new value shows whole at this width, the file's value gives up letters.
    QCOMPARE(opened.second->elidedText(), opened.second->text());
    // QTRY_COMPARE waits until the edited panel splits its width the same way as the fresh one:
    // same visible texts and same display width.
    QTRY_COMPARE(shownPair(edited.values(QStringLiteral("title"))), shownPair(opened));
    QCOMPARE(before.second->width(), opened.second->width());
}

// Creates the application object and runs the test slots in declaration order.
QTEST_MAIN(TestTrackEditor)
#include "tst_trackeditor.moc"
