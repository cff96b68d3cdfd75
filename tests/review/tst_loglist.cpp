/*
 * Tests LogListModel, which reads Core's log list each time it is asked, together with
 * LogItemDelegate, which paints each entry in a row two font lines tall. The helpers paint one row
 * into a white image and count the columns that have ink. Other tests check what a related object
 * adds to a row, eliding at the right edge, the whole text in a tooltip, and how the log page
 * inside ResultsView behaves with the keyboard. The last test shows 100,000 entries in a view.
 * init and cleanup both clear the fixture, so each test starts with an empty log.
 */
#include "review/loglistmodel.h"

#include "model/log.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/baselistview.h"
#include "review/logitemdelegate.h"
#include "review/logpointer.h"
#include "review/resultsview.h"
#include "review/sidebar.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>

namespace {

// An object whose description is empty.
class Nameless : public QObject
{
    Q_OBJECT

public slots:
    // Returning an empty string makes an entry related to this object paint exactly like an entry
    // with none.
    QString toString() const { return QString(); }
};

QImage paintRow(const QModelIndex &index, int width = 600)
{
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.palette = QApplication::palette();
    // The row is two font lines tall, as the delegate sizes its rows, and starts white, so any
    // other pixel is ink.
    option.rect = QRect(0, 0, width, option.fontMetrics.height() * 2);
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    LogItemDelegate delegate;
    delegate.paint(&painter, option, index);
    return image;
}

int inkColumns(const QImage &image)
{
    int columns = 0;
    // Each column counts once, at its first non-white pixel.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

void chooseLogs(ResultsView &view)
{
    QListView *list = view.sidebar()->listView();
    QAbstractItemModel *model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // The Logs row is found by its sidebar id rather than its position; if it is missing,
        // nothing happens.
        if (index.data(SidebarRole::kItemId).toInt() == static_cast<int>(SidebarItemId::Logs)) {
            list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            list->setCurrentIndex(index);
            // The row is selected and made current, then handled as the sidebar handles a click,
            // which switches the page.
            view.sidebar()->itemClicked(index);
            return;
        }
    }
}

} // namespace

class TestLogList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modelReadsCoresList();
    void rowsAreTwiceTheFontHeight_data();
    void rowsAreTwiceTheFontHeight();
    void relatedObjectShownWhenItDescribesItself();
    void longMessageElidedAtTheEdge();
    void deletedEntryPaintsNothing();
    void wholeTextOnHover();
    void keysReadTheLog();
    void hundredThousandEntries();
};

void TestLogList::init()
{
    ReviewFixture::clear();
}

void TestLogList::cleanup()
{
    ReviewFixture::clear();
}

void TestLogList::modelReadsCoresList()
{
    Core *core = Core::instance();
    LogListModel model;
    QCOMPARE(model.rowCount(), 0);
    core->addLog(new Log(QStringLiteral("Started"), LogLevel::info()));
    core->addLog(new Log(QStringLiteral("<b>not bold</b>"), LogLevel::warning()));
    // Read when asked: no change signal needed.
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex second = model.index(1, 0);
    // The text is returned as written, with its markup intact.
    QCOMPARE(second.data().toString(), QStringLiteral("<b>not bold</b>"));
    const QVariant pointer = second.data(Qt::UserRole);
    // UserRole carries a LogPointer to the same Log object Core holds, and it converts to QObject
    // *.
    QCOMPARE(pointer.userType(), QMetaType::type("LogPointer"));
    QCOMPARE(pointer.value<LogPointer>().data(), core->logs().at(1));
    QVERIFY(pointer.canConvert<QObject *>());
    QVERIFY(!second.data(Qt::DecorationRole).isValid());
    QVERIFY(!model.index(2, 0).data().isValid());
    // sibling(5, 0) gives an invalid index, for which data() is invalid as well.
    QVERIFY(!model.data(model.index(0, 0).sibling(5, 0)).isValid());
}

void TestLogList::rowsAreTwiceTheFontHeight_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("short") << QStringLiteral("Finished");
    QTest::newRow("long") << QString(400, QLatin1Char('w'));
    QTest::newRow("lines") << QStringLiteral("one\ntwo\nthree");
}

void TestLogList::rowsAreTwiceTheFontHeight()
{
    QFETCH(QString, message);
    Core::instance()->addLog(new Log(message, LogLevel::debug()));
    LogListModel model;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.rect = QRect(0, 0, 321, 10);
    const QSize size = LogItemDelegate().sizeHint(option, model.index(0, 0));
    // The width comes from the option's rect, here 321, and the height is always two font lines,
    // whatever the length or line breaks of the message.
    QCOMPARE(size, QSize(321, 2 * option.fontMetrics.height()));
}

