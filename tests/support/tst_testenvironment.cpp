#include <QtTest>

// Deliberately refers to nothing of the support library: the isolation must
// be in place for every test all the same.
class TestTestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void isolated_data();
    void isolated();
    void platformAndLocale();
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
    QVERIFY(qgetenv(variable.constData()).startsWith(home));
    QVERIFY(QDir(QString::fromLocal8Bit(qgetenv(variable.constData()))).exists());
    QCOMPARE(QDir::homePath(), QString::fromLocal8Bit(home));
}

void TestTestEnvironment::platformAndLocale()
{
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    QVERIFY(QStandardPaths::isTestModeEnabled());
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).startsWith(QDir::homePath()));
    QVERIFY(QSettings().fileName().startsWith(QDir::homePath()));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Brennick"));
    QCOMPARE(QFile::encodeName(QStringLiteral("é")), QByteArray("\xC3\xA9"));
}

QTEST_GUILESS_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
