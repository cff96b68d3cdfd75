/*
 * Tests FixView, the page that applies the reviewed changes and then sums up the outcome. Each
 * test fills the Core singleton with tracks through ReviewFixture, often backed by files in a
 * temporary Music folder, and then hosts the page in a QMainWindow through Host. From there the
 * test checks the title, the message, the continue button, the back action, the failure list, the
 * progress bar and the pie chart. Some tests call finish() to get a summary built only from the
 * current statuses; others call start() or scheduleStart() to run the apply, then wait for the
 * title to appear. init and cleanup reset settings, Core and the removed folder around each test.
 */
#include "app/fixview.h"

#include "app/startup.h"

#include "kit/piechart.h"
#include "kit/pieslice.h"
#include "model/appconstants.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"
#include "run/runoutcomes.h"

#include "applicationstyle.h"
#include "audiofixtures.h"
#include "filebytes.h"
#include "reviewfixture.h"
#include "statusvalues.h"
#include "testenvironment.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {

// Shows the page as a window's central widget with its toolbar added, as the application would.
struct Host
{
    QMainWindow window;
    // The window takes ownership through setCentralWidget, so the page is deleted along with the
    // Host.
    FixView *page = new FixView;

    explicit Host(const QSize &size = QSize(640, 480))
    {
        window.setCentralWidget(page);
        window.addToolBar(page->toolBar());
        // Shown explicitly so that visibility checks on toolbar items mean something.
        page->toolBar()->show();
        window.resize(size);
        window.show();
        // Called after show(), so the page appears in a window that is already visible.
        page->appear();
    }

    // The first QAction child of the page, which these tests treat as the back action.
    QAction *back() const { return page->findChild<QAction *>(); }
    QPushButton *continueButton() const { return page->findChild<QPushButton *>(); }
    // The label whose dynamic property "msg" is true; nullptr if the page has no such label.
    QLabel *messageLabel() const
    {
        for (QLabel *label : page->findChildren<QLabel *>()) {
            if (label->property("msg").toBool()) {
                return label;
            }
        }
        return nullptr;
    }
};

void settle()
{
    // Runs the pending events, then delivers anything posted while doing so, before the test
    // checks the page.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

bool writeFile(const QString &path)
{
    // Uses the path's own text as the file's content, so no two files get the same bytes.
    return writeFile(path, path.toUtf8());
}

// Returns bare file names, sorted, from every subfolder, so the same name in two folders is listed
// twice.
QStringList filesBelow(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names << QFileInfo(it.next()).fileName();
    }
    names.sort();
    return names;
}

QString link(int removed)
{
    // Singular for exactly one, so link(1) and link(3) differ in more than the number.
    const QString text = removed == 1 ? QStringLiteral("1 duplicate song was removed.")
                                      : QStringLiteral("%1 duplicate songs were removed.").arg(removed);
    // Expected markup for the removed count; removedLinkOpensOnce activates the 'removed' href.
    return QStringLiteral("<a href='removed' style='color:palette(text)'>") + text + QStringLiteral("</a>");
}

QString title(const QString &text)
{
    return QStringLiteral("<h1 style='font-weight:100'>") + text + QStringLiteral("</h1>");
}

// Counts what the desktop was asked to open.
class Opener : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to open, in order, so the test can count them.
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestFixView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void summary_data();
    void summary();
    void failuresAreNamed_data();
    void failuresAreNamed();
    void failedFilesAreListed();
    void failuresAreReadWhole_data();
    void failuresAreReadWhole();
    void stepTitles();
    void applyMovesDuplicates();
    void removedLinkOpensOnce();
    void notFixingBeforeStart();
    void backDuringTheDelayWritesNothing();
    void shutdownEndsBetweenFiles();
    void pieWaitsForAStatusChange();
    void progressIsClamped_data();
    void progressIsClamped();

private:
    // Replaced in each init; the old directory and its files go when the pointer is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString music() const { return m_dir->path() + QStringLiteral("/Music"); }
};

