/*
 * Checks four lyrics helpers through QtTest data rows. The helpers read the service's XML answer
 * into an instrumental flag, a page address and an error text, decide whether a fetched page
 * arrived whole, cut the content out of the lyricbox div, and turn that content into plain text.
 * Each test slot fetches one row added by its _data slot and compares a single result. The rows
 * fix the edge cases: case sensitivity, cut or malformed input, NUL bytes, and inputs of about two
 * megabytes that must finish in one pass.
 */
#include "services/lyricspage.h"

#include <QtTest>

// QtTest pairs each slot with the _data slot of the same name and runs the test once per row. The
// class keeps no state between rows.
class TestLyricsPage : public QObject
{
    Q_OBJECT

private slots:
    void apiAnswer_data();
    void apiAnswer();
    void wholePage_data();
    void wholePage();
    void boxContent_data();
    void boxContent();
    void plainText_data();
    void plainText();
};

// The rows require the text Instrumental to match exactly: lower case or surrounding spaces do not
// count. Element names are matched case-sensitively too, and when two url elements appear the
// later one is reported.
void TestLyricsPage::apiAnswer_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("instrumental");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("malformed");

    QTest::newRow("song") << QByteArray(
                                 "<?xml version=\"1.0\"?><LyricsResult><artist>A</artist><song>T</song>"
                                 "<lyrics>Some words [...]</lyrics><url>http://h/wiki/A:T</url>"
                                 "</LyricsResult>")
                          << false << QStringLiteral("http://h/wiki/A:T") << false;
    // An instrumental answer reports no page address even though its XML holds one, so nothing
    // would be fetched for it.
    QTest::newRow("instrumental") << QByteArray(
                                         "<r><lyrics>Instrumental</lyrics><url>http://h/wiki/A:T</url></r>")
                                  << true << QString() << false;
    QTest::newRow("instrumental-lower-case")
        << QByteArray("<r><lyrics>instrumental</lyrics><url>http://h/x</url></r>") << false
        << QStringLiteral("http://h/x") << false;
    QTest::newRow("instrumental-padded")
        << QByteArray("<r><lyrics> Instrumental </lyrics></r>") << false << QString() << false;
    QTest::newRow("later-url-wins") << QByteArray("<r><url>http://h/1</url><url>http://h/2</url></r>")
                                    << false << QStringLiteral("http://h/2") << false;
    QTest::newRow("element-names-case-sensitive")
        << QByteArray("<r><LYRICS>Instrumental</LYRICS><URL>http://h/x</URL></r>") << false << QString()
        << false;
    QTest::newRow("no-url") << QByteArray("<r><lyrics>Not found</lyrics></r>") << false << QString() << false;
    QTest::newRow("entities") << QByteArray("<r><url>http://h/wiki/A&amp;B:T</url></r>") << false
                              << QStringLiteral("http://h/wiki/A&B:T") << false;
    // These two rows together show that reading stops at the first error but keeps what came
    // before it: a url read before the broken element survives, and one after it is never reached.
    QTest::newRow("malformed-after-url")
        << QByteArray("<r><url>http://h/x</url><oops></r>") << false << QStringLiteral("http://h/x") << true;
    QTest::newRow("malformed-before-url")
        << QByteArray("<r><a></b><url>http://h/x</url></r>") << false << QString() << true;
    // JSON and empty input both count as malformed, so the error text must be set for each.
    QTest::newRow("not-xml") << QByteArray("{\"url\":\"http://h/x\"}") << false << QString() << true;
    QTest::newRow("empty") << QByteArray() << false << QString() << true;
    // An internal entity could otherwise choose the page address that is fetched.
    QTest::newRow("doctype-refused") << QByteArray(
                                            "<!DOCTYPE r [<!ENTITY e \"http://h/x\">]><r><url>&e;</url></r>")
                                     << false << QString() << true;
}

// Only whether errorText is empty is checked, never its wording. The flag and the address are
// compared exactly.
void TestLyricsPage::apiAnswer()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, instrumental);
    QFETCH(QString, address);
    QFETCH(bool, malformed);
    const LyricsApiAnswer answer = readLyricsApiAnswer(xml);
    QCOMPARE(answer.instrumental, instrumental);
    QCOMPARE(answer.pageAddress, address);
    QCOMPARE(!answer.errorText.isEmpty(), malformed);
}

