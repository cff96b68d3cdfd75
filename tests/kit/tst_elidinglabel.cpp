/*
 * Checks ElidingLabel, a label that stores its text with runs of white space simplified and shows
 * it elided to the width of its contents rect, in the mode passed to setText. When the text is
 * cut, and only if it has fewer than 300 characters, the full text becomes the tool tip as escaped
 * plain text. The tool tip is recomputed when the label is resized. The minimum width hint does
 * not depend on the text, and clicked is emitted only for the left button.
 */
#include "kit/elidinglabel.h"

#include "testenvironment.h"

#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

namespace {

// U+2026, the single ellipsis character that the elided text carries where text was cut.
const QChar kEllipsis(0x2026);

} // namespace

class TestElidingLabel : public QObject
{
    Q_OBJECT

private slots:
    void simplifies();
    void elides_data();
    void elides();
    void toolTipFollowsWidth();
    void toolTipLength_data();
    void toolTipLength();
    void toolTipIsPlainText();
    void minimumWidth();
    void clicks_data();
    void clicks();
};

void TestElidingLabel::simplifies()
{
    ElidingLabel label;
    label.resize(300, 30);
    label.setText(QStringLiteral("  a   b  "));
    QCOMPARE(label.text(), QStringLiteral("a b"));
    QCOMPARE(label.elidedText(), QStringLiteral("a b"));
    // Text that fits gets no tool tip.
    QVERIFY(label.toolTip().isEmpty());
}

void TestElidingLabel::elides_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ellipsisFirst");
    QTest::newRow("right") << int(Qt::ElideRight) << false;
    QTest::newRow("left") << int(Qt::ElideLeft) << true;
}

void TestElidingLabel::elides()
{
    QFETCH(int, mode);
    QFETCH(bool, ellipsisFirst);
    const QString path = QStringLiteral("/home/user/Music/Artist/Album/01 A long song title.flac");
    ElidingLabel label;
    label.resize(120, 30);
    label.setText(path, Qt::TextElideMode(mode));
    const QString shown = label.elidedText();
    QVERIFY(shown.length() < path.length());
    // The shown text must fit inside the contents rect, not merely inside the widget's width.
    QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.contentsRect().width());
    if (ellipsisFirst) {
        QVERIFY(shown.startsWith(kEllipsis));
        // mid(1) drops the leading ellipsis, so what is left must be the end of the path;
        // chopped(1) below does the same for the start.
        QVERIFY(path.endsWith(shown.mid(1)));
    } else {
        QVERIFY(shown.endsWith(kEllipsis));
        QVERIFY(path.startsWith(shown.chopped(1)));
    }
    // The tool tip is the full path converted to HTML with normal white-space wrapping.
    QCOMPARE(label.toolTip(), Qt::convertFromPlainText(path, Qt::WhiteSpaceNormal));
}

void TestElidingLabel::toolTipFollowsWidth()
{
    const QString text = QStringLiteral("Some rather long album title, deluxe edition");
    ElidingLabel label;
    label.resize(60, 30);
    // Shown so that the resize below reaches the label at once, and the elided text and tool tip
    // are recomputed.
    label.show();
    label.setText(text);
    QVERIFY(!label.toolTip().isEmpty());
    // 40 spare pixels cover the margins, so the full text now fits and the tool tip must go.
    label.resize(label.fontMetrics().horizontalAdvance(text) + 40, 30);
    QCOMPARE(label.elidedText(), text);
    QVERIFY(label.toolTip().isEmpty());
}

void TestElidingLabel::toolTipLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("toolTip");
    // The boundary: 299 characters still get a tool tip and 300 get none, though both are elided
    // at 100 pixels.
    QTest::newRow("299") << 299 << true;
    QTest::newRow("300") << 300 << false;
}

void TestElidingLabel::toolTipLength()
{
    QFETCH(int, length);
    QFETCH(bool, toolTip);
    ElidingLabel label;
    label.resize(100, 30);
    label.setText(QString(length, QLatin1Char('x')));
    QVERIFY(label.elidedText().length() < length);
    QCOMPARE(!label.toolTip().isEmpty(), toolTip);
}

// A title from a file or a web answer must not become markup in the tool tip.
void TestElidingLabel::toolTipIsPlainText()
{
    const QString title = QStringLiteral("<img src=\"/etc/hostname\"> and a <b>bold</b> long title here");
    ElidingLabel label;
    label.resize(80, 30);
    label.setText(title);
    // Angle brackets are escaped, so the tag is shown as text and not read as markup.
    QVERIFY(!label.toolTip().contains(QStringLiteral("<img")));
    QVERIFY(label.toolTip().contains(QStringLiteral("&lt;img")));
    QTextDocument document;
    document.setHtml(label.toolTip());
    // Reading the tool tip back as HTML gives exactly the original title, so the escaping loses
    // nothing.
    QCOMPARE(document.toPlainText(), title);
}

void TestElidingLabel::minimumWidth()
{
    ElidingLabel label;
    // With no text the hint is 0 pixels wide.
    QCOMPARE(label.minimumSizeHint().width(), 0);
    label.setText(QStringLiteral("short"));
    // For example, with an 'm' 8 pixels wide and no margins this is 25 * 8 + 0 + 0 + 4 = 204
    // pixels.
    const int expected = 25 * label.fontMetrics().horizontalAdvance(QLatin1Char('m')) +
                         label.contentsMargins().left() + label.contentsMargins().right() + 4;
    QCOMPARE(label.minimumSizeHint().width(), expected);
    QCOMPARE(label.minimumSizeHint().height(), label.fontMetrics().height());
    label.setText(QString(500, QLatin1Char('w')));
    // 500 characters do not widen the hint: it stays at the fixed width of 25 'm' characters.
    QCOMPARE(label.minimumSizeHint().width(), expected);
}

void TestElidingLabel::clicks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("expected");
    QTest::newRow("left") << int(Qt::LeftButton) << 1;
    QTest::newRow("right") << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << 0;
}

void TestElidingLabel::clicks()
{
    QFETCH(int, button);
    QFETCH(int, expected);
    ElidingLabel label;
    label.resize(100, 30);
    label.setText(QStringLiteral("Title"));
    label.show();
    QSignalSpy spy(&label, &ElidingLabel::clicked);
    QTest::mouseClick(&label, Qt::MouseButton(button));
    // The right and middle buttons must emit nothing.
    QCOMPARE(spy.count(), expected);
}

QTEST_MAIN(TestElidingLabel)
#include "tst_elidinglabel.moc"
