/*
 * Checks redactedUrl, which turns a URL into the text to log, against a table of input URLs and
 * the exact strings expected back. The rows set the rules: the value of every query item whose
 * whole name, in any letter case, is api_key, client, token, secret, key, password or sig becomes
 * ***. Other items, names that only contain one of these, and the order of items stay as they are,
 * and the password in the user info is dropped.
 */
#include "http/redactedurl.h"

#include <QUrl>
#include <QtTest>

class TestRedactedUrl : public QObject
{
    Q_OBJECT

private slots:
    void redact_data();
    void redact();
};

void TestRedactedUrl::redact_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");
    // Only the value is masked; the %2F in another item's value stays encoded in the output.
    QTest::newRow("last.fm key")
        << QStringLiteral("http://h/2.0/?method=album.getinfo&api_key=abc123&artist=AC%2FDC")
        << QStringLiteral("http://h/2.0/?method=album.getinfo&api_key=***&artist=AC%2FDC");
    QTest::newRow("acoustid key")
        << QStringLiteral("https://h/v2/lookup?client=XyZ12345&meta=recordings+releases")
        << QStringLiteral("https://h/v2/lookup?client=***&meta=recordings+releases");
    // A repeated name is masked each time, not only the first time.
    QTest::newRow("every occurrence") << QStringLiteral("http://h/?api_key=a&x=1&api_key=b")
                                      << QStringLiteral("http://h/?api_key=***&x=1&api_key=***");
    // The name is matched after decoding, so %5F matches the underscore, and the name comes out
    // decoded.
    QTest::newRow("encoded name") << QStringLiteral("http://h/?api%5Fkey=abc")
                                  << QStringLiteral("http://h/?api_key=***");
    QTest::newRow("upper case") << QStringLiteral("http://h/?API_KEY=abc&CLIENT=def")
                                << QStringLiteral("http://h/?API_KEY=***&CLIENT=***");
    QTest::newRow("mixed case") << QStringLiteral("http://h/?Api_Key=abc&Client=def")
                                << QStringLiteral("http://h/?Api_Key=***&Client=***");
    QTest::newRow("token, secret, key") << QStringLiteral("http://h/?token=t1&secret=s2&key=k3&q=x")
                                        << QStringLiteral("http://h/?token=***&secret=***&key=***&q=x");
    // sign is kept: a name must equal sig exactly, not just begin with it.
    QTest::newRow("password and sig") << QStringLiteral("http://h/?Password=p&SIG=abc&sign=kept")
                                      << QStringLiteral("http://h/?Password=***&SIG=***&sign=kept");
    QTest::newRow("names that only contain one") << QStringLiteral("http://h/?keyword=a&monkey=b&tokens=c")
                                                 << QStringLiteral("http://h/?keyword=a&monkey=b&tokens=c");
    QTest::newRow("other items kept") << QStringLiteral("http://h/ws/2/release/x?inc=recordings+artist-rels")
                                      << QStringLiteral("http://h/ws/2/release/x?inc=recordings+artist-rels");
    // With no query the result is still the decoded form, so %20 shows as a space.
    QTest::newRow("no query") << QStringLiteral("http://h/a%20b") << QStringLiteral("http://h/a b");
    QTest::newRow("password") << QStringLiteral("http://user:pw@h/x") << QStringLiteral("http://user@h/x");
}

void TestRedactedUrl::redact()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    // Each row runs once through this comparison of the redacted text with the expected string.
    QCOMPARE(redactedUrl(QUrl(url)), logged);
}

QTEST_GUILESS_MAIN(TestRedactedUrl)
#include "tst_redactedurl.moc"
