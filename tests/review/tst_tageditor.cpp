/*
 * Tests TagEditor, the widget that shows one TagChange in an ElidingLabel and swaps to an edit
 * widget (line edit, spin box, check box, or a modal dialog for lyrics) on a click or a key. The
 * Editor helper builds an album, a track with file tags and a fix proposal, and a window holding
 * the editor and a spare line edit to take the focus. Tests check how typing, reset, Escape and
 * focus loss set the change's override, value and written value and the track's status. The album
 * pick tests call handleAlbumPicked directly and check track moves, positions and status under the
 * incompleteAlbums option.
 */
#include "review/tageditor.h"

#include "kit/elidinglabel.h"
#include "model/release.h" // album.h needs the complete type
#include "model/album.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/itempointers.h"
#include "review/albumlistmodel.h"
#include "review/albumpicker.h"
#include "review/albumlistview.h"
#include "review/imageeditor.h"
#include "review/imagelabel.h"
#include "review/multilineeditor.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Status codes as ints, the form ReviewFixture::track takes and Track::status returns.
constexpr int kReadyToFix = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// One tag editor of a Don't Fix track beside a line edit that can take the focus.
struct Editor
{
    // The window parents the editor and the line edit through its layout; the track comes from
    // ReviewFixture, which cleanup clears.
    QWidget window;
    Track *track = nullptr;
    TagEditor *editor = nullptr;
    QLineEdit *elsewhere = nullptr;

    explicit Editor(const QString &name, int status = kDontFix)
    {
        // The file's tags hold Old Title, Jazz, 1999 and Old words, which the editor falls back to
        // when a value is empty.
        Album *album =
            ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
        auto *tags = new Tags;
        tags->setPath(QStringLiteral("/music/Ann/Album/01.mp3"));
        tags->setTitle(QStringLiteral("Old Title"));
        tags->setGenre(QStringLiteral("Jazz"));
        tags->setYear(1999);
        tags->setLyrics(QStringLiteral("Old words"));
        track = ReviewFixture::track(album, 1, status, tags);
        // The lyrics proposal holds a blank line and runs of spaces, so the label's one-line form
        // can be told apart from the raw text.
        track->fix()->setLyrics(QStringLiteral("First line\n\n  second   line"));
        auto *layout = new QVBoxLayout(&window);
        editor = new TagEditor(track->fix()->tagChange(name));
        elsewhere = new QLineEdit;
        layout->addWidget(editor);
        layout->addWidget(elsewhere);
        window.resize(400, 200);
        // Shown here without waiting; each test waits for exposure itself.
        window.show();
    }

    TagChange *change() const { return editor->change(); }
    // qobject_cast gives null when the display or edit widget is of another type, such as the spin
    // box of a number tag.
    ElidingLabel *label() const { return qobject_cast<ElidingLabel *>(editor->displayWidget()); }
    QLineEdit *lineEdit() const { return qobject_cast<QLineEdit *>(editor->editWidget()); }
    // False when the editor has no reset action, or when its edit widget is not a line edit
    // carrying that action.
    bool resetShown() const
    {
        QLineEdit *edit = lineEdit();
        return editor->resetAction() && edit && edit->actions().contains(editor->resetAction());
    }
};

// Runs `step` on the modal dialog that `open` starts, then closes it.
template <class Dialog>
bool onDialog(const std::function<void()> &open, const std::function<void(Dialog *)> &step)
{
    // The zero-delay timer is queued before open(), so it fires inside the modal dialog's own
    // event loop; step must close the dialog for open() to return. seen stays false when no modal
    // widget of type Dialog is active at that moment.
    bool seen = false;
    QTimer::singleShot(0, qApp, [&] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            seen = true;
            step(dialog);
        }
    });
    open();
    return seen;
}

} // namespace

class TestTagEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void labelOpensLineEdit();
    void focusOutShowsLabel();
    void overridePromotesAtOnce();
    void ranges_data();
    void ranges();
    void lyricsDialog_data();
    void lyricsDialog();
    void resetEmptyProposalKeepsFileValue();
    void emptiedFieldShowsFileValue();
    void compilationStoresOverride();
    void pickActionOnlyOnAlbum_data();
    void pickActionOnlyOnAlbum();
    void markupShownAsText();
    void imageHoverAndDialog();
    void pickSwitchesIncompleteAlbums_data();
    void pickSwitchesIncompleteAlbums();
    void pickTakesPositionFromPickedRelease_data();
    void pickTakesPositionFromPickedRelease();
    void pickSparesEditedTracks_data();
    void pickSparesEditedTracks();
    void clearedCommentShowsCleared_data();
    void clearedCommentShowsCleared();
    void escapeRestoresOpeningValue_data();
    void escapeRestoresOpeningValue();
    void keysOpenField_data();
    void keysOpenField();
    void pickerTakesTheKeys();
};

void TestTagEditor::initTestCase()
{
    // Set before any test builds an editor.
    qputenv("CORVALEN_NO_ANIMATIONS", "1");
}

void TestTagEditor::cleanup()
{
    ReviewFixture::clear();
}

void TestTagEditor::labelOpensLineEdit()
{
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    // The label shows Song 1, which does not come from the file's tags set in Editor.
    QCOMPARE(e.label()->text(), QStringLiteral("Song 1"));
    const int labelWidth = e.label()->width();
    QTest::mouseClick(e.label(), Qt::LeftButton);
    QVERIFY(e.lineEdit()->isVisible());
    QVERIFY(!e.label()->isVisible());
    QVERIFY(e.lineEdit()->width() >= labelWidth);
    QCOMPARE(e.lineEdit()->text(), QStringLiteral("Song 1"));

    // One typed character is enough to store an override and show the reset action.
    QTest::keyClicks(e.lineEdit(), QStringLiteral("x"));
    QVERIFY(e.change()->hasOverride());
    QVERIFY(e.resetShown());
    // Back to the proposal's exact text, the override is dropped and the reset action goes away
    // with it.
    QTest::keyClick(e.lineEdit(), Qt::Key_Backspace);
    QCOMPARE(e.lineEdit()->text(), QStringLiteral("Song 1"));
    QVERIFY(!e.change()->hasOverride());
    QVERIFY(!e.resetShown());
}

void TestTagEditor::focusOutShowsLabel()
{
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    QTest::mouseClick(e.label(), Qt::LeftButton);
    e.lineEdit()->selectAll();
    QTest::keyClicks(e.lineEdit(), QStringLiteral("Typed"));
    e.elsewhere->setFocus();
    // The label comes back through event handling after the focus moves, so the check polls.
    QTRY_VERIFY(e.label()->isVisible());
    QVERIFY(!e.lineEdit()->isVisible());
    QCOMPARE(e.label()->text(), QStringLiteral("Typed"));
    QCOMPARE(e.change()->value().toString(), QStringLiteral("Typed"));
    QVERIFY(e.change()->hasOverride());
}

// A Don't Fix track becomes Ready to Fix on the first typed character, not only when the field is
// left.
void TestTagEditor::overridePromotesAtOnce()
{
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    QTest::mouseClick(e.label(), Qt::LeftButton);
    QCOMPARE(e.track->status(), kDontFix);
    QTest::keyClicks(e.lineEdit(), QStringLiteral("!"));
    QCOMPARE(e.track->status(), kReadyToFix);
}

void TestTagEditor::ranges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maximum");
    // Year ranges 0 to 2050; track and disk numbers range 0 to 9999.
    QTest::newRow("year") << QStringLiteral("year") << 2050;
    QTest::newRow("track") << QStringLiteral("trackNumber") << 9999;
    QTest::newRow("disk") << QStringLiteral("diskNumber") << 9999;
}