void TestFixView::initTestCase()
{
    // Called once, before any test builds page text.
    installPluralForms();
}

void TestFixView::init()
{
    // Clears the stored settings so nothing saved by one test carries into the next.
    QSettings().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QDir().mkpath(music());
    Core::instance()->clear();
    Core::instance()->setMusicFolder(music());
    // Empties the folder that duplicates are moved to, so file counts there start at zero.
    QDir(removedFolderPath()).removeRecursively();
}

void TestFixView::cleanup()
{
    Core::instance()->clear();
    // Drops the file handler because the Opener it points to is a local object that has already
    // been destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDir(removedFolderPath()).removeRecursively();
}

void TestFixView::summary_data()
{
    QTest::addColumn<int>("fixed");
    QTest::addColumn<int>("removed");
    // Of the fixed, how many were written while another program wrote to the file too.
    QTest::addColumn<int>("besideOther");
    QTest::addColumn<QString>("message");
    const QString fixed12 = QStringLiteral("%1 fixed 12 songs for you.").arg(AppConstants::name());
    QTest::newRow("fixed") << 12 << 0 << 0 << fixed12;
    QTest::newRow("removed") << 0 << 3 << 0 << link(3);
    QTest::newRow("both") << 12 << 3 << 0 << fixed12 + QLatin1Char(' ') + link(3);
    // With nothing fixed or removed the message is empty, and summary expects the label to be
    // hidden.
    QTest::newRow("nothing") << 0 << 0 << 0 << QString();
    // Counts of one are said in the singular.
    QTest::newRow("one-each") << 1 << 1 << 0
                              << QStringLiteral("%1 fixed 1 song for you.").arg(AppConstants::name()) +
                                     QLatin1Char(' ') + link(1);
    QTest::newRow("two beside another program's bytes")
        << 12 << 0 << 2
        << fixed12 +
               QStringLiteral(" 2 files were written while another program wrote to them too: see the log.");
}

// Every row also adds one already-fixed track, which never appears in the expected message.
void TestFixView::summary()
{
    QFETCH(int, fixed);
    QFETCH(int, removed);
    QFETCH(int, besideOther);
    QFETCH(QString, message);
    for (int i = 0; i < fixed; ++i) {
        Track *track = ReviewFixture::bareTrack(kFixed);
        // The first besideOther fixed tracks are marked; in the last row, 12 fixed with 2 marked
        // gives the added sentence about 2 files.
        if (i < besideOther) {
            RunOutcomes::noteWrittenBesideOther(track);
        }
    }
    for (int i = 0; i < removed; ++i) {
        ReviewFixture::bareTrack(kRemoved);
    }
    ReviewFixture::bareTrack(kAlreadyFixed);
    settle();
    Host host;
    // finish() without start() builds the summary from the statuses that already exist.
    host.page->finish();
    QCOMPARE(host.page->titleText(), title(FixView::tr("Done!")));
    QVERIFY(!host.continueButton()->isVisible());
    QCOMPARE(host.page->messageText(), message);
    // The label is visible exactly when a message is expected, so the "nothing" row hides it.
    QCOMPARE(host.messageLabel()->isVisible(), !message.isEmpty());
    QVERIFY(host.back()->isEnabled());
}

void TestFixView::failuresAreNamed_data()
{
    QTest::addColumn<int>("fixed");
    QTest::addColumn<int>("unwritten");
    QTest::addColumn<int>("unmoved");
    QTest::addColumn<QString>("message");
    const QString fixed1 = QStringLiteral("%1 fixed 1 song for you.").arg(AppConstants::name());
    // With one fixed and one failed, the fixed sentence comes first and the failure sentence
    // follows.
    QTest::newRow("one write of two failed")
        << 1 << 1 << 0 << fixed1 + QStringLiteral(" 1 file could not be written.");
    QTest::newRow("writes and moves failed")
        << 0 << 2 << 1 << QStringLiteral("2 files could not be written. 1 duplicate could not be moved.");
}

