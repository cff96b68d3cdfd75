/*
 * Tests LocalCache, a per-name cache that stores byte values in files under hashed two-level paths
 * inside its folder. Each test gets its cache through freshCache, which empties the folder and
 * makes the cache read the fixture's m_now as its clock, so entry ages are set by moving m_now.
 * The tests check entry paths, staleness against maxSeconds, size trimming against maxSize,
 * readers that run during writes, several threads sharing one instance, links and stray paths, and
 * oversized files. Instances are shared by name for the whole run, so settings such as maxSize or
 * maxSeconds carry over between tests and data rows that use the same name.
 */
#include "http/localcache.h"

#include "model/artist.h"

#include <QAtomicInt>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <unistd.h>
#include <thread>
#include <vector>

// Each slot is one test; a slot with a matching _data slot runs once per row that the _data slot
// adds.
class TestLocalCache : public QObject
{
    Q_OBJECT

private slots:
    void hash_data();
    void hash();
    void directory();
    void insertAndValue();
    void missingValue();
    void neverStale();
    void age_data();
    void age();
    void rewriteRenewsAge();
    void concurrentReaderSeesWholeEntries();
    void noLimitNeverTrims();
    void belowLimitLosesNothing();
    void trimsOldestAtHundredthInsert();
    void expireWithoutLimitKeepsEverything();
    void oneWalkAtATime();
    void sharedBySeveralThreads();
    void linksAreNoEntries_data();
    void linksAreNoEntries();
    void onlyEntryPathsStored_data();
    void onlyEntryPathsStored();
    void oversizeEntryIsRemoved_data();
    void oversizeEntryIsRemoved();
    void cacheFolderMadeAgain();

private:
    // A cache of its own for each test, driven by a clock the test moves.
    LocalCache *freshCache(const QString &name);
    // Lists every regular file under the cache folder, hidden ones included, so temporary or
    // leftover files written next to an entry are counted as well.
    static QStringList entryFiles(const LocalCache *cache);
    // Adds up the on-disk sizes of the files that entryFiles finds; the trimming tests compare
    // this with the limit.
    static qint64 totalSize(const LocalCache *cache);

    // Fixed starting time for the clock; the tests that move it either set it back at the end or
    // only ever move it forward.
    QDateTime m_now = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
};

LocalCache *TestLocalCache::freshCache(const QString &name)
{
    // The instance is looked up by name and may already exist from an earlier data row, so only
    // its folder and clock are reset here, not its limits.
    LocalCache *cache = LocalCache::instance(name);
    QDir(cache->directory()).removeRecursively();
    // The lambda captures the fixture, so every later age check by this cache reads whatever m_now
    // holds at that moment.
    cache->setClock([this] { return m_now; });
    return cache;
}

