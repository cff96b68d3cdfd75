/*
 * Checks discogsGenres, which takes a Discogs search answer as raw bytes and gives back the genre
 * strings of its first hit. The genres rows feed inline JSON through it and compare the list
 * exactly, order and repeats included, and the realAnswers rows feed recorded answers that must
 * all yield an empty list. Any input that is not a top-level object with a "results" array whose
 * first element holds a "genre" array gives an empty list rather than an error.
 */
#include "services/discogsgenres.h"

#include "fixtures.h"

#include <QtTest>

class TestDiscogsGenres : public QObject
{
    Q_OBJECT

private slots:
    void genres_data();
    void genres();
    void realAnswers_data();
    void realAnswers();
};

void TestDiscogsGenres::genres_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("rock-pop") << QByteArray(R"({"results":[{"genre":["Rock","Pop"]}]})")
                              << QStringList{"Rock", "Pop"};
    // Only the first hit is read, even though a later hit holds another genre.
    QTest::newRow("second-hit-unread")
        << QByteArray(R"({"results":[{"genre":["Jazz"]},{"genre":["Rock"]}]})") << QStringList{"Jazz"};
    QTest::newRow("duplicates-kept") << QByteArray(R"({"results":[{"genre":["Rock","Rock"]}]})")
                                     << QStringList{"Rock", "Rock"};
    // Numbers, null, objects, nested arrays and the empty string are each dropped, while the
    // remaining strings keep their order.
    QTest::newRow("non-strings-skipped")
        << QByteArray(R"({"results":[{"genre":[1,"Folk",null,{"a":1},"",["x"],"Blues"]}]})")
        << QStringList{"Folk", "Blues"};
    QTest::newRow("only-non-strings") << QByteArray(R"({"results":[{"genre":[7,false]}]})") << QStringList();
    QTest::newRow("empty-results") << QByteArray(R"({"results":[]})") << QStringList();
    QTest::newRow("no-results") << QByteArray(R"({"pagination":{}})") << QStringList();
    QTest::newRow("results-not-array") << QByteArray(R"({"results":{"genre":["Rock"]}})") << QStringList();
    // A first hit without "genre" gives nothing; the reader does not move on to the second hit's
    // "Pop".
    QTest::newRow("first-without-genre")
        << QByteArray(R"({"results":[{"style":["Rock"]},{"genre":["Pop"]}]})") << QStringList();
    QTest::newRow("genre-not-array") << QByteArray(R"({"results":[{"genre":"Rock"}]})") << QStringList();
    QTest::newRow("empty-genre") << QByteArray(R"({"results":[{"genre":[]}]})") << QStringList();
    QTest::newRow("not-json") << QByteArray("<html>502</html>") << QStringList();
    QTest::newRow("truncated") << QByteArray(R"({"results":[{"genre":["Rock")") << QStringList();
    QTest::newRow("top-level-array") << QByteArray(R"([{"genre":["Rock"]}])") << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("unicode") << QByteArray(
                                    R"({"results":[{"genre":["Folk, World, & Country","M\u00fasica"]}]})")
                             << QStringList{"Folk, World, & Country", QString::fromUtf8("M\xc3\xbasica")};
}

void TestDiscogsGenres::genres()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    QCOMPARE(discogsGenres(json), expected);
}

void TestDiscogsGenres::realAnswers_data()
{
    QTest::addColumn<QString>("file");
    // The search answer's first hit is an artist without genres; the release and
    // master answers name their list "genres" and have no "results".
    QTest::newRow("search-first-hit-artist") << QStringLiteral("discogs-search-trash80.json");
    QTest::newRow("release") << QStringLiteral("discogs-release-1.json");
    QTest::newRow("master") << QStringLiteral("discogs-master-4242.json");
}

void TestDiscogsGenres::realAnswers()
{
    QFETCH(QString, file);
    const QByteArray answer = realAnswer(file);
    // Fails with the file's name when realAnswer gives back no bytes, so an empty file cannot pass
    // as an empty genre list.
    QVERIFY2(!answer.isEmpty(), qPrintable(file));
    QCOMPARE(discogsGenres(answer), QStringList());
}

QTEST_GUILESS_MAIN(TestDiscogsGenres)
#include "tst_discogsgenres.moc"
