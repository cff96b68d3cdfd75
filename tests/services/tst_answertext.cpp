/*
 * Checks answerText, which cleans one line of tag text, and answerLyrics, which cleans multi-line
 * lyrics, against tables of input and expected output. It also checks that both refuse text over a
 * byte bound. Warnings reach s_warnings through collectWarnings, and init empties the list before
 * each run, so a check can count them: none for a cleaned line, and exactly one starting with
 * "Refused" for refused text.
 */
#include "services/answertext.h"

#include "collectedwarnings.h"

#include <QTest>

class TestAnswerText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void line_data();
    void line();
    void lyrics_data();
    void lyrics();
    void bounds_data();
    void bounds();
};

void TestAnswerText::initTestCase()
{
    // Keeps the handler that was installed before in s_previous while collectWarnings takes the
    // messages.
    s_previous = qInstallMessageHandler(collectWarnings);
}

void TestAnswerText::init()
{
    s_warnings.clear();
}

void TestAnswerText::line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("Song One") << QStringLiteral("Song One");
    QTest::newRow("soh") << QStringLiteral("Al\u0001bum") << QStringLiteral("Album");
    // Only the ESC control is dropped; the printable "[31m" that followed it stays.
    QTest::newRow("escape sequence") << QStringLiteral("Rock\u001b[31m") << QStringLiteral("Rock[31m");
    // DEL (U+007F) and the C1 control U+009B are dropped alike.
    QTest::newRow("del and c1") << QStringLiteral("Po\u007fp\u009b") << QStringLiteral("Pop");
    // A NUL neither survives nor ends the value.
    QTest::newRow("nul") << QString::fromUtf16(u"Before\u0000After", 12) << QStringLiteral("BeforeAfter");
    // Each of LF, CR, tab and NEL becomes one space, so CR LF gives two spaces: "Lines\r\nand"
    // turns into "Lines  and".
    QTest::newRow("line breaks") << QStringLiteral("Two\nLines\r\nand\ttab\u0085nel")
                                 << QStringLiteral("Two Lines  and tab nel");
    // Directional marks and joiners are text, not control.
    QTest::newRow("marks") << QStringLiteral("\u200f\u0639\u0631\u0628\u064a\u200e x\u200dy")
                           << QStringLiteral("\u200f\u0639\u0631\u0628\u064a\u200e x\u200dy");
    QTest::newRow("m-flo") << QStringLiteral("m-flo\u2665BoA") << QStringLiteral("m-flo\u2665BoA");
    QTest::newRow("surrogates") << QStringLiteral("\U0001F3B5 note") << QStringLiteral("\U0001F3B5 note");
    // Half a pair cannot be written: it is shown as the character that was lost.
    const QChar high(0xD800);
    const QChar low(0xDC00);
    const QString lost(QChar::ReplacementCharacter);
    QTest::newRow("lone high") << QStringLiteral("Al") + high + QStringLiteral("bum")
                               << QStringLiteral("Al") + lost + QStringLiteral("bum");
    QTest::newRow("lone high at the end") << QStringLiteral("x") + high << QStringLiteral("x") + lost;
    QTest::newRow("lone low") << QString(low) + QStringLiteral("x") << lost + QStringLiteral("x");
    // Reversed, neither half finds its partner, so each becomes its own replacement character.
    QTest::newRow("pair reversed") << QString(low) + high << lost + lost;
    // The first high has no low after it and is replaced; the second high pairs with the low, D800
    // DC00, into U+10000.
    QTest::newRow("two highs then a low")
        << QString(high) + high + low << lost + QString::fromUcs4(U"\U00010000");
    // Noncharacters are for a program's own use, not for a tag.
    QTest::newRow("noncharacters") << QStringLiteral("a\uFFFEb\uFFFFc\uFDD0d\uFDEFe")
                                   << QStringLiteral("abcde");
    // Noncharacters outside the first plane go too: U+1FFFE and U+10FFFF are each a pair of UTF-16
    // units, removed whole.
    QTest::newRow("noncharacter beyond the first plane")
        << QString::fromUcs4(U"a\U0001FFFEb\U0010FFFFc") << QStringLiteral("abc");
    // Code points right beside the noncharacter ranges, such as U+FDCF before U+FDD0 and U+FDF0
    // after U+FDEF, are kept.
    QTest::newRow("neighbours kept") << QStringLiteral("\uFFFD\uFDCF\uFDF0\uFFFC")
                                     << QStringLiteral("\uFFFD\uFDCF\uFDF0\uFFFC");
}

