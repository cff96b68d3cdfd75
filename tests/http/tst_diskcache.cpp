/*
 * Checks which answers DiskCache accepts for storage, judged only by the Content-Type header in
 * the metadata. For each row, prepare() must return a device exactly when the row says the answer
 * is admitted. When it does, the test writes a body, inserts the device and reads the same bytes
 * back through data() for the same URL. Every row uses a cache in a new temporary directory, so no
 * row can see another row's entry.
 */
#include "http/diskcache.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestDiskCache : public QObject
{
    Q_OBJECT

private slots:
    void prepare_data();
    void prepare();
};

void TestDiskCache::prepare_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("xml") << QByteArray("Content-Type") << QByteArray("text/xml; charset=utf-8") << true;
    QTest::newRow("json") << QByteArray("Content-Type") << QByteArray("application/json") << true;
    QTest::newRow("image") << QByteArray("Content-Type") << QByteArray("image/jpeg") << false;
    // These two rows show the match is exact about case: "Text/html" is refused, and so is a
    // lower-case header name. The xml row shows that a charset parameter after the type does not
    // stop admission.
    QTest::newRow("upper-case type") << QByteArray("Content-Type") << QByteArray("Text/html") << false;
    QTest::newRow("lower-case name") << QByteArray("content-type") << QByteArray("text/html") << false;
    QTest::newRow("none") << QByteArray("X-Other") << QByteArray("text/html") << false;
}

void TestDiskCache::prepare()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(bool, admitted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DiskCache cache;
    cache.setCacheDirectory(dir.path());

    QNetworkCacheMetaData metaData;
    metaData.setUrl(QUrl(QStringLiteral("http://example.org/doc")));
    metaData.setSaveToDisk(true);
    metaData.setRawHeaders({{name, type}});
    QIODevice *device = cache.prepare(metaData);
    QCOMPARE(device != nullptr, admitted);
    if (device) {
        device->write("<doc/>");
        cache.insert(device);
        const std::unique_ptr<QIODevice> stored(cache.data(metaData.url()));
        QVERIFY(stored);
        QCOMPARE(stored->readAll(), QByteArray("<doc/>"));
    }
}

QTEST_GUILESS_MAIN(TestDiskCache)
#include "tst_diskcache.moc"