void TestFixView::failuresAreNamed()
{
    // A failed write or move leaves its track Error Fixing: the summary says so, and not "Done!".
    QFETCH(int, fixed);
    QFETCH(int, unwritten);
    QFETCH(int, unmoved);
    QFETCH(QString, message);
    for (int i = 0; i < fixed; ++i) {
        ReviewFixture::bareTrack(kFixed);
    }
    for (int i = 0; i < unwritten; ++i) {
        ReviewFixture::bareTrack(kErrorFixing);
    }
    // The track that failed moves point to this one.
    Track *original = ReviewFixture::bareTrack(kAlreadyFixed);
    for (int i = 0; i < unmoved; ++i) {
        // An Error Fixing track that is a duplicate counts as a failed move, not a failed write:
        // the second row's 2 unwritten and 1 unmoved become two separate sentences.
        ReviewFixture::bareTrack(kErrorFixing)->setDuplicateOf(original);
    }
    settle();
    Host host;
    host.page->finish();
    QCOMPARE(host.page->titleText(), title(FixView::tr("Some changes could not be applied")));
    QCOMPARE(host.page->messageText(), message);
    QVERIFY(host.messageLabel()->isVisible());
}

void TestFixView::failedFilesAreListed()
{
    // One file written, one that is no audio, and a folder of two moved away after the review.
    for (const char *folder : {"Good", "Bad", "Gone"}) {
        QVERIFY(QDir(music()).mkpath(QLatin1String(folder)));
    }
    // A real mp3 copied in, so that this file's write succeeds.
    const QString good = AudioFixtures::copyTo(music() + QStringLiteral("/Good"), QStringLiteral("mp3"));
    QVERIFY2(!good.isEmpty(), qPrintable(AudioFixtures::errorString()));
    const QString bad = music() + QStringLiteral("/Bad/bad.mp3");
    // Holds its own path as text, so it is no audio file.
    QVERIFY(writeFile(bad));
    QStringList gone;
    for (int n = 1; n <= 2; ++n) {
        gone << AudioFixtures::copyTo(music() + QStringLiteral("/Gone"), QStringLiteral("mp3"),
                                      QStringLiteral("%1.mp3").arg(n));
    }
    Album *album =
        ReviewFixture::album(QStringLiteral("fail"), QStringLiteral("Fail"), QStringLiteral("Band"), 4);
    int n = 0;
    // Track numbers follow this list: good is 1, bad is 2, and the gone files are 3 and 4.
    for (const QString &path : QStringList{good, bad} + gone) {
        auto *tags = new Tags;
        tags->setPath(path);
        ReviewFixture::track(album, ++n, static_cast<int>(TrackStatus::ReadyToFix), tags);
    }
    // Renamed after the tracks were made, so the paths in their tags now point at nothing.
    QVERIFY(QDir(music()).rename(QStringLiteral("Gone"), QStringLiteral("Elsewhere")));
    settle();
    Host host;
    host.page->start();
    // The title stays empty until the apply has ended.
    QTRY_VERIFY(!host.page->titleText().isEmpty());
    QCOMPARE(Core::instance()->countWithStatus(kFixed), 1);

    auto *list = host.page->findChild<QAbstractItemView *>();
    QVERIFY(list);
    QVERIFY(list->isVisible());
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        rows << index.data().toString();
        // The whole reason is in the tooltip too.
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), index.data().toString());
    }
    // Three rows: the file that is not audio and the two missing ones. The paths are relative to
    // the music folder and come from the tags, so they still read Gone.
    QCOMPARE(rows.size(), 3);
    // Only the start of the reason is compared for the file that is not audio.
    QVERIFY2(
        rows.first().startsWith(QStringLiteral("Bad/bad.mp3 could not be written: the file does not hold")),
        qPrintable(rows.first()));
    QCOMPARE(rows.mid(1), (QStringList{QStringLiteral("Gone/1.mp3 could not be written: the file is gone"),
                                       QStringLiteral("Gone/2.mp3 could not be written: the file is gone")}));
    QVERIFY(host.page->messageText().contains(QStringLiteral("3 files could not be written.")));

    // A later apply without failures shows no list.
    Core::instance()->clear();
    ReviewFixture::bareTrack(kFixed);
    host.page->finish();
    QVERIFY(!list->isVisible());
}