void TestTagEditor::ranges()
{
    QFETCH(QString, name);
    QFETCH(int, maximum);
    Editor e(name);
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    auto *spin = qobject_cast<QSpinBox *>(e.editor->editWidget());
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), maximum);
    QTest::mouseClick(e.label(), Qt::LeftButton);
    spin->selectAll();
    // Typing one past the maximum, such as 2051 for the year, must not give a value above it.
    QTest::keyClicks(spin, QString::number(maximum + 1));
    QVERIFY(spin->value() <= maximum);
}

void TestTagEditor::lyricsDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("close"); // 0 the window's close, 1 Escape, 2 Done
    QTest::addColumn<bool>("stored");
    // Any typed text is stored whether the dialog is left by its window close or by Escape;
    // untouched text stores nothing, even through Done.
    QTest::newRow("edited, window close") << QStringLiteral(" more") << 0 << true;
    QTest::newRow("edited, escape") << QStringLiteral(" more") << 1 << true;
    QTest::newRow("untouched, window close") << QString() << 0 << false;
    QTest::newRow("untouched, escape") << QString() << 1 << false;
    QTest::newRow("untouched, done") << QString() << 2 << false;
}

void TestTagEditor::lyricsDialog()
{
    QFETCH(QString, typed);
    QFETCH(int, close);
    QFETCH(bool, stored);
    Editor e(QStringLiteral("lyrics"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    // The label squeezes the lyrics onto one line: the blank line and the runs of spaces each
    // become one space.
    QCOMPARE(e.label()->text(), QStringLiteral("First line second line"));
    QString shown;
    const bool seen = onDialog<MultilineEditor>([&] { QTest::mouseClick(e.label(), Qt::LeftButton); },
                                                [&](MultilineEditor *dialog) {
                                                    shown = dialog->textEdit()->toPlainText();
                                                    dialog->textEdit()->moveCursor(QTextCursor::End);
                                                    QTest::keyClicks(dialog->textEdit(), typed);
                                                    if (close == 0) {
                                                        dialog->close();
                                                    } else if (close == 1) {
                                                        QTest::keyClick(dialog, Qt::Key_Escape);
                                                    } else {
                                                        dialog->accept();
                                                    }
                                                });
    QVERIFY(seen);
    // The dialog shows the raw lyrics, blank line and spaces kept.
    QCOMPARE(shown, QStringLiteral("First line\n\n  second   line"));
    QCOMPARE(e.change()->hasOverride(), stored);
    QCOMPARE(e.track->status(), stored ? kReadyToFix : kDontFix);
    if (stored) {
        // Typed text is appended at the end, as in First line, a blank line, then second line
        // followed by more.
        QCOMPARE(e.change()->value().toString(), shown + typed);
    }
}

void TestTagEditor::resetEmptyProposalKeepsFileValue()
{
    Editor e(QStringLiteral("genre"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    // The genre proposal is empty, so the label falls back to the file's Jazz.
    QCOMPARE(e.change()->proposedValue().toString(), QString());
    QCOMPARE(e.label()->text(), QStringLiteral("Jazz"));
    QTest::mouseClick(e.label(), Qt::LeftButton);
    e.lineEdit()->selectAll();
    QTest::keyClicks(e.lineEdit(), QStringLiteral("Rock"));
    QVERIFY(e.resetShown());
    // Resetting an empty proposal puts the file's value back as an explicit override, not as no
    // override.
    e.editor->resetAction()->trigger();
    QCOMPARE(e.lineEdit()->text(), QStringLiteral("Jazz"));
    QVERIFY(e.change()->hasOverride());
    QCOMPARE(e.change()->value().toString(), QStringLiteral("Jazz"));
    QCOMPARE(e.label()->text(), QStringLiteral("Jazz"));
}

void TestTagEditor::emptiedFieldShowsFileValue()
{
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    QTest::mouseClick(e.label(), Qt::LeftButton);
    e.lineEdit()->selectAll();
    // Deleting all the text still counts as an override.
    QTest::keyClick(e.lineEdit(), Qt::Key_Delete);
    QVERIFY(e.change()->hasOverride());
    // An empty override keeps the file's title, and the label says so.
    QCOMPARE(e.label()->text(), QStringLiteral("Old Title"));
    QCOMPARE(e.change()->value().toString(), QStringLiteral("Old Title"));
}

void TestTagEditor::compilationStoresOverride()
{
    Editor e(QStringLiteral("compilation"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    auto *box = qobject_cast<QCheckBox *>(e.editor->editWidget());
    QVERIFY(box);
    // A check box shows at once, with no label to click first.
    QVERIFY(box->isVisible());
    QVERIFY(!box->isChecked());
    // Clicked at x=8, where the check box indicator is drawn.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(e.change()->hasOverride());
    QCOMPARE(e.change()->value(), QVariant(true));
    QCOMPARE(e.track->status(), kReadyToFix);
    // Takes the first tool button below the editor as its reset button.
    QToolButton *reset = e.editor->findChild<QToolButton *>();
    QVERIFY(reset);
    QTest::mouseClick(reset, Qt::LeftButton);
    QVERIFY(!box->isChecked());
    QVERIFY(!e.change()->hasOverride());
    // Back to the proposal by a click: nothing stored either.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // Ticking and unticking back to the proposal leaves no override.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(!e.change()->hasOverride());
}

void TestTagEditor::pickActionOnlyOnAlbum_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("offered");
    // Only the album field offers the pick action; it is found by its text, so a renamed action
    // fails the test.
    QTest::newRow("album") << QStringLiteral("albumString") << true;
    QTest::newRow("title") << QStringLiteral("title") << false;
    QTest::newRow("album artist") << QStringLiteral("albumArtist") << false;
}

void TestTagEditor::pickActionOnlyOnAlbum()
{
    QFETCH(QString, name);
    QFETCH(bool, offered);
    Editor e(name);
    bool found = false;
    // Actions exist before the window is shown, so this test does not wait for exposure.
    for (const QAction *action : e.lineEdit()->actions()) {
        found = found || action->text() == QLatin1String("Pick an Album...");
    }
    QCOMPARE(found, offered);
}

void TestTagEditor::markupShownAsText()
{
    Editor e(QStringLiteral("title"));
    // The title is set on the fix after the first editor is built; a second editor reads it fresh
    // from the same change.
    e.track->fix()->setTitle(QStringLiteral("<b>x</b>"));
    TagEditor editor(e.track->fix()->tagChange(QStringLiteral("title")));
    auto *label = qobject_cast<ElidingLabel *>(editor.displayWidget());
    QCOMPARE(label->text(), QStringLiteral("<b>x</b>"));
    label->resize(300, 30);
    // Plain text is wider than the one bold letter markup would give.
    const QImage image = label->grab().toImage();
    // Rightmost column that differs from the top-right corner's colour, taken as the background.
    int right = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != image.pixel(image.width() - 1, 0)) {
                right = x;
            }
        }
    }
    // Only text drawn literally reaches past the width of the string up to the closing tag's
    // start.
    QVERIFY(right > QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("<b>x")));
}

void TestTagEditor::imageHoverAndDialog()
{
    QImage picture(600, 600, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ImageLabel label;
    // Sized by the given 100x100, not by the 600x600 picture.
    label.setImage(picture, QSize(100, 100));
    label.setTitle(QStringLiteral("Blue Album"));
    QCOMPARE(label.sizeHint(), QSize(100, 100));
    label.resize(label.sizeHint());
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QCOMPARE(label.grab().toImage().pixelColor(1, 1), QColor(Qt::white));
    QEvent enter(QEvent::Enter);
    // The enter event is sent directly, with no real pointer, and must darken the top-left pixel
    // below lightness 160.
    QApplication::sendEvent(&label, &enter);
    const QColor hovered = label.grab().toImage().pixelColor(1, 1);
    QVERIFY2(hovered.lightness() < 160, qPrintable(hovered.name()));
    QString title;
    const bool seen = onDialog<ImageEditor>([&] { QTest::mouseClick(&label, Qt::LeftButton); },
                                            [&](ImageEditor *dialog) {
                                                title = dialog->windowTitle();
                                                // The click on the dialog must end its loop for
                                                // onDialog to return.
                                                QTest::mouseClick(dialog, Qt::LeftButton);
                                            });
    QVERIFY(seen);
    // Named after its album, not after its size.
    QCOMPARE(title, QStringLiteral("Blue Album"));
}

void TestTagEditor::pickSwitchesIncompleteAlbums_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("leftBehind");
    // With incompleteAlbums on, the track left behind in a now incomplete album is unticked; with
    // it off, it stays Ready to Fix.
    QTest::newRow("incompleteAlbums on") << true << kDontFix;
    QTest::newRow("incompleteAlbums off") << false << kReadyToFix;
}

void TestTagEditor::pickSwitchesIncompleteAlbums()
{
    QFETCH(bool, option);
    QFETCH(int, leftBehind);
    Option *incomplete = Option::forKey(QStringLiteral("incompleteAlbums"));
    incomplete->setValue(option);
    // A complete album of two, which the pick leaves incomplete.
    Album *first =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("Ann"), 2);
    Track *stays = ReviewFixture::track(first, 1, kReadyToFix);
    Track *moved = ReviewFixture::track(first, 2, kReadyToFix);
    // An incomplete album of three with a track the user unticked.
    Album *picked =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Picked"), QStringLiteral("Bob"), 3);
    Track *unticked = ReviewFixture::track(picked, 1, kDontFix);
    TagEditor editor(moved->fix()->tagChange(QStringLiteral("albumString")));
    // The pick must report one rebuild of several tags, not one per tag.
    QSignalSpy rebuilt(&editor, &TagEditor::multipleTagsChanged);
    editor.handleAlbumPicked(picked);
    QCOMPARE(rebuilt.count(), 1);
    QCOMPARE(moved->fix()->album(), picked);
    QCOMPARE(moved->status(), kReadyToFix);
    QCOMPARE(stays->status(), leftBehind);
    QCOMPARE(unticked->status(), kDontFix);
    // The moved track joins after the track the picked album already held.
    QCOMPARE(picked->tracks(), (QList<Track *>{unticked, moved}));
    QCOMPARE(moved->fix()->tagChange(QStringLiteral("albumString"))->value().toString(),
             QStringLiteral("Picked"));
    // Puts the shared option back so later tests start from its default.
    incomplete->setValue(incomplete->defaultValue());
}

