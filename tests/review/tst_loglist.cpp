#include "review/loglistmodel.h"

#include "model/log.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "review/baselistview.h"
#include "review/logitemdelegate.h"
#include "review/logpointer.h"

#include "reviewfixture.h"
#include "testenvironment.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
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
    QString toString() const { return QString(); }
};

QImage paintRow(const QModelIndex &index, int width = 600)
{
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.palette = QApplication::palette();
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
    QCOMPARE(second.data().toString(), QStringLiteral("<b>not bold</b>"));
    const QVariant pointer = second.data(Qt::UserRole);
    QCOMPARE(pointer.userType(), QMetaType::type("LogPointer"));
    QCOMPARE(pointer.value<LogPointer>().data(), core->logs().at(1));
    QVERIFY(pointer.canConvert<QObject *>());
    QVERIFY(!second.data(Qt::DecorationRole).isValid());
    QVERIFY(!model.index(2, 0).data().isValid());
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
    QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    QVERIFY2(tip.startsWith(QStringLiteral("<p>") + message + QStringLiteral("</p><p>")), qPrintable(tip));
    // The track's own text is shown as it is, never read as markup.
    QVERIFY2(tip.contains(QStringLiteral("&lt;i&gt;Song&lt;/i&gt;")), qPrintable(tip));
    QToolTip::hideText();
}

void TestLogList::deletedEntryPaintsNothing()
{
    Core::instance()->addLog(new Log(QStringLiteral("Started"), LogLevel::info()));
    LogListModel model;
    const QModelIndex index = model.index(0, 0);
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
    QVERIFY(view.viewport()->rect().intersects(view.visualRect(last)));
    QCOMPARE(view.indexAt(view.visualRect(last).center()), last);
}

QTEST_MAIN(TestLogList)
#include "tst_loglist.moc"
