/*
 * Checks the fixed table that TagDefinition::all() builds: its order, names, keys, labels, types
 * and listed flags, lookup by name, the ranges of the integer definitions, and how each definition
 * decides whether a QVariant is empty or whether two values differ. Each data-driven slot pairs an
 * x_data method, which adds columns and rows, with a method x that fetches them through QFETCH.
 * The column names and types in the two methods must match. The digest slot compares
 * ImageTagDefinition::digest with a SHA-1 of PNG bytes made by PictureFixture.
 */
#include "model/tagdefinition.h"

#include "picturefixture.h"

#include <QCryptographicHash>
#include <QImage>
#include <QtTest>

class TestTagDefinition : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each private slot as a test; a slot named x_data supplies rows to slot x, which
    // then runs once per row under that row's tag.
    void list_data();
    void list();
    void lookup();
    void ranges();
    void isEmpty_data();
    void isEmpty();
    void differs_data();
    void differs();
    void digest();
};

void TestTagDefinition::list_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("listed");

    // Enum values go into the table as int so the column uses a built-in meta type; list() casts
    // the definition's type to int before comparing.
    const int image = int(TagTypeCode::Image), text = int(TagTypeCode::String),
              number = int(TagTypeCode::Int), flag = int(TagTypeCode::Bool);
    // Plain C strings keep the table a constant array; they become QStrings only when each test
    // row is added.
    struct Row
    {
        const char *name, *key, *label;
        int type;
        bool listed;
    };
    // Rows must appear in the exact order all() returns them, because a row's index is its
    // position here: inserting a row shifts every later index. The empty keys for trackCount and
    // diskCount mark definitions that carry no key.
    const Row rows[] = {
        {"coverArt", "COVER", "Cover", image, true},
        {"title", "TITLE", "Title", text, true},
        {"artistString", "ARTIST", "Artist", text, true},
        {"artistSort", "ARTISTSORT", "Sort Artist as", text, false},
        {"albumString", "ALBUM", "Album", text, true},
        {"albumArtist", "ALBUMARTIST", "Album Artist", text, false},
        {"albumArtistSort", "ALBUMARTISTSORT", "Sort Album Artist as", text, false},
        {"composer", "COMPOSER", "Composer", text, true},
        {"composerSort", "COMPOSERSORT", "Sort Composer as", text, false},
        {"genre", "GENRE", "Genre", text, true},
        {"lyrics", "LYRICS", "Lyrics", text, true},
        {"trackNumber", "TRACKNUMBER", "Track #", number, true},
        {"trackCount", "", "Track Count", number, false},
        {"diskNumber", "DISCNUMBER", "Disk #", number, false},
        {"diskCount", "", "Disk Count", number, false},
        {"year", "DATE", "Year", number, true},
        {"compilation", "COMPILATION", "Compilation", flag, false},
        {"comment", "COMMENT", "Comment", text, false},
    };
    // Counts from 0 in table order, so coverArt is 0 and albumString is 4, the value lookup()
    // expects.
    int index = 0;
    for (const Row &row : rows) {
        // The definition name doubles as the row tag, so a failure reports which definition broke.
        QTest::newRow(row.name) << index++ << QString::fromLatin1(row.name) << QString::fromLatin1(row.key)
                                << QString::fromLatin1(row.label) << row.type << row.listed;
    }
}

void TestTagDefinition::list()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(int, type);
    QFETCH(bool, listed);

    // Checked on every row, so a definition added to or dropped from all() fails here even when
    // the row being compared is unchanged.
    QCOMPARE(TagDefinition::all().size(), 18);
    const TagDefinition *definition = TagDefinition::all().at(index);
    QCOMPARE(definition->name(), name);
    // The Latin-1 property name must equal the definition name, which ties each definition to the
    // Tags property it reads and writes.
    QCOMPARE(QString::fromLatin1(definition->propertyName()), name);
    QCOMPARE(definition->key(), key);
    QCOMPARE(definition->key().isEmpty(), key.isEmpty());
    QCOMPARE(definition->label(), label);
    QCOMPARE(int(definition->type()), type);
    QCOMPARE(definition->isListed(), listed);
    // Position, indexOf and forName must agree: forName returns the very pointer held in all(),
    // not an equal copy.
    QCOMPARE(TagDefinition::indexOf(name), index);
    QCOMPARE(TagDefinition::forName(name), definition);
}

void TestTagDefinition::lookup()
{
    QCOMPARE(TagDefinition::indexOf(QStringLiteral("albumString")), 4);
    // An unknown name gives -1 rather than an error.
    QCOMPARE(TagDefinition::indexOf(QStringLiteral("nope")), -1);
    QCOMPARE(TagDefinition::indexOf(QStringLiteral("Title")), -1); // names are case-sensitive
    // A null name finds no definition.
    QCOMPARE(TagDefinition::forName(QString()), nullptr);
    // Built once: the same objects every time.
    QCOMPARE(TagDefinition::all().first(), TagDefinition::forName(QStringLiteral("coverArt")));
}

void TestTagDefinition::ranges()
{
    // For every definition, the cast succeeds exactly when the type is Int, so Int definitions and
    // IntTagDefinition objects are the same set. Of the five Int rows, year is capped at 2050 and
    // the other four at 9999, all with minimum 0.
    for (const TagDefinition *definition : TagDefinition::all()) {
        const auto *integer = dynamic_cast<const IntTagDefinition *>(definition);
        QCOMPARE(integer != nullptr, definition->type() == TagTypeCode::Int);
        if (integer) {
            QCOMPARE(integer->minimum(), 0);
            QCOMPARE(integer->maximum(), definition->name() == QLatin1String("year") ? 2050 : 9999);
        }
    }
}

