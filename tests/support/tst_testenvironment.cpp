/*
 * Checks the isolation every test gets and the tree-removal helper. isolated runs once per row of
 * isolated_data, so each home and XDG variable is a case of its own, and platformAndLocale checks
 * the platform, standard paths, settings file, organization name and file-name encoding.
 * removeTreeTakesEverything builds a tree through descriptor-relative calls and adds links that
 * point outside it. It then requires removeTree to delete the tree, leave the link targets in
 * place, and return true for a missing path and false for an empty one.
 */
#include "testenvironment.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Refers to nothing of the support library but the environment itself: the isolation must be in
// place for every test all the same.
class TestTestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void isolated_data();
    void isolated();
    void platformAndLocale();
    void removeTreeTakesEverything_data();
    void removeTreeTakesEverything();
};

void TestTestEnvironment::isolated_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("HOME") << QByteArray("HOME");
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("XDG_CONFIG_HOME");
    QTest::newRow("XDG_CACHE_HOME") << QByteArray("XDG_CACHE_HOME");
    QTest::newRow("XDG_DATA_HOME") << QByteArray("XDG_DATA_HOME");
    QTest::newRow("XDG_RUNTIME_DIR") << QByteArray("XDG_RUNTIME_DIR");
}

void TestTestEnvironment::isolated()
{
    QFETCH(QByteArray, variable);
    const QByteArray home = qgetenv("CORVALEN_TEST_HOME");
    QVERIFY(!home.isEmpty());
    // A prefix test, so a variable equal to the home itself passes as well.
    QVERIFY(qgetenv(variable.constData()).startsWith(home));
    QVERIFY(QDir(QString::fromLocal8Bit(qgetenv(variable.constData()))).exists());
    // Qt's home must be the test home exactly, not merely somewhere inside it.
    QCOMPARE(QDir::homePath(), QString::fromLocal8Bit(home));
}

void TestTestEnvironment::platformAndLocale()
{
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    QVERIFY(QStandardPaths::isTestModeEnabled());
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).startsWith(QDir::homePath()));
    QVERIFY(QSettings().fileName().startsWith(QDir::homePath()));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Brennick"));
    // The file-name encoding must be UTF-8, which is why the next test can turn encoded names back
    // with fromUtf8.
    QCOMPARE(QFile::encodeName(QStringLiteral("é")), QByteArray("\xC3\xA9"));
}

void TestTestEnvironment::removeTreeTakesEverything_data()
{
    QTest::addColumn<QByteArrayList>("entries"); // folders end with '/'
    QTest::addColumn<int>("depth");              // nested folders of 200 bytes each under them
    QTest::addColumn<QByteArray>("unreadable");  // a folder made 0000 after filling it
    // Entries are made in list order, so a folder must come before anything inside it.
    QTest::newRow("names that are not UTF-8")
        << QByteArrayList{"odd-\xe8.ogg", "\xff\xfe/", "\xff\xfe/in-\xc3(.mp3"} << 0 << QByteArray();
    // 6 kB of path, more than a path may hold.
    QTest::newRow("deeper than a path can name") << QByteArrayList{"a.mp3"} << 30 << QByteArray();
    // The folder is filled first and only then given mode 0, since nothing could be made in it
    // afterwards.
    QTest::newRow("unreadable folder")
        << QByteArrayList{"locked/", "locked/a.mp3", "locked/in/"} << 0 << QByteArray("locked");
}

void TestTestEnvironment::removeTreeTakesEverything()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(int, depth);
    QFETCH(QByteArray, unreadable);
    // The link targets live in a separate temporary folder, so finding them still there shows the
    // links were removed rather than followed.
    QTemporaryDir outside;
    QTemporaryDir dir;
    QVERIFY(outside.isValid() && dir.isValid());
    const QByteArray kept = QFile::encodeName(outside.filePath(QStringLiteral("kept")));
    QVERIFY(QFile(QString::fromUtf8(kept)).open(QIODevice::WriteOnly));
    const QByteArray top = QFile::encodeName(dir.filePath(QStringLiteral("tree")));
    QCOMPARE(mkdir(top.constData(), 0700), 0);
    const int topFd = open(top.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(topFd >= 0);
    for (const QByteArray &entry : qAsConst(entries)) {
        if (entry.endsWith('/')) {
            // mkdirat accepts the trailing '/' that marks folders in the data.
            QCOMPARE(mkdirat(topFd, entry.constData(), 0700), 0);
        } else {
            const int fd = openat(topFd, entry.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            close(fd);
        }
    }
    // Made one level at a time: the whole is too long for a path.
    int levelFd = dup(topFd);
    // levelFd starts as a duplicate of topFd, so closing each level's descriptor here leaves topFd
    // open for the links made below.
    for (int i = 0; i < depth; ++i) {
        // 196 'f's plus a four-digit number make a 200-byte name that differs per level. At depth
        // 30 that is 30 × 201 bytes with the slashes, about 6 kB, above the 4096-byte Linux path
        // limit.
        const QByteArray name = QByteArray(196, 'f') + QByteArray::number(1000 + i);
        QCOMPARE(mkdirat(levelFd, name.constData(), 0700), 0);
        const int next = openat(levelFd, name.constData(), O_RDONLY | O_DIRECTORY);
        close(levelFd);
        levelFd = next;
        QVERIFY(levelFd >= 0);
        const int fd = openat(levelFd, "track.flac", O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        close(fd);
    }
    close(levelFd);
    // A link out of the tree goes, not what it points to.
    QCOMPARE(symlinkat(kept.constData(), topFd, "link-out"), 0);
    QCOMPARE(symlinkat(QFile::encodeName(outside.path()).constData(), topFd, "folder-link-out"), 0);
    if (!unreadable.isEmpty()) {
        QCOMPARE(fchmodat(topFd, unreadable.constData(), 0, 0), 0);
    }
    // Closed before removal, so no descriptor of the test still holds the tree.
    close(topFd);

    QVERIFY(TestEnvironment::removeTree(top));
    QVERIFY(!QFileInfo::exists(QString::fromUtf8(top)));
    QVERIFY(QFileInfo::exists(QString::fromUtf8(kept)));
    // Nothing there is nothing left.
    QVERIFY(TestEnvironment::removeTree(top));
    // An empty path must be refused rather than taken as a tree.
    QVERIFY(!TestEnvironment::removeTree(QByteArray()));
}

QTEST_GUILESS_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
