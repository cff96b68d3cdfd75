/*
 * Checks that utf8Size gives the byte count a QString would have after toUtf8, over text of one-,
 * two-, three- and four-byte characters, including the code points where the UTF-8 length steps
 * up.
 */
#include "model/utf8size.h"

#include <QtTest>

// The byte bounds on joined values and on answers count a text as it will be stored.
class TestUtf8Size : public QObject
{
    Q_OBJECT

private slots:
    void asConverted_data();
    void asConverted();
};

void TestUtf8Size::asConverted_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("Abbey Road");
    QTest::newRow("two-byte") << QStringLiteral("Bj\u00f6rk \u00c5sa \u0416\u0438\u0432\u0430\u044f");
    QTest::newRow("three-byte") << QStringLiteral("\u4e2d\u6587 \u2665 \uffff");
    // Characters above U+FFFF are surrogate pairs in a QString: two UTF-16 units that together
    // take four UTF-8 bytes, so U+1F3B5 is 2 units but 4 bytes.
    QTest::newRow("surrogate pairs") << QString::fromUcs4(U"\U0001F3B5 \U00010000\U0010FFFD");
    // Each pair straddles a UTF-8 length step, from U+007F to U+0080, from U+07FF to U+0800 and
    // from U+FFFF to U+10000, so the total is 1+2+2+3+3+4 = 15 bytes.
    QTest::newRow("at the unit bounds") << QString::fromUcs4(U"\u007f\u0080\u07ff\u0800\U0000ffff\U00010000");
}

void TestUtf8Size::asConverted()
{
    QFETCH(QString, text);
    // The expected size comes from a real conversion, so any encoding rule that utf8Size gets
    // wrong shows up as a size mismatch.
    QCOMPARE(utf8Size(text), qint64(text.toUtf8().size()));
}

QTEST_GUILESS_MAIN(TestUtf8Size)
#include "tst_utf8size.moc"