void TestTagEditor::pickTakesPositionFromPickedRelease_data()
{
    QTest::addColumn<bool>("holdsSong");
    QTest::addColumn<int>("trackNumber");
    QTest::addColumn<int>("diskNumber");
    QTest::newRow("picked release holds the song") << true << 3 << 1;
    // Neither the old album's 14 nor anything made up: the file's own position.
    QTest::newRow("picked release lacks the song") << false << 7 << 2;
}

void TestTagEditor::pickTakesPositionFromPickedRelease()
{
    QFETCH(bool, holdsSong);
    QFETCH(int, trackNumber);
    QFETCH(int, diskNumber);
    // The fixture puts the track at 14 in an album of 16 while its file tags say track 7 of 12 on
    // disk 2.
    Album *old = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Old"), QStringLiteral("Ann"), 16);
    auto *tags = new Tags;
    tags->setTrackNumber(7);
    tags->setTrackCount(12);
    tags->setDiskNumber(2);
    Track *moved = ReviewFixture::track(old, 14, kReadyToFix, tags);
    QCOMPARE(moved->fix()->trackNumber(), 14);
    Album *picked =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Picked"), QStringLiteral("Ann"), 10);
    if (holdsSong) {
        // A release track for the song at position 3 on medium 1 of the picked release.
        auto *releaseTrack = new ReleaseTrack;
        releaseTrack->setTitle(QStringLiteral("Song 14 (remastered)"));
        releaseTrack->setRecordingId(QStringLiteral("a-14"));
        releaseTrack->setTrackPosition(3);
        releaseTrack->setMediumPosition(1);
        picked->release()->addTrack(releaseTrack);
    }
    TagEditor editor(moved->fix()->tagChange(QStringLiteral("albumString")));
    editor.handleAlbumPicked(picked);
    const Fix *fix = moved->fix();
    QCOMPARE(fix->tagChange(QStringLiteral("trackNumber"))->value().toInt(), trackNumber);
    QCOMPARE(fix->tagChange(QStringLiteral("diskNumber"))->value().toInt(), diskNumber);
    // Track count follows the picked album of 10, and disk count is 1 in both rows.
    QCOMPARE(fix->tagChange(QStringLiteral("trackCount"))->value().toInt(), 10);
    QCOMPARE(fix->tagChange(QStringLiteral("diskCount"))->value().toInt(), 1);
}