// Wholeness is judged from the page's tail. Every row cut before the closing html tag must read as
// not whole. Trailing CR/LF and upper-case tags still count as whole.
void TestLyricsPage::wholePage_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("whole");

    const QByteArray page = "<html><body><div class='lyricbox'>Line one<br />Line two<br />Line three</div>"
                            "<div class='footer'>Footer</div></body></html>";
    QTest::newRow("whole") << page << true;
    // Cutting at "hree" keeps everything up to "Line t", so the page ends mid-word inside the box.
    QTest::newRow("cut inside the third line") << page.left(page.indexOf("hree")) << false;
    QTest::newRow("cut after the box") << page.left(page.indexOf("</body>")) << false;
    // Dropping only the final '>' leaves "</html" unfinished, which must not count as an end.
    QTest::newRow("cut inside its closing tag") << page.left(page.size() - 1) << false;
    QTest::newRow("white space after the end") << page + "\r\n\r\n" << true;
    QTest::newRow("closing tag in capitals")
        << QByteArray("<HTML><div class='lyricbox'>a</div></HTML>") << true;
    // A box that never closes runs to the end of a whole page.
    QTest::newRow("box unclosed, page whole")
        << QByteArray("<html><div class='lyricbox'>a<br />b</html>") << true;
    // The only end comes before the box: the box and what follows it came after a page's end.
    QTest::newRow("end before the box")
        << QByteArray("<html></html><div class='lyricbox'>Line one<br />Line t") << false;
    QTest::newRow("no box, whole") << QByteArray("<html><p>Not found</p></html>") << true;
    QTest::newRow("no box, cut") << QByteArray("<html><p>Not fo") << false;
    // Empty input and eight NUL bytes are both expected to read as whole. The last row shows a NUL
    // inside "</html>" does not hide the close.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("zero bytes only") << QByteArray(8, '\0') << true;
    QTest::newRow("zero byte inside the end") << QByteArray("<html>a</ht") + '\0' + QByteArray("ml>") << true;
}

// A page cut on its way (a close where no length was given) is told from a whole one by its end.
void TestLyricsPage::wholePage()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, whole);
    QCOMPARE(isWholeLyricsPage(page), whole);
}

