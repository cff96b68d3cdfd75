/*
 * Checks the picture resources and helpers declared in kit/icons.h. It verifies that every named
 * picture exists, is not blank and has a double-size @2x twin where expected, and that an unknown
 * name gives a null icon. It also checks that hiDpiPixmap picks a twin only on a dense screen,
 * even beside a path with no dot, and that setupAction appends the shortcut to the status tip. The
 * hiDpiPixmap expectations switch on the device pixel ratio of the current run.
 */
#include "kit/icons.h"

#include "testenvironment.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QToolButton>
#include <QtTest>

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureAndTwin_data();
    void everyPictureAndTwin();
    void unknownNameIsNull();
    void hiDpiPixmap_data();
    void hiDpiPixmap();
    void pathWithoutDot();
    void setupAction_data();
    void setupAction();
};

void TestIcons::everyPictureAndTwin_data()
{
    // Rows pair each picture name with whether an @2x twin must exist; names may contain a slash
    // for a subfolder such as log/.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("twin");
    const QStringList withTwin = {QStringLiteral("app"),
                                  QStringLiteral("changes"),
                                  QStringLiteral("close"),
                                  QStringLiteral("duplicates"),
                                  QStringLiteral("ellipsis"),
                                  QStringLiteral("emblem-system"),
                                  QStringLiteral("go-previous"),
                                  QStringLiteral("info"),
                                  QStringLiteral("media-playback-pause"),
                                  QStringLiteral("object-select"),
                                  QStringLiteral("play"),
                                  QStringLiteral("search"),
                                  QStringLiteral("tags"),
                                  QStringLiteral("view-grid"),
                                  QStringLiteral("view-list"),
                                  QStringLiteral("log/Debug"),
                                  QStringLiteral("log/Info"),
                                  QStringLiteral("log/Warning"),
                                  QStringLiteral("log/Error"),
                                  QStringLiteral("log/Fatal"),
                                  QStringLiteral("trackstatus/alreadyfixed"),
                                  QStringLiteral("trackstatus/cannotfix"),
                                  QStringLiteral("trackstatus/duplicate"),
                                  QStringLiteral("trackstatus/missing")};
    const QStringList single = {QStringLiteral("edit-undo"), QStringLiteral("fingerprint"),
                                QStringLiteral("folder"), QStringLiteral("replaygain")};
    for (const QString &name : withTwin) {
        // The row name is the picture name itself, giving 28 rows in all: 24 with a twin and 4
        // without.
        QTest::newRow(qPrintable(name)) << name << true;
    }
    for (const QString &name : single) {
        QTest::newRow(qPrintable(name)) << name << false;
    }
}

void TestIcons::everyPictureAndTwin()
{
    QFETCH(QString, name);
    QFETCH(bool, twin);
    const QIcon icon = iconByName(name);
    QVERIFY(!icon.isNull());
    // The picture is read from the resource directly, not through the icon, so its pixels and size
    // can be inspected.
    const QImage plain(QStringLiteral(":/images/%1.png").arg(name));
    QVERIFY(!plain.isNull());
    // Not blank: the renderer drew something.
    const QImage argb = plain.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            opaque += qAlpha(argb.pixel(x, y)) > 0;
        }
    }
    // More drawn pixels than one row is wide; for example, a 16x16 picture needs at least 17
    // pixels with nonzero alpha.
    QVERIFY(opaque > argb.width());
    const QString twinPath = QStringLiteral(":/images/%1@2x.png").arg(name);
    QCOMPARE(QFile::exists(twinPath), twin);
    if (twin) {
        // The twin must be exactly double in both directions, e.g. 16x16 plain and 32x32 twin.
        QCOMPARE(QImage(twinPath).size(), plain.size() * 2);
    }
    // No picture may have an _active variant.
    QVERIFY(!QFile::exists(QStringLiteral(":/images/%1_active.png").arg(name)));
}

