/*
 * Tests FolderSelectionView, the page that lists the folders holding the scanned files, along with
 * FolderListView's settings, FolderItemDelegate's painting and an empty FileScanningView. init
 * writes four files into folders a, b and B of a temporary music folder and has Core load them.
 * Painting is checked through TextRecorder, whose engine records each text item with its font and
 * whether clipping was on, so the tests read what was drawn instead of comparing pixels.
 */
#include "app/folderselectionview.h"

#include "app/filescanningview.h"
#include "app/folderitemdelegate.h"
#include "app/folderlistview.h"
#include "kit/fonts.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "pipeline/core.h"

#include "filebytes.h"
#include "testenvironment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPaintEngine>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// A paint device that keeps the texts drawn on it, with their fonts and clipping.
class TextRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString text;
        QFont font;
        // Whether the painter had clipping switched on when the text was drawn.
        bool clipped;
    };

    // The same engine is returned for the device's whole lifetime, so texts() sees everything
    // drawn on it.
    QPaintEngine *paintEngine() const override { return m_engine.get(); }
    QList<Text> texts() const { return m_engine->texts; }

protected:
    // A 400 by 400 device at 96 dpi with a pixel ratio of 1; any metric not listed here reports
    // 1000.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        default:
            return 1000;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // AllFeatures tells QPainter the engine supports everything, so drawing calls come
        // straight to it unconverted.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        // painter() is the QPainter that is drawing at that moment, which is where the clipping
        // state is read.
        void drawTextItem(const QPointF &, const QTextItem &item) override
        {
            texts.append({item.text(), item.font(), painter()->hasClipping()});
        }
        Type type() const override { return QPaintEngine::User; }
        QList<Text> texts;
    };
    std::unique_ptr<Engine> m_engine = std::make_unique<Engine>();
};

void writeFile(const QString &path)
{
    // The bytes are not audio, yet the scan in init still lists these files, as
    // listsTheFoldersOfTheFiles shows.
    QVERIFY(writeFile(path, QByteArrayLiteral("not really audio")));
}

// Paints one item showing `text` and returns what was drawn.
QList<TextRecorder::Text> paintItem(const QString &text)
{
    QStringListModel model(QStringList{text});
    FolderListView view;
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    // An item of 150 by 150, the size the delegate's sizeHint reports, set away from the origin.
    option.rect = QRect(QPoint(10, 20), QSize(150, 150));
    TextRecorder device;
    QPainter painter(&device);
    painter.setFont(view.font());
    FolderItemDelegate delegate;
    delegate.paint(&painter, option, model.index(0));
    // The painter is ended before texts() is read, so nothing is left unrecorded.
    painter.end();
    return device.texts();
}

} // namespace

class TestFolderSelectionView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void listsTheFoldersOfTheFiles();
    void allFoldersSelected();
    void toolBar();
    void cancelAndDone();
    void listView();
    void itemTexts();
    void longNamesGetTheSmallFont_data();
    void longNamesGetTheSmallFont();
    void fileScanningViewIsEmpty();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderSelectionView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Folders a, b and B; b and B differ only in case, and a holds two files.
    writeFile(m_dir->filePath(QStringLiteral("b/three.mp3")));
    writeFile(m_dir->filePath(QStringLiteral("a/one.mp3")));
    writeFile(m_dir->filePath(QStringLiteral("a/two.mp3")));
    writeFile(m_dir->filePath(QStringLiteral("B/four.mp3")));
    Core::instance()->setMusicFolder(m_dir->path());
    Core::instance()->loadFiles();
}

void TestFolderSelectionView::listsTheFoldersOfTheFiles()
{
    // B's only file is deleted after the scan, and B drops out; a, with two files, is still listed
    // once.
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("B/four.mp3"))));
    QCOMPARE(FolderSelectionView::scannedFolders(),
             (QStringList{m_dir->filePath(QStringLiteral("a")), m_dir->filePath(QStringLiteral("b"))}));
}

void TestFolderSelectionView::allFoldersSelected()
{
    FolderSelectionView page;
    page.init();
    // The upper-case B sorts before a and b, and all three start out selected.
    QCOMPARE(page.folders(),
             (QStringList{m_dir->filePath(QStringLiteral("B")), m_dir->filePath(QStringLiteral("a")),
                          m_dir->filePath(QStringLiteral("b"))}));
    QCOMPARE(page.listView()->model()->rowCount(), 3);
    QCOMPARE(page.listView()->selectionModel()->selectedIndexes().size(), 3);
    QCOMPARE(page.title(), QString());
}