QStringList TestLocalCache::entryFiles(const LocalCache *cache)
{
    QStringList files;
    QDirIterator it(cache->directory(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    return files;
}

qint64 TestLocalCache::totalSize(const LocalCache *cache)
{
    qint64 total = 0;
    for (const QString &file : entryFiles(cache)) {
        total += QFileInfo(file).size();
    }
    return total;
}

void TestLocalCache::hash_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");
    // The expected paths are fixed values: hash() must give the same path for the same key on
    // every run. The "negative" row's path begins with '-'.
    QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("1/m/b1flp9hsk2x");
    QTest::newRow("empty") << QString() << QStringLiteral("7/a/0mnamjje8q");
    QTest::newRow("negative") << QStringLiteral("a") << QStringLiteral("-/1/txe3oespkl6");
    QTest::newRow("utf-8") << QStringLiteral("Bj\u00f6rk") << QStringLiteral("a/q/im3uqa862t");
    QTest::newRow("request key") << QStringLiteral("https://musicbrainz.org/ws/2/artist/x||0")
                                 << QStringLiteral("1/9/b0b5jjukm55");
}

void TestLocalCache::hash()
{
    QFETCH(QString, key);
    QFETCH(QString, path);
    QCOMPARE(LocalCache::hash(key), path);
    // hashNumber is checked to be the same characters as hash with the slashes removed.
    QCOMPARE(LocalCache::hashNumber(key), QString(path).remove(QLatin1Char('/')));
}

void TestLocalCache::directory()
{
    LocalCache *cache = LocalCache::instance(QStringLiteral("mb"));
    // Asking twice with one name gives the same object, and a different name gives a different
    // one.
    QCOMPARE(LocalCache::instance(QStringLiteral("mb")), cache);
    QVERIFY(LocalCache::instance(QStringLiteral("lf")) != cache);
    QCOMPARE(cache->directory(),
             QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/mb/"));
    // Default limits of a new instance, before any test changes them.
    QCOMPARE(cache->maxSeconds(), 2592000u);
    QCOMPARE(cache->maxSize(), qint64(104857600));
}

void TestLocalCache::insertAndValue()
{
    LocalCache *cache = freshCache(QStringLiteral("insert"));
    const QString path = LocalCache::hash(QStringLiteral("abc"));
    QVERIFY(!cache->isCached(path));
    cache->insert(path, "first");
    // The entry lands at the folder plus the hashed path, with its subfolders created as needed.
    QVERIFY(QFileInfo(cache->directory() + QStringLiteral("1/m/b1flp9hsk2x")).isFile());
    QVERIFY(cache->isCached(path));
    QCOMPARE(cache->value(path), QByteArray("first"));
    // Overwriting with a longer value and then a shorter one checks that nothing of the earlier
    // content is left after the new value.
    cache->insert(path, "second, longer");
    QCOMPARE(cache->value(path), QByteArray("second, longer"));
    cache->insert(path, "3rd");
    QCOMPARE(cache->value(path), QByteArray("3rd"));
    // An empty value is an entry too ("no lyrics").
    cache->insert(path, QByteArray());
    QVERIFY(cache->isCached(path));
    QCOMPARE(cache->value(path), QByteArray());
    // Nothing but the entry itself is left behind.
    QCOMPARE(entryFiles(cache).size(), 1);
}

void TestLocalCache::missingValue()
{
    LocalCache *cache = freshCache(QStringLiteral("missing"));
    // Reading an entry that is not there logs a warning naming its path; ignoreMessage makes the
    // test fail if that warning is not emitted.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("LocalCache::value.*7/a/0mnamjje8q")));
    QCOMPARE(cache->value(LocalCache::hash(QString())), QByteArray());
    QVERIFY(!cache->isCached(LocalCache::hash(QString())));
    QCOMPARE(cache->freshValue(LocalCache::hash(QString())), QByteArray());
}

void TestLocalCache::neverStale()
{
    LocalCache *cache = freshCache(QStringLiteral("never"));
    // With a maximum age of 0, age is not checked: an entry written 23 years before the clock
    // still counts as cached and fresh.
    cache->setMaxSeconds(0);
    m_now = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    cache->insert(QStringLiteral("o/l/d"), "old");
    m_now = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    QVERIFY(cache->isCached(QStringLiteral("o/l/d")));
    QCOMPARE(cache->freshValue(QStringLiteral("o/l/d")), QByteArray("old"));
    // Even with no age limit, a path that was never written is not cached.
    QVERIFY(!cache->isCached(QStringLiteral("n/o/ne")));
}

void TestLocalCache::age_data()
{
    QTest::addColumn<qint64>("secondsLater");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just written") << qint64(0) << true;
    // With maxSeconds 100 an entry is fresh while its age is at least 0 and below 100: 99 s is
    // fresh and 100 s is stale.
    QTest::newRow("one second short") << qint64(99) << true;
    QTest::newRow("at the limit") << qint64(100) << false;
    QTest::newRow("long after") << qint64(86400) << false;
    // An entry whose stamp lies after the clock (age -10 s) counts as stale, not as fresh.
    QTest::newRow("dated in the future") << qint64(-10) << false;
}

void TestLocalCache::age()
{
    QFETCH(qint64, secondsLater);
    QFETCH(bool, fresh);
    LocalCache *cache = freshCache(QStringLiteral("age"));
    cache->setMaxSeconds(100);
    const QDateTime written = m_now;
    cache->insert(QStringLiteral("a/g/e"), "aged");
    m_now = written.addSecs(secondsLater);
    QCOMPARE(cache->isCached(QStringLiteral("a/g/e")), fresh);
    QCOMPARE(cache->freshValue(QStringLiteral("a/g/e")), fresh ? QByteArray("aged") : QByteArray());
    // A stale entry is still on disk and readable; only its age has run out.
    QCOMPARE(cache->value(QStringLiteral("a/g/e")), QByteArray("aged"));
    // Puts the clock back so the next data row starts from the same time and does not inherit an
    // offset.
    m_now = written;
}

void TestLocalCache::rewriteRenewsAge()
{
    LocalCache *cache = freshCache(QStringLiteral("rewrite"));
    cache->setMaxSeconds(100);
    const QDateTime start = m_now;
    cache->insert(QStringLiteral("r/e/w"), "old");
    // At 150 s the first write is stale. The rewrite at 150 s restarts the age, so the entry stays
    // fresh up to 249 s and turns stale at exactly 250 s (150 + 100).
    m_now = start.addSecs(150);
    QVERIFY(!cache->isCached(QStringLiteral("r/e/w")));
    cache->insert(QStringLiteral("r/e/w"), "new");
    QVERIFY(cache->isCached(QStringLiteral("r/e/w")));
    m_now = start.addSecs(249);
    QVERIFY(cache->isCached(QStringLiteral("r/e/w")));
    m_now = start.addSecs(250);
    QVERIFY(!cache->isCached(QStringLiteral("r/e/w")));
    m_now = start;
}

void TestLocalCache::concurrentReaderSeesWholeEntries()
{
    LocalCache *cache = freshCache(QStringLiteral("concurrent"));
    const QString path = LocalCache::hash(QStringLiteral("shared entry"));
    // The two values differ in size and content, so a read that caught a write part way through
    // would match neither and is counted as torn.
    const QByteArray small(300000, 'a');
    const QByteArray large(900000, 'b');
    cache->insert(path, small);

    std::atomic<bool> done{false};
    QAtomicInt reads;
    QAtomicInt torn;
    std::thread reader([&] {
        while (!done) {
            // The reader fetches the instance by name on its own thread and reads as fast as it
            // can while the main thread keeps rewriting the same entry.
            const QByteArray seen = LocalCache::instance(QStringLiteral("concurrent"))->value(path);
            if (seen != small && seen != large) {
                torn.ref();
            }
            reads.ref();
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Alternates between the values, starting with large at i = 0, so that every write changes
        // both the length and the content of the file.
        cache->insert(path, i % 2 ? small : large);
    }
    done = true;
    reader.join();
    // At least one read must have happened, or the torn count of zero would prove nothing.
    QVERIFY(reads.loadRelaxed() > 0);
    QCOMPARE(torn.loadRelaxed(), 0);
}

void TestLocalCache::noLimitNeverTrims()
{
    LocalCache *cache = freshCache(QStringLiteral("nolimit"));
    // A maxSize of 0 turns trimming off: 150 inserts pass the check at the hundredth and all 150
    // files stay.
    cache->setMaxSize(0);
    const QByteArray value(2000, 'x');
    for (int i = 0; i < 150; ++i) {
        cache->insert(LocalCache::hash(QString::number(i)), value);
    }
    QCOMPARE(entryFiles(cache).size(), 150);
}

void TestLocalCache::belowLimitLosesNothing()
{
    LocalCache *cache = freshCache(QStringLiteral("below"));
    cache->setMaxSize(112000);
    const QByteArray value(1000, 'x');
    for (int i = 0; i < 100; ++i) {
        // Each entry gets its own second, so the entries are ordered by age when trimming looks at
        // them.
        m_now = m_now.addSecs(1);
        cache->insert(LocalCache::hash(QString::number(i)), value);
    }
    // 100000 bytes are below 90% of the limit (100800).
    QCOMPARE(entryFiles(cache).size(), 100);
    // expire() returns the total size of what is left, here all 100 entries of 1000 bytes.
    QCOMPARE(cache->expire(), qint64(100000));
    QCOMPARE(entryFiles(cache).size(), 100);
}

void TestLocalCache::trimsOldestAtHundredthInsert()
{
    LocalCache *cache = freshCache(QStringLiteral("trim"));
    // Trimming brings the total below 90% of 50000, which is 45000. Whole 1000-byte entries give
    // at most 44, that is 44000 bytes.
    cache->setMaxSize(50000);
    const QByteArray value(1000, 'x');
    auto key = [](int i) { return LocalCache::hash(QStringLiteral("entry %1").arg(i)); };

    // Stamp the entries in an order unrelated to where their files lie on disk.
    for (int i = 1; i <= 99; ++i) {
        m_now = m_now.addSecs(1);
        cache->insert(key(i), value);
    }
    // The size is looked at only once per hundred inserts.
    QCOMPARE(entryFiles(cache).size(), 99);

    m_now = m_now.addSecs(1);
    cache->insert(key(100), value);
    // Below 90% of 50000 means at most 44 entries of 1000 bytes: the 44 newest.
    QCOMPARE(totalSize(cache), qint64(44000));
    for (int i = 1; i <= 100; ++i) {
        // Entries 57 to 100 are the 44 newest, so only they survive the trim at the hundredth
        // insert.
        QVERIFY2(cache->isCached(key(i)) == (i > 56), qPrintable(QString::number(i)));
    }

    // The estimate passes the limit long before the next check, which comes at insert 200.
    for (int i = 101; i <= 199; ++i) {
        m_now = m_now.addSecs(1);
        cache->insert(key(i), value);
    }
    // From inserts 101 to 199 the total is over the limit from roughly the seventh one on, yet
    // nothing is trimmed: 44 kept plus 99 new files.
    QCOMPARE(entryFiles(cache).size(), 44 + 99);
    m_now = m_now.addSecs(1);
    cache->insert(key(200), value);
    QCOMPARE(totalSize(cache), qint64(44000));
    for (int i = 1; i <= 200; ++i) {
        // At insert 200 the 144 files are trimmed to the 44 newest, entries 157 to 200.
        QVERIFY2(cache->isCached(key(i)) == (i > 156), qPrintable(QString::number(i)));
    }
}

void TestLocalCache::expireWithoutLimitKeepsEverything()
{
    LocalCache *cache = freshCache(QStringLiteral("nolimitexpire"));
    cache->setMaxSize(0);
    for (int i = 0; i < 10; ++i) {
        cache->insert(LocalCache::hash(QString::number(i)), QByteArray(100, 'y'));
    }
    // Without a limit, expire() only reports the total: 10 entries of 100 bytes give 1000, and
    // none is removed.
    QCOMPARE(cache->expire(), qint64(1000));
    QCOMPARE(entryFiles(cache).size(), 10);
}

void TestLocalCache::oneWalkAtATime()
{
    LocalCache *cache = freshCache(QStringLiteral("onewalk"));
    // The hundred entries are written while there is no limit, so no trim happens during the
    // inserts. The limit is set only afterwards, for the two expire() calls.
    cache->setMaxSize(0);
    for (int i = 0; i < 100; ++i) {
        m_now = m_now.addSecs(1);
        cache->insert(LocalCache::hash(QString::number(i)), QByteArray(1000, 'w'));
    }
    cache->setMaxSize(50000);

    // While this thread's walk lets its events run, another thread asks for a walk of its own.
    qint64 otherTotal = -1;
    // The queued lambda runs only when the event loop gets control, which per the comment above is
    // during the first expire() on this thread. It then starts a second expire() on another thread
    // and waits for it to finish.
    QMetaObject::invokeMethod(
        this,
        [&] {
            std::thread other([&] { otherTotal = cache->expire(); });
            other.join();
        },
        Qt::QueuedConnection);
    const qint64 total = cache->expire();

    // The second walk trimmed nothing, so the first one took the cache just below 90%, no further.
    QVERIFY(otherTotal != -1);
    // The first walk stops at 44 entries of 1000 bytes, the largest count below 45000. If the
    // second walk had trimmed as well, there would be fewer.
    QCOMPARE(total, qint64(44000));
    QCOMPARE(totalSize(cache), qint64(44000));
}

void TestLocalCache::sharedBySeveralThreads()
{
    const QString name = QStringLiteral("shared");
    // Clears the folder directly because the instance must first be created by the threads
    // themselves and not by freshCache.
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/') + name)
        .removeRecursively();
    const qint64 maxSize = 60000;

    // All four threads spin on go so that their first instance() calls for the same name happen
    // together.
    std::atomic<bool> go{false};
    QAtomicInt wrongInstance;
    QAtomicInt torn;
    std::vector<std::thread> threads;
    std::vector<LocalCache *> seen(4, nullptr);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            // Obtained by name on each thread at the same moment.
            LocalCache *cache = LocalCache::instance(name);
            seen[size_t(t)] = cache;
            cache->setMaxSize(maxSize);
            for (int i = 0; i < 250; ++i) {
                // Sizes go from 500 to 1100 bytes in steps of 100, and each thread uses its own
                // letter, so a mix of two writes would show up as a mismatch.
                const QByteArray value(500 + (i % 7) * 100, char('a' + t));
                const QString path = LocalCache::hash(QStringLiteral("%1/%2").arg(t).arg(i));
                cache->insert(path, value);
                // Another thread's walk may have trimmed it already, but never leaves part of it.
                const QByteArray back = cache->isCached(path) ? cache->value(path) : value;
                if (back != value && !back.isEmpty()) {
                    torn.ref();
                }
                if (LocalCache::instance(name) != cache) {
                    wrongInstance.ref();
                }
            }
        });
    }
    go = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(wrongInstance.loadRelaxed(), 0);
    QCOMPARE(torn.loadRelaxed(), 0);
    LocalCache *cache = LocalCache::instance(name);
    for (LocalCache *other : seen) {
        QCOMPARE(other, cache);
    }
    // 4 threads × 250 entries far exceed 60000 bytes. After trimming, both the reported and the
    // measured totals must be below 54000 (90%).
    QVERIFY(cache->expire() < maxSize * 9 / 10);
    QVERIFY(totalSize(cache) < maxSize * 9 / 10);
}

void TestLocalCache::linksAreNoEntries_data()
{
    QTest::addColumn<QString>("link");   // relative to the cache's folder
    QTest::addColumn<QString>("target"); // relative to a folder outside the cache
    // Each row places a link at a path inside the cache, relative to its folder, pointing at
    // something in a folder outside the cache. Targets are an outside file, a name that does not
    // exist yet, a folder holding copies under the entry's file name, and a tree that copies the
    // whole entry path.
    QTest::newRow("entry linked to an outside file") << "1/m/b1flp9hsk2x"
                                                     << "victim";
    QTest::newRow("dangling entry link") << "1/m/b1flp9hsk2x"
                                         << "created";
    QTest::newRow("entry folder linked outside") << "1/m"
                                                 << "folder";
    QTest::newRow("top folder linked outside") << "1"
                                               << "folder";
    QTest::newRow("cache's own folder linked outside") << "."
                                                       << "whole";
}

void TestLocalCache::linksAreNoEntries()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    LocalCache *cache = freshCache(QStringLiteral("links"));
    const QString path = LocalCache::hash(QStringLiteral("abc"));
    // Fixes the entry path the rows are built around, so the link names in the rows line up with
    // it.
    QCOMPARE(path, QStringLiteral("1/m/b1flp9hsk2x"));
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("folder/m"))));
    // Copies of the outside file sit where the entry would be found through the "1/m" and "1"
    // links, so reading through a followed link would return "precious".
    QFile::copy(victim, outside.filePath(QStringLiteral("folder/m/b1flp9hsk2x")));
    QFile::copy(victim, outside.filePath(QStringLiteral("folder/b1flp9hsk2x")));
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("whole/1/m"))));
    QFile::copy(victim, outside.filePath(QStringLiteral("whole/1/m/b1flp9hsk2x")));

    // For the "." row, cleanPath drops the trailing slash and the dot, so the cache folder itself
    // becomes the link. freshCache removed it, so the name is free.
    const QString linkPath = QDir::cleanPath(cache->directory() + link);
    // Creates the folders above the link; for the "1/m" and "1" rows this is part of the real
    // cache folder.
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
    QVERIFY(QFile::link(outside.filePath(target), linkPath));

    // What the link leads to is never an answer, nor trimmed.
    QVERIFY(!cache->isCached(path));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("LocalCache::value")));
    QCOMPARE(cache->value(path), QByteArray());
    QCOMPARE(cache->freshValue(path), QByteArray());
    // A limit of 1 byte makes expire() trim everything it counts as an entry; the outside files
    // checked below must survive this.
    cache->setMaxSize(1);
    cache->expire();
    cache->setMaxSize(0);

    // Nor is it written to: the link is replaced by a real entry inside the cache.
    cache->insert(path, "fresh");
    QVERIFY(cache->isCached(path));
    QCOMPARE(cache->value(path), QByteArray("fresh"));
    QCOMPARE(cache->freshValue(path), QByteArray("fresh"));
    const QFileInfo entry(cache->directory() + path);
    QVERIFY(!entry.isSymLink());
    QVERIFY(!QFileInfo(cache->directory() + QStringLiteral("1/m")).isSymLink());
    QVERIFY(!QFileInfo(cache->directory() + QStringLiteral("1")).isSymLink());
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("created"))));
    for (const QString &name :
         {QStringLiteral("victim"), QStringLiteral("folder/m/b1flp9hsk2x"),
          QStringLiteral("folder/b1flp9hsk2x"), QStringLiteral("whole/1/m/b1flp9hsk2x")}) {
        QFile file(outside.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
    }
    // The outside folder must hold exactly what the test put there, so nothing was added by
    // writing through a link.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("folder"), QStringLiteral("victim"), QStringLiteral("whole")}));
    QVERIFY(!QFileInfo(QDir::cleanPath(cache->directory())).isSymLink());
    QCOMPARE(QDir(outside.filePath(QStringLiteral("folder")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("b1flp9hsk2x"), QStringLiteral("m")}));
}

