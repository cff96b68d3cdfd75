/*
 * Checks that a ChromaprintEntry encoded from a file identity, a fingerprint and a duration
 * decodes back to the same three values. It also checks that decode refuses byte strings that are
 * not one whole entry of the current form. The rows damage a good entry by cutting it, lengthening
 * it or overwriting its end.
 */
#include "services/chromaprintentry.h"

#include "testenvironment.h"

#include <QtTest>

namespace {

const QString kFingerprint = QStringLiteral("AQADtEmSJEkURUcEHIIQhMBBCCGBQwhCCA");

// A fixed identity, so an entry can be compared field by field after decoding.
FileIdentity someFile()
{
    FileIdentity identity;
    identity.device = 2049;
    identity.inode = 1234567;
    identity.size = 4321000;
    identity.modifiedNs = 1700000000123456789LL;
    return identity;
}

} // namespace

class TestChromaprintEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeEntryReads_data();
    void wholeEntryReads();
    void entryNotWholeIsNone_data();
    void entryNotWholeIsNone();
};

void TestChromaprintEntry::initTestCase()
{
    QVERIFY(!TestEnvironment::home().isEmpty());
}

void TestChromaprintEntry::wholeEntryReads_data()
{
    QTest::addColumn<int>("duration");
    QTest::newRow("with the measured duration") << 183;
    QTest::newRow("no duration") << 0;
}

void TestChromaprintEntry::wholeEntryReads()
{
    QFETCH(int, duration);
    FileIdentity identity;
    QString fingerprint;
    // Starts at -1, so a decode that leaves it untouched cannot pass, even in the row whose
    // duration is 0.
    int read = -1;
    QVERIFY(ChromaprintEntry::decode(ChromaprintEntry::encode(someFile(), kFingerprint, duration), &identity,
                                     &fingerprint, &read));
    QVERIFY(identity == someFile());
    QCOMPARE(fingerprint, kFingerprint);
    QCOMPARE(read, duration);
}

void TestChromaprintEntry::entryNotWholeIsNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = ChromaprintEntry::encode(someFile(), kFingerprint, 183);
    // A power cut after the rename, before the data reached the disk: the end reads as NULs.
    QByteArray nuls = whole;
    // Overwrites the last 10 bytes in place, so the length stays that of a whole entry.
    for (int i = nuls.size() - 10; i < nuls.size(); ++i) {
        nuls[i] = '\0';
    }
    QTest::newRow("end as NULs") << nuls;
    QTest::newRow("cut short") << whole.left(whole.size() - 10);
    QTest::newRow("a byte more") << whole + 'A';
    // Keeps the header line up to and including its newline, with no fingerprint after it.
    QTest::newRow("header only") << whole.left(whole.indexOf('\n') + 1);
    // The older form cannot tell a cut entry from a whole one.
    const QByteArray older =
        "corvalen-cp 1 2049 1234567 4321000 1700000000123456789 183\n" + kFingerprint.toUtf8();
    QTest::newRow("older form") << older;
    QTest::newRow("older form, end as NULs") << older.left(older.size() - 10) + QByteArray(10, '\0');
}

void TestChromaprintEntry::entryNotWholeIsNone()
{
    QFETCH(QByteArray, bytes);
    FileIdentity identity;
    QString fingerprint;
    // Decoded without a duration argument; if a row is wrongly accepted, the fingerprint that was
    // read is printed.
    QVERIFY2(!ChromaprintEntry::decode(bytes, &identity, &fingerprint), qPrintable(fingerprint));
}

QTEST_GUILESS_MAIN(TestChromaprintEntry)
#include "tst_chromaprintentry.moc"
