/*
 * Tests Tags, which holds a track's tag values as QObject properties. The tests cover the defaults
 * of a new object, writing and reading every tag by name through setProperty and property, and the
 * toString summary. They also cover cover art, which is read from the audio file at path() and
 * cannot be set. ProposedTags overrides two virtual getters, and the toString and property checks
 * show that both paths call those overrides instead of reading stored fields. The file-based tests
 * take their audio files from AudioFixtures.
 */
#include "model/tags.h"

#include "audiofixtures.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands in for a Fix: answers a virtual getter from elsewhere.
class ProposedTags : public Tags
{
public:
    // Fixed answers that differ from anything a test stores, so a check can tell whether the
    // override or the stored field was read.
    QString albumString() const override { return QStringLiteral("Proposed Album"); }
    int year() const override { return 1999; }
};

} // namespace

class TestTags : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void coverArtIsReadOnly();
    void toStringOfNewTags();
    void toStringUsesVirtualGetters();
    void toStringKeepsPlaceholdersInValues();
    void propertiesByName_data();
    void propertiesByName();
    void propertyReadCallsOverride();
    void coverArtWithoutPicture_data();
    void coverArtWithoutPicture();
    void coverArtFromFile();
};

void TestTags::defaults()
{
    const Tags tags;
    // Disk number and disk count start at 1 while track numbers and year start at 0; the strings
    // below must be null, not merely empty.
    QCOMPARE(tags.diskNumber(), 1);
    QCOMPARE(tags.diskCount(), 1);
    QCOMPARE(tags.trackNumber(), 0);
    QCOMPARE(tags.trackCount(), 0);
    QCOMPARE(tags.year(), 0);
    QCOMPARE(tags.length(), 0);
    QCOMPARE(tags.compilation(), false);
    QVERIFY(tags.title().isNull());
    QVERIFY(tags.albumString().isNull());
    QVERIFY(tags.artistString().isNull());
    QVERIFY(tags.comment().isNull());
    QVERIFY(tags.path().isNull());
    QVERIFY(tags.coverArt().isNull());
}

void TestTags::coverArtIsReadOnly()
{
    // Works on a copy inside a temporary directory, which is removed when dir leaves scope.
    QTemporaryDir dir;
    Tags tags;
    tags.setPath(AudioFixtures::copyTo(dir.path(), QStringLiteral("flac")));
    const QImage before = tags.coverArt();
    QVERIFY(!before.isNull());
    // Writing coverArt by name fails, and the picture read from the file stays the same.
    QVERIFY(!tags.setProperty("coverArt", QVariant::fromValue(QImage(4, 4, QImage::Format_RGB32))));
    QCOMPARE(tags.coverArt(), before);
}

void TestTags::toStringOfNewTags()
{
    // The template is "[@Tags title, album (track/trackCount disk/diskCount) by albumArtist]"; new
    // Tags fill it with empty text, 0/0 and 1/1.
    QCOMPARE(Tags().toString(), QStringLiteral("[@Tags ,  (0/0 1/1) by ]"));
}

void TestTags::toStringUsesVirtualGetters()
{
    ProposedTags tags;
    tags.setTitle(QStringLiteral("Song"));
    tags.setTrackNumber(3);
    tags.setTrackCount(12);
    tags.setDiskNumber(2);
    tags.setDiskCount(2);
    tags.setAlbumArtist(QStringLiteral("Band"));
    // The album comes from the override, not from anything stored, and the name after "by" is the
    // album artist, not artistString.
    QCOMPARE(tags.toString(), QStringLiteral("[@Tags Song, Proposed Album (3/12 2/2) by Band]"));
}

