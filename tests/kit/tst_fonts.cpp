/*
 * Checks the application fonts and style sheets that setupApplicationStyle installs, applied once
 * in initTestCase before the other tests. The application font is named Segoe UI at 9 points and
 * must resolve to a font installed in the test environment. The small, medium and big fonts take
 * fixed sizes that a later change of the application font does not move. Each resource style sheet
 * must be plain ASCII and appear whole in the application's style sheet.
 */
#include "kit/fonts.h"
#include "kit/style.h"

#include "testenvironment.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QtTest>

class TestFonts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void segoeMapsToInstalledFont();
    void smallFloor();
    void derivedSizes();
    void computedOnce();
    void recordedDefault();
    void styleSheets_data();
    void styleSheets();
};

void TestFonts::initTestCase()
{
    // Every later test reads the fonts and style sheets this call sets up.
    setupApplicationStyle(qApp);
}

void TestFonts::segoeMapsToInstalledFont()
{
    // The family name stays Segoe UI; QFontInfo below shows which installed font it actually maps
    // to.
    QCOMPARE(QApplication::font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(QApplication::font().pointSize(), 9);
    const QString resolved = QFontInfo(QApplication::font()).family();
    QVERIFY2(
        QStringList({QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")})
            .contains(resolved),
        qPrintable(resolved));
}

// The floor is measured for the font that is installed, not assumed.
void TestFonts::smallFloor()
{
    QFont seven;
    seven.setPointSize(7);
    const int sevenPixels = QFontInfo(seven).pixelSize();
    // If 7 points render at 10 pixels or fewer, the small font is raised to 11 pixels; otherwise
    // it stays at 7 points. For example, at 96 dpi 7 points is 7 * 96 / 72 ≈ 9.3 pixels, so the
    // 11-pixel branch applies.
    if (sevenPixels <= 10) {
        QCOMPARE(smallFont().pixelSize(), 11);
        QCOMPARE(QFontInfo(smallFont()).pixelSize(), 11);
    } else {
        QCOMPARE(smallFont().pointSize(), 7);
    }
    QCOMPARE(smallBoldFont().weight(), int(QFont::Bold));
    // The bold variant keeps the pixel size of the plain small font.
    QCOMPARE(QFontInfo(smallBoldFont()).pixelSize(), QFontInfo(smallFont()).pixelSize());
    QCOMPARE(smallFont().family(), QStringLiteral("Segoe UI"));
}

void TestFonts::derivedSizes()
{
    QCOMPARE(mediumFont().pointSize(), 10);
    QCOMPARE(bigFont().pointSize(), 13);
    QVERIFY(QFontMetrics(bigFont()).height() > QFontMetrics(mediumFont()).height());
    QVERIFY(QFontMetrics(mediumFont()).height() > QFontMetrics(smallFont()).height());
}

void TestFonts::computedOnce()
{
    const QFont before = QApplication::font();
    // A 20-point application font leaves the medium and big sizes at 10 and 13.
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 20));
    QCOMPARE(mediumFont().pointSize(), 10);
    QCOMPARE(bigFont().pointSize(), 13);
    // Restored so that the later tests see the font that setupApplicationStyle set.
    QApplication::setFont(before);
}

void TestFonts::recordedDefault()
{
    QFont font(QStringLiteral("DejaVu Sans"), 12);
    setDefaultFont(font);
    QCOMPARE(defaultFont(), font);
}

void TestFonts::styleSheets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("selector");
    QTest::newRow("style") << QStringLiteral(":/style.css") << QStringLiteral("QPushButton[custom=\"true\"]");
    QTest::newRow("common") << QStringLiteral(":/common.css") << QStringLiteral("MessageBar {");
    QTest::newRow("win") << QStringLiteral(":/win.css") << QStringLiteral("QMainWindow > QToolBar");
}

// The sheets are read as Latin-1: anything beyond ASCII would be misread.
void TestFonts::styleSheets()
{
    QFETCH(QString, path);
    QFETCH(QString, selector);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.isEmpty());
    for (char c : bytes) {
        // A NUL byte fails here as well as any byte of 128 or more.
        QVERIFY(static_cast<unsigned char>(c) < 128 && c != 0);
    }
    // The whole text of the file must appear unchanged inside the application's sheet.
    QVERIFY(qApp->styleSheet().contains(QString::fromLatin1(bytes)));
    QVERIFY(qApp->styleSheet().contains(selector));
}

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