void TestTagEditor::pickSparesEditedTracks_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("title edited") << true;
    QTest::newRow("nothing edited") << false;
}

void TestTagEditor::pickSparesEditedTracks()
{
    QFETCH(bool, edit);
    Option *incomplete = Option::forKey(QStringLiteral("incompleteAlbums"));
    // incompleteAlbums on, so leaving the old album incomplete unticks its remaining Ready to Fix
    // tracks.
    incomplete->setValue(true);
    // A complete album of four, one of them already right and one a duplicate.
    Album *old = ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Old"), QStringLiteral("Ann"), 4);
    // Tracks 1 are AlreadyFixed and Duplicate at the same number; 2, 3 and 4 are Ready to Fix, and
    // 4 is the one moved.
    Track *right = ReviewFixture::track(old, 1, static_cast<int>(TrackStatus::AlreadyFixed));
    Track *duplicate = ReviewFixture::track(old, 1, static_cast<int>(TrackStatus::Duplicate));
    Track *edited = ReviewFixture::track(old, 2, kReadyToFix);
    Track *plain = ReviewFixture::track(old, 3, kReadyToFix);
    Track *moved = ReviewFixture::track(old, 4, kReadyToFix);
    Album *picked =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Picked"), QStringLiteral("Bob"), 5);

    if (edit) {
        // The user edits the title in its editor, as in the track list.
        TagEditor titleEditor(edited->fix()->tagChange(QStringLiteral("title")));
        titleEditor.show();
        titleEditor.showEditor();
        auto *line = qobject_cast<QLineEdit *>(titleEditor.editWidget());
        QVERIFY(line);
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("My Own Title"));
        QVERIFY(edited->fix()->tagChange(QStringLiteral("title"))->hasOverride());
    }
    TagEditor albumEditor(moved->fix()->tagChange(QStringLiteral("albumString")));
    albumEditor.handleAlbumPicked(picked);
    QCOMPARE(moved->status(), kReadyToFix);
    // The rule still unticks what the user did not touch...
    QCOMPARE(plain->status(), kDontFix);
    // ...but never a track the user edited.
    QCOMPARE(edited->status(), edit ? kReadyToFix : kDontFix);
    QCOMPARE(right->status(), static_cast<int>(TrackStatus::AlreadyFixed));
    QCOMPARE(duplicate->status(), static_cast<int>(TrackStatus::Duplicate));

    // The album the rule unticked is ticked again with one click on its box.
    AlbumListView grid;
    // The grid shows only the old album, so its tile is at row 0.
    grid.model()->setAlbums({old});
    grid.resize(600, 500);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const QRect tile = grid.visualRect(grid.model()->index(0, 0));
    // Five pixels in from the tile's top left corner, where the album's tick box is.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, tile.topLeft() + QPoint(5, 5));
    QCOMPARE(plain->status(), kReadyToFix);
    QCOMPARE(edited->status(), kReadyToFix);
    incomplete->setValue(incomplete->defaultValue());
}