// The rows expect the box to start at <div class='lyricbox'> with single quotes. A double-quoted
// class, an opener without '>', empty input or only NULs give no value at all. Inside the box,
// nested divs and comments are removed with their content.
void TestLyricsPage::boxContent_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("content");

    QTest::newRow("nested-div") << QByteArray("<body><div class='lyricbox'>x<div class=\"ad\">y</div>z</div>"
                                              "<div>after</div></body>")
                                << true << QStringLiteral("xz");
    QTest::newRow("comment") << QByteArray("<div class='lyricbox'>a<!-- note -->b</div>") << true
                             << QStringLiteral("ab");
    // Only one level of nesting comes out cleanly. The expected 14</div>5 is what remains when
    // <div>2<div>3</div> is removed as one piece, up to the nearest </div>.
    QTest::newRow("two-nested-levels")
        << QByteArray("<div class='lyricbox'>1<div>2<div>3</div>4</div>5</div><p>tail</p>") << true
        << QStringLiteral("14</div>5");
    // An unclosed box runs to the end of the input. An unclosed nested div or comment instead
    // drops everything from its opening mark onward.
    QTest::newRow("box-unclosed") << QByteArray("<div class='lyricbox'>open to the end") << true
                                  << QStringLiteral("open to the end");
    QTest::newRow("nested-unclosed") << QByteArray("<div class='lyricbox'>keep<div>cut") << true
                                     << QStringLiteral("keep");
    QTest::newRow("comment-unclosed")
        << QByteArray("<div class='lyricbox'>keep<!-- cut</div>") << true << QStringLiteral("keep");
    // Three comment openers with no close leave an empty string, but the box is still found.
    QTest::newRow("comment-marks-only")
        << QByteArray("<div class='lyricbox'><!--<!--<!--</div>") << true << QString();
    // Removing <div>x</div> joins a<d and iv>b into a new <div> opener with no close. The expected
    // "a" shows that this joined opener is cut as well.
    QTest::newRow("cut-joins-marks") << QByteArray("<div class='lyricbox'>a<d<div>x</div>iv>b</div>") << true
                                     << QStringLiteral("a");
    QTest::newRow("no-box") << QByteArray("<div class=\"lyricbox\">words</div>") << false << QString();
    QTest::newRow("box-without-tag-end") << QByteArray("<div class='lyricbox'") << false << QString();
    // A box linking to Special:Random gives no value. The same text inside a comment is ignored,
    // as the row after it expects.
    QTest::newRow("random") << QByteArray(
                                   "<div class='lyricbox'><a href=\"/wiki/Special:Random\">x</a></div>")
                            << false << QString();
    QTest::newRow("random-in-comment-cut")
        << QByteArray("<div class='lyricbox'>la<!-- Special:Random --></div>") << true
        << QStringLiteral("la");
    QTest::newRow("empty") << QByteArray() << false << QString();
    // A NUL is dropped; the words after it are still the song's.
    QTest::newRow("zero-byte-dropped") << QByteArray("<div class='lyricbox'>a") + '\0' + QByteArray("b</div>")
                                       << true << QStringLiteral("ab");
    // "<!-->" counts as a complete comment, so the b after it is kept.
    QTest::newRow("comment-closed-at-once")
        << QByteArray("<div class='lyricbox'>a<!-->b</div>") << true << QStringLiteral("ab");
    // Pages of many marks are taken in one pass (cutting one block at a time took minutes).
    QTest::newRow("sibling-divs-2MB")
        << QByteArray("<div class='lyricbox'>a") + QByteArray("<div></div>").repeated(190000) +
               QByteArray("b</div>")
        << true << QStringLiteral("ab");
    // Each <div>x</div> is removed but the y between them stays, so the expected text is "a"
    // followed by 150000 y characters.
    QTest::newRow("sibling-divs-in-content-2MB")
        << QByteArray("<div class='lyricbox'>a") + QByteArray("<div>x</div>y").repeated(150000) +
               QByteArray("</div>")
        << true << QStringLiteral("a") + QStringLiteral("y").repeated(150000);
    QTest::newRow("empty-comments-2MB") << QByteArray("<div class='lyricbox'>a") +
                                               QByteArray("<!---->").repeated(300000) + QByteArray("b</div>")
                                        << true << QStringLiteral("ab");
    // A NUL before the opener still lets the box be found.
    QTest::newRow("leading-zero") << QByteArray(1, '\0') + QByteArray("<div class='lyricbox'>a</div>") << true
                                  << QStringLiteral("a");
    QTest::newRow("zero-bytes-only") << QByteArray(16, '\0') << false << QString();
}

// The content is compared only when a value is expected. Found rows must match exactly, including
// an empty string.
void TestLyricsPage::boxContent()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, found);
    QFETCH(QString, content);
    const std::optional<QString> box = lyricsBoxContent(page);
    QCOMPARE(box.has_value(), found);
    if (found) {
        QCOMPARE(*box, content);
    }
}