void TestFixView::failuresAreReadWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("resizedTo");
    QTest::addColumn<int>("failures");
    // An invalid resizedTo means the window keeps its first size.
    QTest::newRow("default window") << QSize(600, 600) << QSize() << 2;
    // Nine rows are more than the view shows at once, so the scroll bar must be able to move.
    QTest::newRow("many, scrolled to") << QSize(600, 600) << QSize() << 9;
    QTest::newRow("narrowed after") << QSize(1000, 600) << QSize(640, 520) << 3;
    QTest::newRow("widened after") << QSize(640, 520) << QSize(1000, 600) << 3;
}

void TestFixView::failuresAreReadWhole()
{
    QFETCH(QSize, size);
    QFETCH(QSize, resizedTo);
    QFETCH(int, failures);
    // In the application's fonts and style sheet, which set what fits at the window's size.
    const ApplicationStyle style;
    for (int n = 1; n <= failures; ++n) {
        Track *track = ReviewFixture::bareTrack(kErrorFixing);
        // Odd rows carry the long reason and even rows the short one: n = 1 is long and n = 2 is
        // short.
        track->setStatusMessage(
            n % 2 == 0
                ? QStringLiteral("Test Band/%1 three.flac could not be written: Permission denied").arg(n)
                : QStringLiteral("Test Band/%1 three.flac could not be written: the tags (17.0 MB) are "
                                 "larger than a FLAC metadata block holds (16 MiB)")
                      .arg(n));
    }
    settle();
    Host host(size);
    host.page->finish();
    // Settled first, so the page is laid out at its first size before the resize forces the rows
    // to wrap again.
    if (resizedTo.isValid()) {
        settle();
        host.window.resize(resizedTo);
    }
    settle();
    // A second pass delivers whatever the first pass posted.
    settle();

    auto *list = host.page->findChild<QListView *>();
    QVERIFY(list);
    QVERIFY(list->isVisible());
    // A few rows are all in view at once; more scroll.
    QCOMPARE(list->verticalScrollBar()->maximum() > 0, failures > 6);
    // What the style leaves beside a row's text, as its delegate draws it.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        // Where the arrow keys take the current row, the list scrolls it into view.
        list->setCurrentIndex(index);
        settle();
        const QString text = index.data().toString();
        const QRect rect = list->visualRect(index);
        // Once a row is current, the whole row must lie inside the viewport, not just part of it.
        QVERIFY2(list->viewport()->rect().contains(rect), qPrintable(text));
        // The very large height leaves only the width to limit wrapping, so needed.height() is the
        // full height of the wrapped text.
        const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, rect.width() - 2 * margin, 100000),
                                                              Qt::TextWordWrap, text);
        QVERIFY2(needed.width() <= rect.width() - 2 * margin, qPrintable(text));
        QVERIFY2(rect.height() >= needed.height(),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(text).arg(rect.height()).arg(needed.height())));
    }
    // Clear of the page's bottom edge by the page's margin.
    const QRect onPage(list->mapTo(host.page, QPoint(0, 0)), list->size());
    QVERIFY2(onPage.bottom() < host.page->height() - 30, qPrintable(QString::number(onPage.bottom())));
}