void TestTags::toStringKeepsPlaceholdersInValues()
{
    Tags tags;
    tags.setTitle(QStringLiteral("100%1 Pure"));
    tags.setAlbumString(QStringLiteral("%3 and %7"));
    tags.setTrackNumber(7);
    tags.setAlbumArtist(QStringLiteral("%2%"));
    // Values holding %1, %3 or %7 must appear literally. Filling the template with chained arg()
    // calls would let a later argument replace a marker inside an earlier value.
    QCOMPARE(tags.toString(), QStringLiteral("[@Tags 100%1 Pure, %3 and %7 (7/0 1/1) by %2%]"));
}

void TestTags::propertiesByName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("title") << QByteArray("title") << QVariant(QStringLiteral("T"));
    QTest::newRow("albumString") << QByteArray("albumString") << QVariant(QStringLiteral("Al"));
    QTest::newRow("artistString") << QByteArray("artistString") << QVariant(QStringLiteral("Ar"));
    QTest::newRow("artistSort") << QByteArray("artistSort") << QVariant(QStringLiteral("As"));
    QTest::newRow("albumArtist") << QByteArray("albumArtist") << QVariant(QStringLiteral("Aa"));
    QTest::newRow("albumArtistSort") << QByteArray("albumArtistSort") << QVariant(QStringLiteral("Aas"));
    QTest::newRow("compilation") << QByteArray("compilation") << QVariant(true);
    QTest::newRow("composer") << QByteArray("composer") << QVariant(QStringLiteral("C"));
    QTest::newRow("composerSort") << QByteArray("composerSort") << QVariant(QStringLiteral("Cs"));
    QTest::newRow("genre") << QByteArray("genre") << QVariant(QStringLiteral("G"));
    QTest::newRow("lyrics") << QByteArray("lyrics") << QVariant(QStringLiteral("L"));
    QTest::newRow("trackNumber") << QByteArray("trackNumber") << QVariant(7);
    QTest::newRow("trackCount") << QByteArray("trackCount") << QVariant(12);
    QTest::newRow("diskNumber") << QByteArray("diskNumber") << QVariant(2);
    QTest::newRow("diskCount") << QByteArray("diskCount") << QVariant(3);
    QTest::newRow("year") << QByteArray("year") << QVariant(2001);
    QTest::newRow("comment") << QByteArray("comment") << QVariant(QStringLiteral("Co"));
}

void TestTags::propertiesByName()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    Tags tags;
    // Seventeen rows cover every definition except coverArt; each one must be writable by name and
    // read back equal.
    QVERIFY(tags.setProperty(name.constData(), value));
    QCOMPARE(tags.property(name.constData()), value);
}

void TestTags::propertyReadCallsOverride()
{
    ProposedTags tags;
    tags.setAlbumString(QStringLiteral("Stored"));
    // property() goes through the virtual getter, so the stored "Stored" is hidden by the
    // override.
    QCOMPARE(tags.property("albumString").toString(), QStringLiteral("Proposed Album"));
    QCOMPARE(tags.property("year").toInt(), 1999);
}

void TestTags::coverArtWithoutPicture_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("mp3 without picture") << QStringLiteral("mp3-id3v1");
    // An empty kind selects a path that does not exist.
    QTest::newRow("missing file") << QString();
}

void TestTags::coverArtWithoutPicture()
{
    QFETCH(QString, kind);
    Tags tags;
    tags.setPath(kind.isEmpty() ? QStringLiteral("/nonexistent/none.mp3") : AudioFixtures::path(kind));
    // A file without a picture and a missing file both yield a null image rather than an error.
    QVERIFY(tags.coverArt().isNull());
}

void TestTags::coverArtFromFile()
{
    Tags tags;
    tags.setPath(AudioFixtures::path(QStringLiteral("mp3")));
    // If the fixture could not be provided, the failure message carries the fixture's own error
    // text.
    QVERIFY2(!tags.path().isEmpty(), qPrintable(AudioFixtures::errorString()));
    const QImage image = tags.coverArt();
    // The fixture mp3 embeds a 48x48 picture.
    QCOMPARE(image.size(), QSize(48, 48));
}

QTEST_GUILESS_MAIN(TestTags)
#include "tst_tags.moc"