// The rows expect br and block elements to become line breaks and other tags to vanish while their
// text stays. Script and style go with their content. Runs of white space fold to one space, each
// line and the whole result are trimmed, and consecutive br tags keep their empty line.
void TestLyricsPage::plainText_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("text");

    QTest::newRow("line-breaks") << QStringLiteral("  First line<br />Second &amp; last<br/>  ")
                                 << QStringLiteral("First line\nSecond & last");
    QTest::newRow("markup-and-links")
        << QStringLiteral("<b>Bold</b> <i>and</i> <a href=\"http://evil.example/\">link</a>")
        << QStringLiteral("Bold and link");
    QTest::newRow("script-and-style")
        << QStringLiteral("<script>alert('x')</script><style>p{color:red}</style>Words")
        << QStringLiteral("Words");
    QTest::newRow("image") << QStringLiteral("<img src=\"http://h/ring.png\">Ring") << QStringLiteral("Ring");
    // Named and decimal entities decode, and &lt; and &gt; become literal angle brackets in the
    // text.
    QTest::newRow("entities") << QStringLiteral("caf&eacute; &#228; &lt;tag&gt;")
                              << QString::fromUtf8("caf\xc3\xa9 \xc3\xa4 <tag>");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blocks") << QStringLiteral("<p>a</p><p>b</p>c") << QStringLiteral("a\nb\nc");
    QTest::newRow("white-space-folded")
        << QStringLiteral(" a \n\t b<br />\n  c  <br>\nd ") << QStringLiteral("a b\nc\nd");
    QTest::newRow("empty-lines-kept")
        << QStringLiteral("verse<br /><br />chorus") << QStringLiteral("verse\n\nchorus");
    // Hex references accept x or X. Code point zero, a surrogate and a value above the Unicode
    // range are not dropped: each of the three yields one character, the same one for all three.
    QTest::newRow("numeric-entities")
        << QStringLiteral("&#x263A; &#X41;&#0;&#xD800;&#1114112;")
        << QString::fromUtf8("\xe2\x98\xba A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // An ampersand that does not start a known, complete entity stays as written.
    QTest::newRow("not-entities") << QStringLiteral("R&B &unknown; & &;")
                                  << QStringLiteral("R&B &unknown; & &;");
    QTest::newRow("no-break-space") << QStringLiteral("a&nbsp;&nbsp;b") << QStringLiteral("a  b");
    // A '<' followed by a space or a digit is text, not a tag.
    QTest::newRow("less-than-in-text") << QStringLiteral("1 < 2 <3") << QStringLiteral("1 < 2 <3");
    // A tag cut off at the end drops its remainder, and so does a script that never closes.
    QTest::newRow("tag-cut-short") << QStringLiteral("words<a href=\"x") << QStringLiteral("words");
    QTest::newRow("script-unclosed") << QStringLiteral("a<script>var b") << QStringLiteral("a");
    // Tag names match in any case: BR breaks the line and SCRIPT is removed with its content.
    QTest::newRow("upper-case-markup")
        << QStringLiteral("A<BR>B<SCRIPT>x</SCRIPT>C") << QStringLiteral("A\nBC");
    // Unclosed inline tags are dropped one by one, in time proportional to the text.
    QTest::newRow("unclosed-bold-2MB")
        << QStringLiteral("<b>x").repeated(500000) << QStringLiteral("x").repeated(500000);
    // An "&" looks only a short way ahead for its ";" (to the end of the text, it took minutes).
    QTest::newRow("ampersands-2MB") << QString(2000000, QLatin1Char('&'))
                                    << QString(2000000, QLatin1Char('&'));
    // Every line ends in br, so the final newline must be trimmed away for the texts to match.
    QTest::newRow("rock-and-roll-2MB") << QStringLiteral("Rock & Roll all night<br/>").repeated(80000)
                                       << QStringLiteral("Rock & Roll all night\n").repeated(80000).trimmed();
    // With the ';' 100 spaces away, each entity is left as written, and those spaces fold into
    // one.
    QTest::newRow("entity-far-from-semicolon")
        << QStringLiteral("&amp &#x263A &eacute") + QString(100, QLatin1Char(' ')) + QStringLiteral(";")
        << QStringLiteral("&amp &#x263A &eacute ;");
    // Both references name the same, highest code point. The hex form of 11 characters decodes,
    // while the decimal form, one character longer, is kept as written.
    QTest::newRow("longest-numeric-entity")
        << QStringLiteral("&#x010FFFF; &#001114111;") << QString::fromUcs4(U"\U0010FFFF &#001114111;");
}

// The whole converted text must match the expected text exactly.
void TestLyricsPage::plainText()
{
    QFETCH(QString, content);
    QFETCH(QString, text);
    QCOMPARE(lyricsPlainText(content), text);
}

QTEST_GUILESS_MAIN(TestLyricsPage)
#include "tst_lyricspage.moc"