void TestFixView::stepTitles()
{
    // 3100 files in 31 folders: a job of 4 steps.
    for (int i = 0; i < 3100; ++i) {
        // i / 100 picks the folder: i = 250 goes to f2/t250.mp3, and 3099 goes to f30.
        QVERIFY(writeFile(music() + QStringLiteral("/f%1/t%2.mp3").arg(i / 100).arg(i)));
    }
    Host host;
    QSignalSpy continued(host.page, &FixView::continueStep);
    for (int step = 1; step <= 4; ++step) {
        // Each pass loads the files again; the checks expect the current step to go up by one
        // after each finishStep().
        Core::instance()->loadFiles();
        QCOMPARE(Core::instance()->stepsState().steps, 4);
        QCOMPARE(Core::instance()->stepsState().current, step);
        host.page->finish();
        // Steps 1 to 3 offer Continue as the default button; step 4 says Done! and hides the
        // button.
        if (step < 4) {
            QCOMPARE(host.page->titleText(), title(FixView::tr("Step %1 of %2 completed!").arg(step).arg(4)));
            QVERIFY(host.continueButton()->isVisible());
            QVERIFY(host.continueButton()->isDefault());
        } else {
            QCOMPARE(host.page->titleText(), title(FixView::tr("Done!")));
            QVERIFY(!host.continueButton()->isVisible());
        }
        if (step == 2) {
            // Only step 2 clicks, so the spy must count exactly one continueStep.
            QTest::mouseClick(host.continueButton(), Qt::LeftButton);
            QCOMPARE(continued.count(), 1);
        }
        finishStep();
    }
}

void TestFixView::applyMovesDuplicates()
{
    QVERIFY(writeFile(music() + QStringLiteral("/A/keep.mp3")));
    ReviewFixture::trackAt(kAlreadyFixed, music() + QStringLiteral("/A/keep.mp3"));
    for (int i = 1; i <= 3; ++i) {
        const QString path = music() + QStringLiteral("/A/dup%1.mp3").arg(i);
        QVERIFY(writeFile(path));
        ReviewFixture::trackAt(kDuplicate, path);
    }
    settle();
    Host host;
    QSignalSpy progress(host.page->window()->findChild<QProgressBar *>(), &QProgressBar::valueChanged);
    host.page->start();
    // start() applies right away: the page is fixing, back is disabled and the message shows
    // progress.
    QVERIFY(host.page->isFixing());
    QVERIFY(!host.back()->isEnabled());
    QCOMPARE(host.page->messageText(), FixView::tr("Applying Changes..."));
    QTRY_VERIFY(!host.page->titleText().isEmpty());
    QVERIFY(!host.page->isFixing());
    QVERIFY(host.back()->isEnabled());
    QCOMPARE(host.page->messageText(), link(3));
    QCOMPARE(Core::instance()->countWithStatus(kRemoved), 3);
    // Only the kept file stays in Music; the three duplicates are now below the removed folder.
    QCOMPARE(filesBelow(music()), QStringList{QStringLiteral("keep.mp3")});
    QCOMPARE(filesBelow(removedFolderPath()).size(), 3);
    QVERIFY(progress.count() > 0);
    // The last value the bar reported is 100.
    QCOMPARE(progress.last().first().toInt(), 100);

    QSignalSpy stopped(host.page, &FixView::stopped);
    host.back()->trigger();
    // After the apply has ended, back emits stopped exactly once.
    QCOMPARE(stopped.count(), 1);
}

void TestFixView::removedLinkOpensOnce()
{
    Opener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    ReviewFixture::bareTrack(kRemoved);
    settle();
    Host host;
    for (int apply = 0; apply < 3; ++apply) {
        // finish() runs three times, but one activation must open the folder only once.
        host.page->finish();
    }
    // The signal is emitted directly, as a click on the link would emit it.
    emit host.messageLabel()->linkActivated(QStringLiteral("removed"));
    QCOMPARE(opener.opened.size(), 1);
    QCOMPARE(opener.opened.first(), QUrl::fromLocalFile(removedFolderPath()));
}

void TestFixView::notFixingBeforeStart()
{
    Host host;
    QVERIFY(!host.page->isFixing());
    // A delayed start does not count as fixing before its delay has passed.
    host.page->scheduleStart(10000);
    QVERIFY(!host.page->isFixing());
}