void TestLogList::relatedObjectShownWhenItDescribesItself()
{
    Nameless nameless;
    Track *track = ReviewFixture::bareTrack(static_cast<int>(TrackStatus::Missing));
    track->tags()->setPath(QStringLiteral("/music/a.mp3"));
    Core *core = Core::instance();
    core->addLog(new Log(QStringLiteral("Missing"), LogLevel::error()));
    core->addLog(new Log(QStringLiteral("Missing"), LogLevel::error(), &nameless));
    core->addLog(new Log(QStringLiteral("Missing"), LogLevel::error(), track));
    LogListModel model;
    const QImage plain = paintRow(model.index(0, 0));
    // The nameless object adds nothing, but the track, with its path set, adds ink to the row.
    QCOMPARE(paintRow(model.index(1, 0)), plain);
    QVERIFY(inkColumns(paintRow(model.index(2, 0))) > inkColumns(plain));
}

void TestLogList::longMessageElidedAtTheEdge()
{
    Track *track = ReviewFixture::bareTrack(static_cast<int>(TrackStatus::Missing));
    Core *core = Core::instance();
    const QString message = QStringLiteral("A message much longer than the row can show ").repeated(10);
    core->addLog(new Log(message, LogLevel::info()));
    core->addLog(new Log(message, LogLevel::info(), track));
    LogListModel model;
    // At 300 pixels wide, the long message fills the row by itself.
    const QImage withoutObject = paintRow(model.index(0, 0), 300);
    // The related text would start beyond the right edge: nothing of it shows.
    QCOMPARE(paintRow(model.index(1, 0), 300), withoutObject);
    // Elided, the message still reaches close to the edge.
    int rightmost = 0;
    for (int x = 0; x < withoutObject.width(); ++x) {
        for (int y = 0; y < withoutObject.height(); ++y) {
            if (withoutObject.pixel(x, y) != qRgb(255, 255, 255)) {
                rightmost = x;
            }
        }
    }
    // The last inked column must lie beyond x = 260, so the elided text reaches close to the
    // 300-pixel edge.
    QVERIFY2(rightmost > 260, qPrintable(QString::number(rightmost)));
}

void TestLogList::wholeTextOnHover()
{
    // At 600 pixels a long entry shows its start only; pointing at it shows all of it, as plain text.
    Track *track = ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix));
    track->tags()->setPath(QStringLiteral("/music/Band/a.mp3"));
    track->tags()->setTitle(QStringLiteral("<i>Song</i>"));
    const QString message =
        QStringLiteral("http://127.0.0.1:1/v2/lookup?meta=recordings+releasegroups+releases+tracks+compress "
                       "0  (Connection refused)");
    Core::instance()->addLog(new Log(message, LogLevel::error(), track));
    BaseListView view;
    view.setItemDelegate(new LogItemDelegate(&view));
    view.setModel(new LogListModel(&view));
    view.resize(600, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPoint at = view.visualRect(view.model()->index(0, 0)).center();
    // A synthetic tooltip request at the row's centre carries both viewport and global positions.
    QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    // The tip puts the message in its own paragraph and follows it with another paragraph about
    // the related track.
    QVERIFY2(tip.startsWith(QStringLiteral("<p>") + message + QStringLiteral("</p><p>")), qPrintable(tip));
    // The track's own text is shown as it is, never read as markup.
    QVERIFY2(tip.contains(QStringLiteral("&lt;i&gt;Song&lt;/i&gt;")), qPrintable(tip));
    QToolTip::hideText();
}

