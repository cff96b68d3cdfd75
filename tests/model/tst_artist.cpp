/*
 * Tests the text keys used to match artist names, the accent-folding table, the hashing and
 * cache-path helpers, and the Artist registry, which hands out one shared object per comparison
 * key. The data-driven slots pair an input with its expected key. The registry tests call
 * Artist::deleteAll before and after, so counts start from zero and no object outlives its test.
 * One test drives the registry from two standard threads at once to check that concurrent lookups
 * of the same keys yield a single object per key.
 */
#include "model/artist.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestArtist : public QObject
{
    Q_OBJECT

private slots:
    void comparisonKeys_data();
    void comparisonKeys();
    void looseKeys_data();
    void looseKeys();
    void foldAccentsIsExactlyTheTable_data();
    void foldAccentsIsExactlyTheTable();
    void textHelpers();
    void registry();
    void registryFromTwoThreads();
    void toStringNamesClass();
};

void TestArtist::comparisonKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("key");
    // Per these rows, a leading "The" is dropped only when more words follow: "The" and "The The"
    // both keep one "the", and "The The Band" loses just the first to give "theband".
    QTest::newRow("leading the") << "The Beatles" << "beatles";
    QTest::newRow("plain") << "Beatles" << "beatles";
    QTest::newRow("just the") << "The" << "the";
    QTest::newRow("the the") << "The The" << "the";
    QTest::newRow("thea") << "Thea" << "thea";
    // Both "&" and a standalone "and" vanish with the spaces and punctuation, but an "and" at the
    // very start stays, as the last row shows.
    QTest::newRow("ampersand") << "Earth, Wind & Fire" << "earthwindfire";
    QTest::newRow("and") << "Earth Wind and Fire" << "earthwindfire";
    QTest::newRow("slash") << "AC/DC" << "acdc";
    QTest::newRow("apostrophe") << "Guns N' Roses" << "gunsnroses";
    QTest::newRow("umlauts") << "Mötley Crüe" << "motleycrue";
    QTest::newRow("upper accent") << "BEYONCÉ" << "beyonce";
    // Characters outside the folding table are only lowercased, so "Ł" becomes "ł" while "ó" folds
    // to "o".
    QTest::newRow("not in table") << "Łódź" << "łodz";
    QTest::newRow("whitespace") << "  The   Who " << "who";
    QTest::newRow("only one the") << "The The Band" << "theband";
    // Non-Latin letters and digits survive in lower case, and only the English "and" is dropped,
    // so the Cyrillic "и" stays.
    QTest::newRow("cyrillic") << "Кино и Ко" << "киноико";
    QTest::newRow("greek") << "Σωκράτης" << "σωκράτης";
    QTest::newRow("cjk") << "坂本 龍一" << "坂本龍一";
    QTest::newRow("fullwidth") << "Ｂ'z ２" << "ｂz２";
    // The emoji is neither a letter nor a digit, so it is removed along with the spaces.
    QTest::newRow("emoji dropped") << QString::fromUtf8("Love \xF0\x9F\x98\x80 Song") << "lovesong";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("and at start") << "and Then" << "andthen";
}

void TestArtist::comparisonKeys()
{
    QFETCH(QString, input);
    QFETCH(QString, key);
    QCOMPARE(comparisonKey(input), key);
}

void TestArtist::looseKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("key");
    // Unlike comparisonKey, the loose key spells "&" as "and", keeps single spaces between words
    // and keeps a leading "the".
    QTest::newRow("ampersand") << "Rock & Roll" << "rock and roll";
    QTest::newRow("punctuation") << "What's Up?" << "whats up";
    QTest::newRow("accents") << "Déjà Vu" << "deja vu";
    QTest::newRow("the stays") << "The Wall" << "the wall";
    QTest::newRow("underscore stays") << "a_b" << "a_b";
    QTest::newRow("cyrillic") << "Группа крови!" << "группа крови";
    QTest::newRow("cjk") << "東京、物語" << "東京物語";
    // The combining acute after a plain e is kept, unlike the precomposed "é" in "Déjà Vu", which
    // is folded.
    QTest::newRow("combining mark kept") << QString::fromUtf8("Cafe\xCC\x81") << QString::fromUtf8("cafe\xCC\x81");
}

void TestArtist::looseKeys()
{
    QFETCH(QString, input);
    QFETCH(QString, key);
    QCOMPARE(looseComparisonKey(input), key);
}

void TestArtist::foldAccentsIsExactlyTheTable_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folded");
    QTest::newRow("a row") << "áàâäãåāăą" << "aaaaaaaaa";
    QTest::newRow("u row") << "úùûüũūŭůűųư" << "uuuuuuuuuuu";
    QTest::newRow("mixed rows") << "çđğĥĵķĺñŕśţŵýź" << "cdghjklnrstwyz";
    // Letters absent from the table pass through unchanged, and so do upper-case letters.
    QTest::newRow("not folded") << "šžøłæ" << "šžøłæ";
    QTest::newRow("upper case kept") << "ÄÉ" << "ÄÉ";
    QTest::newRow("ascii") << "Hello, World" << "Hello, World";
}