void TestIcons::unknownNameIsNull()
{
    const QIcon icon = iconByName(QStringLiteral("no-such-icon"));
    // The null icon stays null after passing through a button and offers no sizes.
    QVERIFY(icon.isNull());
    QToolButton button;
    button.setIcon(icon);
    QVERIFY(button.icon().isNull());
    QVERIFY(button.icon().availableSizes().isEmpty());
}

void TestIcons::hiDpiPixmap_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasTwin");
    QTest::addColumn<QSize>("plainSize");
    // plainSize is the logical size the pixmap must have in either run.
    QTest::newRow("no twin") << QStringLiteral(":/images/edit-undo.png") << false << QSize(16, 16);
    QTest::newRow("twin") << QStringLiteral(":/images/app.png") << true << QSize(64, 64);
    QTest::newRow("log mark") << QStringLiteral(":/images/log/Error.png") << true << QSize(16, 16);
}

void TestIcons::hiDpiPixmap()
{
    QFETCH(QString, path);
    QFETCH(bool, hasTwin);
    QFETCH(QSize, plainSize);
    const bool dense = qApp->devicePixelRatio() > 1.0;
    // The second CTest run of this file sets the scale factor.
    QCOMPARE(dense, qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"));
    const QPixmap pixmap = ::hiDpiPixmap(path);
    QVERIFY(!pixmap.isNull());
    // Only a dense run with a twin present loads the twin; app.png then yields a 128x128 pixmap at
    // ratio 2.
    if (dense && hasTwin) {
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QCOMPARE(pixmap.size(), plainSize * 2);
    } else {
        QCOMPARE(pixmap.devicePixelRatio(), 1.0);
        QCOMPARE(pixmap.size(), plainSize);
    }
    // Drawn at the plain picture's size either way.
    QCOMPARE(pixmap.size() / pixmap.devicePixelRatio(), plainSize);
}

void TestIcons::pathWithoutDot()
{
    // The directory under the test home is checked to have no dot, so the whole path is dotless,
    // and the files are written without an extension.
    const QString dir = TestEnvironment::home() + QStringLiteral("/pictures");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(!dir.contains(QLatin1Char('.')));
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(dir + QStringLiteral("/plain"), "PNG"));
    // A double-size twin sits beside it under the @2x name.
    QVERIFY(image.scaled(14, 10).save(dir + QStringLiteral("/plain@2x"), "PNG"));
    const QPixmap pixmap = ::hiDpiPixmap(dir + QStringLiteral("/plain"));
    // Both runs expect the plain 7x5 picture, so the twin beside a dotless path is not used.
    QCOMPARE(pixmap.size(), QSize(7, 5));
}

void TestIcons::setupAction_data()
{
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("expected");
    // The native text of Ctrl+Q differs by platform, so the expected tips are built from it.
    const QString native = QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText);
    QTest::newRow("shortcut") << QStringLiteral("Bye") << QKeySequence(Qt::CTRL | Qt::Key_Q) << 1
                              << QStringLiteral("Bye (%1)").arg(native);
    QTest::newRow("twice") << QStringLiteral("Bye") << QKeySequence(Qt::CTRL | Qt::Key_Q) << 2
                           << QStringLiteral("Bye (%1) (%1)").arg(native);
    QTest::newRow("no shortcut") << QStringLiteral("Bye") << QKeySequence() << 1 << QStringLiteral("Bye");
}

void TestIcons::setupAction()
{
    QFETCH(QString, tip);
    QFETCH(QKeySequence, shortcut);
    QFETCH(int, runs);
    QFETCH(QString, expected);
    QAction action;
    action.setStatusTip(tip);
    action.setShortcut(shortcut);
    for (int i = 0; i < runs; ++i) {
        ::setupAction(&action);
    }
    QCOMPARE(action.statusTip(), expected);
    // setupAction also turns auto-repeat off, which QAction has on by default.
    QVERIFY(!action.autoRepeat());
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