void TestAnswerText::line()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(answerText(text), expected);
    // A line that is cleaned rather than refused logs no warning.
    QVERIFY(s_warnings.isEmpty());
}

void TestAnswerText::lyrics_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("verses") << QStringLiteral("One\nTwo\r\n\n\tThree")
                            << QStringLiteral("One\nTwo\r\n\n\tThree");
    // Unlike a line, lyrics drop NUL, BEL, ESC, DEL and U+0090 without putting a space in their
    // place.
    QTest::newRow("controls") << QStringLiteral("A\u0000\u0007\u001b\u007f\u0090B") << QStringLiteral("AB");
    // NEL becomes a newline here, where a line makes it a space.
    QTest::newRow("nel") << QStringLiteral("A\u0085B") << QStringLiteral("A\nB");
    // VT and FF are dropped rather than kept as line breaks.
    QTest::newRow("vertical tab and form feed") << QStringLiteral("A\u000b\u000cB") << QStringLiteral("AB");
    QTest::newRow("lone surrogate and noncharacter")
        << QStringLiteral("A") + QChar(0xDBFF) + QStringLiteral("\nB\uFFFF")
        << QStringLiteral("A") + QChar(QChar::ReplacementCharacter) + QStringLiteral("\nB");
}

void TestAnswerText::lyrics()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(answerLyrics(text), expected);
}

void TestAnswerText::bounds_data()
{
    QTest::addColumn<bool>("isLyrics");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");
    // The bound is inclusive: a line of exactly kMaxAnswerLineBytes ASCII bytes is kept, and one
    // byte more is refused.
    QTest::newRow("line at the bound") << false << QString(kMaxAnswerLineBytes, QLatin1Char('a')) << true;
    QTest::newRow("line over the bound")
        << false << QString(kMaxAnswerLineBytes + 1, QLatin1Char('a')) << false;
    // Counted in UTF-8: 30000 three-byte characters are 90000 bytes.
    QTest::newRow("line of wide characters") << false << QString(30000, QChar(0x4e2d)) << false;
    QTest::newRow("1 MB title") << false << QString(1000000, QLatin1Char('t')) << false;
    QTest::newRow("lyrics at the bound") << true << QString(kMaxAnswerLyricsBytes, QLatin1Char('l')) << true;
    QTest::newRow("lyrics over the bound")
        << true << QString(kMaxAnswerLyricsBytes + 1, QLatin1Char('l')) << false;
}

void TestAnswerText::bounds()
{
    QFETCH(bool, isLyrics);
    QFETCH(QString, text);
    QFETCH(bool, kept);
    const QString result = isLyrics ? answerLyrics(text) : answerText(text);
    // Every row uses characters the cleaning leaves alone, so kept text comes back at its full
    // length and refused text comes back empty.
    QCOMPARE(result.size(), kept ? text.size() : 0);
    QCOMPARE(s_warnings.size(), kept ? 0 : 1);
    if (!kept) {
        // If the warning does not start with "Refused", its text is printed.
        QVERIFY2(s_warnings.first().startsWith(QLatin1String("Refused")), qPrintable(s_warnings.first()));
    }
}

QTEST_GUILESS_MAIN(TestAnswerText)
#include "tst_answertext.moc"
