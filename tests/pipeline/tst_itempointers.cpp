/*
 * Tests the registration of the item pointer types and itemProperty, which reads an object back
 * out of a QObject property. The cases check three things. Each pointer type must resolve by its
 * registered name and convert to QObject*. A guarded pointer must read as null once its object is
 * deleted. Plain QObject* values, values of another class, text, a missing property and a null
 * owner must give the right pointer or null.
 */
#include "pipeline/itempointers.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/release.h"
#include "model/track.h"

#include <QtTest>

class TestItemPointers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registeredNames_data();
    void registeredNames();
    void guardedPointerProperty();
    void otherValues();
};

void TestItemPointers::initTestCase()
{
    // The second call checks that registering again leaves the lookups below working.
    registerItemPointerTypes();
    registerItemPointerTypes();
}

void TestItemPointers::registeredNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("track") << QByteArray("TrackPointer") << qMetaTypeId<TrackPointer>();
    QTest::newRow("album") << QByteArray("AlbumPointer") << qMetaTypeId<AlbumPointer>();
    QTest::newRow("artist") << QByteArray("ArtistPointer") << qMetaTypeId<ArtistPointer>();
    QTest::newRow("release") << QByteArray("ReleasePointer") << qMetaTypeId<ReleasePointer>();
    QTest::newRow("fix") << QByteArray("FixPointer") << qMetaTypeId<FixPointer>();
}

void TestItemPointers::registeredNames()
{
    QFETCH(QByteArray, name);
    QFETCH(int, type);
    // Both checks matter: the name must resolve to the id qMetaTypeId gives, and the QObject*
    // converter is what lets a property holding one of these types be read as a plain QObject
    // pointer.
    QCOMPARE(QMetaType::type(name.constData()), type);
    QVERIFY(QMetaType::hasRegisteredConverterFunction(type, QMetaType::QObjectStar));
}

void TestItemPointers::guardedPointerProperty()
{
    QObject reply;
    auto *track = new Track;
    // The property holds a TrackPointer rather than a QObject*, so itemProperty has to unwrap it.
    reply.setProperty("track", QVariant::fromValue(TrackPointer(track)));
    QCOMPARE(itemProperty<Track>(&reply, "track"), track);
    QCOMPARE(reply.property("track").value<QObject *>(), track);

    auto *fix = new Fix(track);
    reply.setProperty("fix", QVariant::fromValue(FixPointer(fix)));
    QCOMPARE(itemProperty<Fix>(&reply, "fix"), fix);

    // Deleted while the request was out.
    delete track;
    // The guarded pointer must give null here rather than the freed address, and deleting the
    // track is expected to take the fix with it.
    QCOMPARE(itemProperty<Track>(&reply, "track"), static_cast<Track *>(nullptr));
    QCOMPARE(itemProperty<Fix>(&reply, "fix"), static_cast<Fix *>(nullptr));
}

void TestItemPointers::otherValues()
{
    QObject reply;
    Track track;
    // A plain QObject* value, with no guarded wrapper, is accepted as well.
    reply.setProperty("plain", QVariant::fromValue<QObject *>(&track));
    QCOMPARE(itemProperty<Track>(&reply, "plain"), &track);

    Album *album = Album::create(QStringLiteral("item pointers"));
    reply.setProperty("album", QVariant::fromValue(AlbumPointer(album)));
    QCOMPARE(itemProperty<Album>(&reply, "album"), album);
    // A pointer to another class is no track.
    QCOMPARE(itemProperty<Track>(&reply, "album"), static_cast<Track *>(nullptr));

    // A string value, a property that was never set and a null owner all have to give null instead
    // of failing.
    reply.setProperty("text", QStringLiteral("track"));
    QCOMPARE(itemProperty<Track>(&reply, "text"), static_cast<Track *>(nullptr));
    QCOMPARE(itemProperty<Track>(&reply, "none"), static_cast<Track *>(nullptr));
    QCOMPARE(itemProperty<Track>(nullptr, "track"), static_cast<Track *>(nullptr));
    Album::deleteAll();
}

QTEST_GUILESS_MAIN(TestItemPointers)
#include "tst_itempointers.moc"