void TestTagDefinition::isEmpty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("empty");

    // A real 4x4 picture, filled so its pixels are defined, gives the one image row that must
    // count as set.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);

    // The image definition accepts either a QImage or raw bytes. An invalid variant, a null image
    // and an empty byte array are all empty, while any non-empty bytes count as set even when they
    // are not a picture.
    QTest::newRow("image invalid") << "coverArt" << QVariant() << true;
    QTest::newRow("image null") << "coverArt" << QVariant(QImage()) << true;
    QTest::newRow("image") << "coverArt" << QVariant(picture) << false;
    QTest::newRow("image no bytes") << "coverArt" << QVariant(QByteArray()) << true;
    QTest::newRow("image bytes") << "coverArt" << QVariant(QByteArray("digest")) << false;
    QTest::newRow("text invalid") << "title" << QVariant() << true;
    QTest::newRow("text null") << "title" << QVariant(QString()) << true;
    // Only a zero-length string is empty; the single space on the next row counts as a value.
    QTest::newRow("text empty") << "title" << QVariant(QStringLiteral("")) << true;
    QTest::newRow("text blank") << "title" << QVariant(QStringLiteral(" ")) << false;
    QTest::newRow("text") << "title" << QVariant(QStringLiteral("Song")) << false;
    QTest::newRow("int invalid") << "year" << QVariant() << true;
    // Zero is empty but -1 is not, so an integer counts as empty only when it equals zero, not
    // when it is zero or less.
    QTest::newRow("int zero") << "year" << QVariant(0) << true;
    QTest::newRow("int negative") << "year" << QVariant(-1) << false;
    QTest::newRow("int") << "trackCount" << QVariant(12) << false;
    QTest::newRow("bool invalid") << "compilation" << QVariant() << true;
    // For a flag, false is a real value; only a missing variant is empty.
    QTest::newRow("bool false") << "compilation" << QVariant(false) << false;
    QTest::newRow("bool true") << "compilation" << QVariant(true) << false;
}

void TestTagDefinition::isEmpty()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(bool, empty);
    // Every row names a known definition, because forName's result is used without a check.
    QCOMPARE(TagDefinition::forName(name)->isEmpty(value), empty);
}

void TestTagDefinition::differs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("differ");

    // red and otherRed are separate images with equal pixels; the "images equal" row expects no
    // difference, so images are compared by content, not by object.
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage otherRed(4, 4, QImage::Format_RGB32);
    otherRed.fill(Qt::red);
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);

    // Text comparison is case-sensitive: "song" and "Song" differ.
    QTest::newRow("text case") << "title" << QVariant(QStringLiteral("song"))
                               << QVariant(QStringLiteral("Song")) << true;
    QTest::newRow("text equal") << "title" << QVariant(QStringLiteral("Song"))
                                << QVariant(QStringLiteral("Song")) << false;
    QTest::newRow("int equal") << "trackCount" << QVariant(12) << QVariant(12) << false;
    QTest::newRow("int") << "year" << QVariant(1999) << QVariant(2001) << true;
    QTest::newRow("bool") << "compilation" << QVariant(false) << QVariant(true) << true;
    QTest::newRow("bool equal") << "compilation" << QVariant(false) << QVariant(false) << false;
    QTest::newRow("images equal") << "coverArt" << QVariant(red) << QVariant(otherRed) << false;
    QTest::newRow("images") << "coverArt" << QVariant(red) << QVariant(blue) << true;
    // Byte arrays are compared by content, so a single changed byte ("abc" against "abd") counts
    // as a difference.
    QTest::newRow("bytes equal") << "coverArt" << QVariant(QByteArray("abc")) << QVariant(QByteArray("abc"))
                                 << false;
    QTest::newRow("bytes") << "coverArt" << QVariant(QByteArray("abc")) << QVariant(QByteArray("abd"))
                           << true;
}

void TestTagDefinition::differs()
{
    QFETCH(QString, name);
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, differ);
    const TagDefinition *definition = TagDefinition::forName(name);
    // Both argument orders are checked, so differs must give the same answer whichever value comes
    // first.
    QCOMPARE(definition->differs(a, b), differ);
    QCOMPARE(definition->differs(b, a), differ);
}

void TestTagDefinition::digest()
{
    const QByteArray png = PictureFixture::pngBytes(Qt::red);
    // The digest equals the SHA-1 of the encoded file bytes themselves, not of decoded pixels, so
    // the same picture encoded another way gives another digest.
    QCOMPARE(ImageTagDefinition::digest(png), QCryptographicHash::hash(png, QCryptographicHash::Sha1));
    QVERIFY(ImageTagDefinition::digest(png) !=
            ImageTagDefinition::digest(PictureFixture::pngBytes(Qt::blue)));
    // No picture and a picture Qt cannot read both count as none.
    QVERIFY(ImageTagDefinition::digest(QByteArray()).isEmpty());
    QVERIFY(ImageTagDefinition::digest(QByteArray("not a picture at all")).isEmpty());
}

// Builds a main with a QCoreApplication and no GUI, which is enough for QImage. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTagDefinition)
#include "tst_tagdefinition.moc"