void TestTagEditor::clearedCommentShowsCleared_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<QString>("shown");
    // With clearComments on, the label shows empty; with it off, it shows the file's comment.
    QTest::newRow("clearComments on") << true << QString();
    QTest::newRow("clearComments off") << false << QStringLiteral("Processed by SoX");
}

// The label says what the apply writes: a comment that will be cleared shows as empty.
void TestTagEditor::clearedCommentShowsCleared()
{
    QFETCH(bool, option);
    QFETCH(QString, shown);
    Option *clear = Option::forKey(QStringLiteral("clearComments"));
    clear->setValue(option);
    Album *album =
        ReviewFixture::album(QStringLiteral("a"), QStringLiteral("Album"), QStringLiteral("Ann"), 3);
    auto *tags = new Tags;
    tags->setComment(QStringLiteral("Processed by SoX"));
    Track *track = ReviewFixture::track(album, 1, kReadyToFix, tags);
    // Reset right after the track is made, before the editor exists: what is shown and written
    // still follows the option as it stood when the track was made.
    clear->setValue(clear->defaultValue());
    TagEditor editor(track->fix()->tagChange(QStringLiteral("comment")));
    auto *label = qobject_cast<ElidingLabel *>(editor.displayWidget());
    QVERIFY(label);
    QCOMPARE(label->text(), shown);
    QCOMPARE(editor.change()->writtenValue().toString(), shown);
    // Counts as a change only when the comment is cleared.
    QCOMPARE(editor.change()->isChanged(), option);
}