void TestArtist::foldAccentsIsExactlyTheTable()
{
    QFETCH(QString, input);
    QFETCH(QString, folded);
    QCOMPARE(foldAccents(input), folded);
    // Folding maps each character to exactly one character, so the lengths match and positions in
    // the folded text line up with the input.
    QCOMPARE(foldAccents(input).size(), input.size());
}

void TestArtist::textHelpers()
{
    QCOMPARE(sha1Hex(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QCOMPARE(sha1Hex(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // UTF-8 bytes, not Latin-1: "é" hashes as C3 A9.
    QCOMPARE(sha1Hex(QStringLiteral("é")), QString::fromLatin1(QCryptographicHash::hash("\xC3\xA9",
                                                                                        QCryptographicHash::Sha1)
                                                                   .toHex()));
    QCOMPARE(replaceCurlyApostrophe(QStringLiteral("Don\u2019t Stop")), QStringLiteral("Don't Stop"));
    QCOMPARE(replaceCurlyApostrophe(QStringLiteral("Plain 'text'")), QStringLiteral("Plain 'text'"));
    // The cover folder ends in "/files/" and sits inside the cache location, which is itself under
    // the home directory.
    QVERIFY(coverArtCacheDir().endsWith(QLatin1String("/files/")));
    QVERIFY(coverArtCacheDir().startsWith(cacheLocation()));
    QVERIFY(cacheLocation().startsWith(QDir::homePath()));
}

void TestArtist::registry()
{
    Artist::deleteAll();
    QCOMPARE(Artist::count(), 0);
    // Both spellings give the comparison key "simongarfunkel", so the second call returns the
    // first object, and its name becomes the later spelling.
    Artist *first = Artist::forName(QStringLiteral("Simon & Garfunkel"));
    Artist *second = Artist::forName(QStringLiteral("Simon and Garfunkel"));
    QCOMPARE(first, second);
    QCOMPARE(second->name(), QStringLiteral("Simon and Garfunkel"));
    QCOMPARE(second->key(), QStringLiteral("simongarfunkel"));
    // The empty key is a registry entry of its own, which is why the count is 2: one entry for the
    // duo and one for the empty key.
    QCOMPARE(Artist::forKey(QString()), Artist::forKey(QString()));
    QCOMPARE(Artist::count(), 2);

    // A QPointer turns null when its object is deleted, which shows that deleteAll destroys the
    // objects rather than just forgetting them.
    QPointer<Artist> guard(first);
    Artist::deleteAll();
    QVERIFY(guard.isNull());
    QCOMPARE(Artist::count(), 0);
    Artist *fresh = Artist::forName(QStringLiteral("Simon & Garfunkel"));
    QVERIFY(fresh);
    // The new object carries no state over from the deleted one.
    QVERIFY(fresh->sortName().isEmpty());
    Artist::deleteAll();
}

void TestArtist::registryFromTwoThreads()
{
    Artist::deleteAll();
    constexpr int kNames = 2000;
    std::atomic<bool> go{false};
    QVector<Artist *> seen[2];
    // Each thread spins until go is set, so both start their lookups together, then records the
    // pointer returned for each of the 2000 keys.
    auto work = [&](int side) {
        while (!go) {
        }
        for (int i = 0; i < kNames; ++i) {
            seen[side].append(Artist::forKey(QStringLiteral("artist%1").arg(i)));
        }
    };
    // Standard threads: thread checkers see their join, not QThread::wait().
    std::thread a(work, 0);
    std::thread b(work, 1);
    go = true;
    a.join();
    b.join();
    // Exactly 2000 entries means no key was created twice. Equal lists mean both threads got the
    // same object for every key.
    QCOMPARE(Artist::count(), kNames);
    QCOMPARE(seen[0], seen[1]);
    Artist::deleteAll();
}

void TestArtist::toStringNamesClass()
{
    Artist *artist = Artist::forName(QStringLiteral("Björk"));
    QCOMPARE(artist->toString(), QStringLiteral("[@Artist Björk]"));
    QString viaSlot;
    // The call by name succeeds only if toString is known to the meta-object system, as a slot or
    // an invokable method.
    QVERIFY(QMetaObject::invokeMethod(artist, "toString", Q_RETURN_ARG(QString, viaSlot)));
    QCOMPARE(viaSlot, artist->toString());
    Artist::deleteAll();
}

QTEST_GUILESS_MAIN(TestArtist)
#include "tst_artist.moc"