void TestFixView::backDuringTheDelayWritesNothing()
{
    const QString path = music() + QStringLiteral("/A/dup.mp3");
    QVERIFY(writeFile(path));
    ReviewFixture::trackAt(kDuplicate, path);
    settle();
    Host host;
    QSignalSpy stopped(host.page, &FixView::stopped);
    host.page->scheduleStart(50);
    // Back comes before the 50 ms delay runs out; the wait that follows goes past it and checks
    // that nothing ran.
    host.back()->trigger();
    QCOMPARE(stopped.count(), 1);
    QTest::qWait(150);
    QVERIFY(!host.page->isFixing());
    QVERIFY(QFile::exists(path));
    QCOMPARE(Core::instance()->countWithStatus(kDuplicate), 1);

    // Leaving the page cancels it as well, and a start behind a hidden page does nothing.
    host.page->scheduleStart(50);
    host.page->disappear();
    host.window.hide();
    host.page->start();
    QTest::qWait(150);
    QVERIFY(QFile::exists(path));
}

void TestFixView::shutdownEndsBetweenFiles()
{
    QVERIFY(writeFile(music() + QStringLiteral("/keep.mp3")));
    ReviewFixture::trackAt(kAlreadyFixed, music() + QStringLiteral("/keep.mp3"));
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        // Zero-padded names d0000 to d0999 keep the files in a steady order.
        const QString path = music() + QStringLiteral("/d%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY(writeFile(path));
        ReviewFixture::trackAt(kDuplicate, path);
    }
    settle();
    auto host = std::make_unique<Host>();
    QProgressBar *bar = host->window.findChild<QProgressBar *>();
    host->page->start();
    QVERIFY(host->page->isFixing());
    // Waits, up to 10 s, until the bar shows some progress, so shutdown lands in the middle of the
    // run.
    QVERIFY(QTest::qWaitFor([bar] { return bar->value() > 0; }, 10000));
    // shutdown() returns with fixing already over, with no events processed in between.
    host->page->shutdown();
    QVERIFY(!host->page->isFixing());
    // The page is destroyed before counting, so no work can still be going on.
    host.reset();
    settle();
    // Every file is whole, in one place or the other, and its status says which.
    const QStringList left = filesBelow(music());
    const QStringList moved = filesBelow(removedFolderPath());
    QVERIFY(!moved.isEmpty());
    // kCount + 1 includes keep.mp3. If 137 were moved, 864 would be left, with 137 Removed and 863
    // Duplicate.
    QCOMPARE(left.size() + moved.size(), kCount + 1);
    QCOMPARE(Core::instance()->countWithStatus(kRemoved), moved.size());
    QCOMPARE(Core::instance()->countWithStatus(kDuplicate), kCount - moved.size());
}

void TestFixView::pieWaitsForAStatusChange()
{
    ReviewFixture::bareTrack(kFixed);
    ReviewFixture::bareTrack(kFixed);
    settle();
    Host host;
    settle();
    PieChart *pie = host.page->findChild<PieChart *>();
    // Two tracks already exist, but the pie shows nothing until statusChanged is emitted.
    QCOMPARE(pie->total, 0);
    emit Core::instance()->statusChanged();
    QCOMPARE(pie->total, 2);
    int fixedValue = -1;
    for (const PieSlice *slice : pie->slices) {
        // Slices are found by their label, so the check does not depend on the slices' order.
        if (slice->name == trackStatusInfo(kFixed)->label) {
            fixedValue = slice->value;
        }
    }
    QCOMPARE(fixedValue, 2);
    // Off the page, the pie no longer follows.
    host.page->disappear();
    ReviewFixture::bareTrack(kFixed);
    emit Core::instance()->statusChanged();
    QCOMPARE(pie->total, 2);
}

void TestFixView::progressIsClamped_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("shown");
    // Values outside 0 to 100 are shown at the nearest end: -3 shows as 0 and 140 as 100.
    QTest::newRow("below") << -3 << 0;
    QTest::newRow("within") << 57 << 57;
    QTest::newRow("above") << 140 << 100;
}

void TestFixView::progressIsClamped()
{
    QFETCH(int, value);
    QFETCH(int, shown);
    Host host;
    host.page->setProgress(value);
    QCOMPARE(host.window.findChild<QProgressBar *>()->value(), shown);
}

QTEST_MAIN(TestFixView)
#include "tst_fixview.moc"