void TestTagEditor::escapeRestoresOpeningValue_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("status");
    // Escape with no earlier override goes back to the proposal Song 1 and leaves the track Don't
    // Fix.
    QTest::newRow("escape") << QString() << int(Qt::Key_Escape) << QStringLiteral("Song 1") << kDontFix;
    // With an earlier override, Escape goes back to that value, Mine, not to the proposal, and the
    // track stays Ready to Fix.
    QTest::newRow("escape, own value before")
        << QStringLiteral("Mine") << int(Qt::Key_Escape) << QStringLiteral("Mine") << kReadyToFix;
    QTest::newRow("return") << QString() << int(Qt::Key_Return) << QStringLiteral("Song 1 XYZ")
                            << kReadyToFix;
    // Key 0 means leaving by moving the focus; like Return, that keeps the typed text.
    QTest::newRow("leaving") << QString() << 0 << QStringLiteral("Song 1 XYZ") << kReadyToFix;
}

void TestTagEditor::escapeRestoresOpeningValue()
{
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, after);
    QFETCH(int, status);
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    if (!before.isEmpty()) {
        // Stores an override before the field opens, as if typed in an earlier edit.
        e.editor->handleValueChange(before);
    }
    e.editor->showEditor();
    QVERIFY(e.lineEdit()->hasFocus());
    // Moves the cursor to the end without selecting, so the typed text is appended.
    e.lineEdit()->end(false);
    QTest::keyClicks(e.lineEdit(), QStringLiteral(" XYZ"));
    if (key != 0) {
        QTest::keyClick(e.lineEdit(), Qt::Key(key));
    } else {
        e.elsewhere->setFocus();
    }
    QTRY_VERIFY(e.label()->isVisible());
    QVERIFY(!e.lineEdit()->isVisible());
    QCOMPARE(e.label()->text(), after);
    QCOMPARE(e.change()->writtenValue().toString(), after);
    // There is an override exactly when the result differs from the proposal Song 1.
    QCOMPARE(e.change()->hasOverride(), after != QLatin1String("Song 1"));
    QCOMPARE(e.track->status(), status);
    // The field opens again with what it shows.
    e.editor->showEditor();
    // Reopened, the field starts from the value the label shows, not from the proposal.
    QCOMPARE(e.lineEdit()->text(), after);
}

void TestTagEditor::keysOpenField_data()
{
    QTest::addColumn<int>("key");
    // Each of these keys must open the field from the focused label.
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
    QTest::newRow("F2") << int(Qt::Key_F2);
    QTest::newRow("space") << int(Qt::Key_Space);
}