void TestFolderSelectionView::toolBar()
{
    FolderSelectionView page;
    QToolBar *toolBar = page.toolBar();
    QVERIFY(toolBar);
    auto *bar = toolBar->findChild<NavigationBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->iconSize(), QSize(24, 24));
    auto *done = qobject_cast<QToolButton *>(bar->centerWidget());
    QVERIFY(done);
    QCOMPARE(done->defaultAction()->text(), QStringLiteral("Done"));
    QVERIFY(!done->defaultAction()->icon().isNull());
    auto *back = qobject_cast<QToolButton *>(bar->leftWidget());
    QVERIFY(back);
    QCOMPARE(back->defaultAction()->text(), QStringLiteral("Back"));
    QVERIFY(!back->defaultAction()->icon().isNull());
    QCOMPARE(page.findChild<MessageBar *>() != nullptr, true);
}

void TestFolderSelectionView::cancelAndDone()
{
    FolderSelectionView page;
    page.init();
    QSignalSpy cancel(&page, &FolderSelectionView::cancel);
    QSignalSpy done(&page, &FolderSelectionView::done);
    auto *bar = page.toolBar()->findChild<NavigationBar *>();
    // Clicking Done emits no done and leaves all three folders in place; Back emits cancel once
    // and empties folders().
    QTest::mouseClick(qobject_cast<QToolButton *>(bar->centerWidget()), Qt::LeftButton);
    QCOMPARE(done.count(), 0);
    QCOMPARE(page.folders().size(), 3);
    QTest::mouseClick(qobject_cast<QToolButton *>(bar->leftWidget()), Qt::LeftButton);
    QCOMPARE(cancel.count(), 1);
    QVERIFY(page.folders().isEmpty());
}

void TestFolderSelectionView::listView()
{
    FolderListView view;
    QCOMPARE(view.spacing(), 15);
    QCOMPARE(view.flow(), QListView::LeftToRight);
    QVERIFY(view.isWrapping());
    QCOMPARE(view.resizeMode(), QListView::Adjust);
    QCOMPARE(view.movement(), QListView::Static);
    QVERIFY(view.uniformItemSizes());
    QCOMPARE(view.selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(view.verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QCOMPARE(view.frameShape(), QFrame::NoFrame);
    const int m = view.fontMetrics().horizontalAdvance(QLatin1Char('m'));
    // The minimum size is counted in widths of 'm': if 'm' were 8 pixels wide, the minimum would
    // be 400 by 240.
    QCOMPARE(view.minimumSize(), QSize(50 * m, 30 * m));
    QVERIFY(qobject_cast<FolderItemDelegate *>(view.itemDelegate()));
    // The size hint is 150 by 150 whatever the option and index.
    QCOMPARE(view.itemDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(150, 150));
}

void TestFolderSelectionView::itemTexts()
{
    // Folders under the music folder are drawn by their relative path, as a single text item.
    const QList<TextRecorder::Text> a = paintItem(m_dir->filePath(QStringLiteral("a")));
    QCOMPARE(a.size(), 1);
    QCOMPARE(a.first().text, QStringLiteral("a"));
    QCOMPARE(paintItem(m_dir->filePath(QStringLiteral("b/c"))).first().text, QStringLiteral("b/c"));
    // Outside the music folder the path stays whole.
    QCOMPARE(paintItem(QStringLiteral("/elsewhere/x")).first().text, QStringLiteral("/elsewhere/x"));
}

void TestFolderSelectionView::longNamesGetTheSmallFont_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("small");
    QTest::addColumn<bool>("clipped");
    QTest::newRow("short") << QStringLiteral("Jazz") << false << false;
    // A single long word switches to the small font and still fits without clipping.
    QTest::newRow("one long word") << QStringLiteral("Superlongfoldernamewithoutspaces") << true << false;
    // Too many words for the small font as well, so the text is clipped to its area.
    QTest::newRow("many words")
        << QStringLiteral("a folder with a name so long that it needs more lines than there is room for in "
                          "the small font either, so it is clipped to its area at last")
        << true << true;
}

void TestFolderSelectionView::longNamesGetTheSmallFont()
{
    QFETCH(QString, name);
    QFETCH(bool, small);
    QFETCH(bool, clipped);
    const QList<TextRecorder::Text> texts = paintItem(m_dir->filePath(name));
    QVERIFY(!texts.isEmpty());
    // Both point and pixel size are compared, since smallFont() may be set in either unit.
    QCOMPARE(texts.first().font.pointSizeF() == smallFont().pointSizeF() &&
                 texts.first().font.pixelSize() == smallFont().pixelSize(),
             small);
    QCOMPARE(texts.first().clipped, clipped);
}

void TestFolderSelectionView::fileScanningViewIsEmpty()
{
    FileScanningView page;
    // The page has no child widgets and offers no toolbar.
    QVERIFY(page.children().isEmpty());
    QCOMPARE(page.toolBar(), nullptr);
}

QTEST_MAIN(TestFolderSelectionView)
#include "tst_folderselectionview.moc"