// In the default window the log is narrower than its longer entries: the keys reach it, show
// which entry they are on, move it, and the entry they are on shows all of its text.
void TestLogList::keysReadTheLog()
{
    Track *track = ReviewFixture::bareTrack(static_cast<int>(TrackStatus::CannotFix));
    track->tags()->setPath(QStringLiteral("/music/Band/Harbour Wall.mp3"));
    const QString message = QStringLiteral(
        "AcoustID stopped answering; the remaining lookups were given up and 9 tracks could not "
        "be identified. Try again later, when the service answers again.");
    Core *core = Core::instance();
    core->addLog(new Log(QStringLiteral("Started"), LogLevel::info()));
    core->addLog(new Log(message, LogLevel::error(), track));
    core->addLog(new Log(QStringLiteral("Finished"), LogLevel::info()));
    ResultsView view;
    view.resize(600, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // The view is told to appear before the log page is chosen.
    view.appear();
    chooseLogs(view);
    auto *log = qobject_cast<QAbstractItemView *>(view.currentPage());
    QVERIFY(log);
    QCOMPARE(log->model()->rowCount(), 3);

    view.sidebar()->listView()->setFocus(Qt::TabFocusReason);
    // Up to ten Tabs from the sidebar are allowed to reach the log list.
    for (int i = 0; i < 10 && QApplication::focusWidget() != log; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), log);
    const QModelIndex first = log->model()->index(0, 0);
    // The list starts on its first row as soon as it gets focus.
    QCOMPARE(log->currentIndex(), first);
    const auto row = [log](const QModelIndex &index) {
        // Events are handled first so that a change of focus is repainted before the grab.
        QCoreApplication::processEvents();
        return log->viewport()->grab(log->visualRect(index)).toImage();
    };
    // The row the keys are on shows it, and only while they are there.
    const QImage focused = row(first);
    view.sidebar()->listView()->setFocus(Qt::TabFocusReason);
    // Moving focus away changes how the current row looks, so the focused appearance shows only
    // while the list has focus.
    QVERIFY(focused != row(first));

    log->setFocus(Qt::TabFocusReason);
    QTest::keyClick(log, Qt::Key_Down);
    const QModelIndex second = log->model()->index(1, 0);
    QCOMPARE(log->currentIndex(), second);
    const QImage keys = row(second);
    view.sidebar()->listView()->setFocus(Qt::TabFocusReason);
    QVERIFY(keys != row(second));
    // All of the entry shows, wrapped, beside the rows: its message and what it is about.
    const auto wholeText = [log]() -> const QLabel * {
        for (const QLabel *label : log->findChildren<QLabel *>()) {
            if (label->isVisible()) {
                return label;
            }
        }
        return nullptr;
    };
    const QLabel *whole = wholeText();
    QVERIFY(whole);
    QVERIFY2(whole->text().contains(message), qPrintable(whole->text()));
    QVERIFY2(whole->text().contains(QStringLiteral("Harbour Wall.mp3")), qPrintable(whole->text()));
    // The label is at least as tall as its wrapped text needs at its width, and at least as wide
    // as the rows.
    QVERIFY(whole->height() >= whole->heightForWidth(whole->width()));
    QVERIFY(whole->width() >= log->viewport()->width());
    const QRect wholeRect(whole->mapTo(log, QPoint(0, 0)), whole->size());
    const QRect rows(log->viewport()->mapTo(log, QPoint(0, 0)), log->viewport()->size());
    // The label lies beside the rows without covering them, and the current row stays fully in
    // view.
    QVERIFY(!wholeRect.intersects(rows));
    QVERIFY(log->viewport()->rect().contains(log->visualRect(second)));
    // The text follows the keys.
    log->setFocus(Qt::TabFocusReason);
    QTest::keyClick(log, Qt::Key_Up);
    QCOMPARE(log->currentIndex(), first);
    // Moving back up swaps the label's text for the first entry's.
    QVERIFY(wholeText() && wholeText()->text().contains(QStringLiteral("Started")));
    QVERIFY(!wholeText()->text().contains(message));
    QTest::keyClick(log, Qt::Key_End);
    QCOMPARE(log->currentIndex(), log->model()->index(2, 0));
    // End moves to the last row and scrolls it fully into view.
    QVERIFY(log->viewport()->rect().contains(log->visualRect(log->currentIndex())));
    QVERIFY(wholeText() && wholeText()->text().contains(QStringLiteral("Finished")));
}

void TestLogList::deletedEntryPaintsNothing()
{
    Core::instance()->addLog(new Log(QStringLiteral("Started"), LogLevel::info()));
    LogListModel model;
    const QModelIndex index = model.index(0, 0);
    // The index was taken before clearing; painting it after its entry is gone must draw nothing.
    ReviewFixture::clear();
    const QImage painted = paintRow(index);
    QCOMPARE(inkColumns(painted), 0);
}

void TestLogList::hundredThousandEntries()
{
    Core *core = Core::instance();
    for (int i = 0; i < 100000; ++i) {
        core->addLog(
            new Log(QStringLiteral("Entry %1").arg(i), i % 2 ? LogLevel::info() : LogLevel::debug()));
    }
    BaseListView view;
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setItemDelegate(new LogItemDelegate(&view));
    view.setModel(new LogListModel(&view));
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.model()->rowCount(), 100000);
    view.scrollToBottom();
    QCoreApplication::processEvents();
    const QModelIndex last = view.model()->index(99999, 0);
    // After scrolling to the bottom, the last row must be on screen, and hit testing its centre
    // must give back the same index.
    QVERIFY(view.viewport()->rect().intersects(view.visualRect(last)));
    QCOMPARE(view.indexAt(view.visualRect(last).center()), last);
}

QTEST_MAIN(TestLogList)
#include "tst_loglist.moc"