void TestTagEditor::keysOpenField()
{
    QFETCH(int, key);
    Editor e(QStringLiteral("title"));
    QVERIFY(QTest::qWaitForWindowExposed(&e.window));
    e.window.activateWindow();
    e.elsewhere->setFocus();
    // Reached with Tab from the field before it.
    QTest::keyClick(e.elsewhere, Qt::Key_Backtab);
    QVERIFY(e.label()->hasFocus());
    QTest::keyClick(e.label(), Qt::Key(key));
    QVERIFY(e.lineEdit()->isVisible());
    QVERIFY(e.lineEdit()->hasFocus());
    // Escape closes the line edit and hands the focus back to the label.
    QTest::keyClick(e.lineEdit(), Qt::Key_Escape);
    // Back on the label, which a second Escape leaves to the panel around.
    QVERIFY(e.label()->isVisible());
    QVERIFY(e.label()->hasFocus());
}

// F4 in the album field opens the picker with the albums taking the keys, as Tab would leave
// them, not its tabs.
void TestTagEditor::pickerTakesTheKeys()
{
    // Ready to Fix here, and a second album named Other with one track, so the picker has an album
    // to offer besides the track's own.
    Editor e(QStringLiteral("albumString"), kReadyToFix);
    Album *other =
        ReviewFixture::album(QStringLiteral("b"), QStringLiteral("Other"), QStringLiteral("Ann"), 3);
    ReviewFixture::track(other, 1, kReadyToFix);
    // Away from the screen's corner and its middle, with room around for the picker.
    const QRect screen = e.window.screen()->availableGeometry();
    e.window.move(screen.center() - e.window.rect().center() + QPoint(60, 40));
    e.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&e.window));
    e.elsewhere->setFocus();
    QTest::keyClick(e.elsewhere, Qt::Key_Backtab);
    // F2 on the focused label opens the album line edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QVERIFY(e.lineEdit()->hasFocus());
    QWidget *focus = nullptr;
    AlbumListView *albums = nullptr;
    QString current;
    QRect placed;
    bool opened = false;
    // Looks each turn inside the picker's own event loop, once it is the active window.
    QTimer look;
    int turns = 0;
    // Polls every 20 ms inside the picker's modal loop; once the picker is the active window it
    // records focus, current album and frame, stops, and sends Escape to the focus widget, or to
    // the picker when none.
    connect(&look, &QTimer::timeout, &e.window, [&] {
        auto *picker = qobject_cast<AlbumPicker *>(QApplication::activeModalWidget());
        if (picker && QApplication::activeWindow() == picker) {
            opened = true;
            focus = QApplication::focusWidget();
            albums = picker->albumListView();
            // The album is read through Qt::UserRole as an AlbumPointer; a null pointer leaves the
            // title empty.
            const Album *album = albums->currentIndex().data(Qt::UserRole).value<AlbumPointer>().data();
            current = album ? album->title() : QString();
            placed = picker->frameGeometry();
            look.stop();
            QTest::keyClick(focus ? focus : picker, Qt::Key_Escape);
        } else if (++turns > 250) {
            look.stop();
            // Never waits for ever on a picker that did not come up as it should.
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    });
    look.start(20);
    // F4 opens the modal picker; keyClick returns only once Escape or the limit has closed it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    QVERIFY(opened);
    // The album list, not the picker's tabs, must hold the focus.
    QCOMPARE(focus, albums);
    QCOMPARE(current, QStringLiteral("Other"));
    // Over the middle of the window it belongs to, not in a corner of the screen; as much off
    // as a window frame that Qt guesses before one is known.
    const QPoint off = placed.center() - e.window.frameGeometry().center();
    QVERIFY2(qAbs(off.x()) <= 60 && qAbs(off.y()) <= 60, qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                        .arg(placed.x())
                                                                        .arg(placed.y())
                                                                        .arg(placed.width())
                                                                        .arg(placed.height())));
    // Escape leaves the keys on the album field, also once the window is activated again.
    QTRY_COMPARE(e.window.focusWidget(), e.label());
    // Activating the window again must not move the focus off the album field's label.
    e.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&e.window));
    QTRY_VERIFY(e.label()->hasFocus());
}

// QTEST_MAIN builds the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestTagEditor)
#include "tst_tageditor.moc"