void TestLocalCache::onlyEntryPathsStored_data()
{
    QTest::addColumn<QString>("path");
    // Rows cover paths that climb out of the folder, absolute paths, the wrong number of levels,
    // upper case, an empty path and an unhashed key; each one must be refused with a warning.
    QTest::newRow("climbing out") << "../../../../x";
    QTest::newRow("dots inside") << "1/../../x";
    QTest::newRow("absolute") << "/tmp/x";
    QTest::newRow("one level") << "a/bcd";
    QTest::newRow("three levels") << "a/b/c/d";
    QTest::newRow("upper case") << "A/B/CDE";
    QTest::newRow("empty") << "";
    QTest::newRow("raw key") << "https://musicbrainz.org/ws/2/artist/x||0";
}

void TestLocalCache::onlyEntryPathsStored()
{
    QFETCH(QString, path);
    LocalCache *cache = freshCache(QStringLiteral("paths"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not an entry path")));
    cache->insert(path, "stray");
    QVERIFY(!cache->isCached(path));
    QCOMPARE(entryFiles(cache), QStringList());
    // Checks that no file was written outside the folder either, at the place the raw path would
    // point to.
    QVERIFY(!QFileInfo::exists(QDir::cleanPath(cache->directory() + path)));
    // Whatever the refused path was, its hash is accepted as an entry path.
    QVERIFY(LocalCache::isEntryPath(LocalCache::hash(path)));
}

void TestLocalCache::oversizeEntryIsRemoved_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("kept");
    // kMaxEntrySize itself is still allowed, one byte more is not, and a value far past it (1.5
    // GiB) is refused too.
    QTest::newRow("at the bound") << LocalCache::kMaxEntrySize << true;
    QTest::newRow("one past the bound") << LocalCache::kMaxEntrySize + 1 << false;
    QTest::newRow("1.5 GiB") << qint64(1536) * 1024 * 1024 << false;
}

void TestLocalCache::oversizeEntryIsRemoved()
{
    QFETCH(qint64, size);
    QFETCH(bool, kept);
    LocalCache *cache = freshCache(QStringLiteral("oversize"));
    cache->setMaxSeconds(0); // truncate() stamps the file with the real time
    const QString path = LocalCache::hash(QStringLiteral("big"));
    cache->insert(path, "small");
    // Sparse: no disk space is used, and reading it whole would take the size in memory.
    QVERIFY(::truncate(QFile::encodeName(cache->directory() + path).constData(), off_t(size)) == 0);
    if (kept) {
        QVERIFY(cache->isCached(path));
        // At the bound the whole file is read back at its full size.
        QCOMPARE(cache->value(path).size(), int(size));
        return;
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("larger than")));
    // isCached on an oversized file warns, gives false and deletes the file, so the later value()
    // call finds nothing and warns again.
    QVERIFY(!cache->isCached(path));
    QVERIFY(!QFileInfo::exists(cache->directory() + path));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("LocalCache::value")));
    QCOMPARE(cache->value(path), QByteArray());
}

void TestLocalCache::cacheFolderMadeAgain()
{
    // Reads keep the cache folder open; one removed and made again (the user clearing it) is
    // followed, and nothing of the old one is read.
    LocalCache *cache = freshCache(QStringLiteral("again"));
    const QString entry = LocalCache::hash(QStringLiteral("made again"));
    cache->insert(entry, QByteArrayLiteral("old"));
    QCOMPARE(cache->value(entry), QByteArrayLiteral("old"));
    QVERIFY(QDir(cacheLocation()).removeRecursively());
    // After the folder is removed, the old value must not be returned. A new insert then writes
    // into a newly made folder and can be read back.
    QCOMPARE(cache->value(entry), QByteArray());
    cache->insert(entry, QByteArrayLiteral("new"));
    QCOMPARE(cache->value(entry), QByteArrayLiteral("new"));
    QVERIFY(cache->isCached(entry));
}

QTEST_GUILESS_MAIN(TestLocalCache)
#include "tst_localcache.moc"
