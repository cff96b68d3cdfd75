/*
 * Checks Log entries: the message, the related object, and a time in seconds since the epoch that
 * falls between readings taken just before and just after construction. LogLevel hands out shared
 * QString instances, and an entry keeps a reference to the shared one even when it was given an
 * equal copy. The related object is not owned, and once it is deleted object() returns null.
 */
#include "model/log.h"

#include <QtTest>

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void entry();
    void levels();
    void relatedObjectDeleted();
};

void TestLog::entry()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QObject related;
    Log log(QStringLiteral("Started"), LogLevel::info(), &related);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(log.message(), QStringLiteral("Started"));
    QCOMPARE(log.object(), &related);
    QVERIFY(log.time() >= before && log.time() <= after);
    // Log reports QObject's meta-object rather than one of its own.
    QCOMPARE(log.metaObject(), &QObject::staticMetaObject);
}

void TestLog::levels()
{
    const QStringList names{"Debug", "Info", "Warning", "Error", "Fatal"};
    const QString *levels[] = {&LogLevel::debug(), &LogLevel::info(), &LogLevel::warning(), &LogLevel::error(),
                               &LogLevel::fatal()};
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(*levels[i], names.at(i));
        // An entry refers to the shared name, also when given an equal copy.
        Log byName(QString(), QString(names.at(i)));
        QCOMPARE(&byName.level(), levels[i]);
    }
}

void TestLog::relatedObjectDeleted()
{
    auto *related = new QObject;
    Log log(QStringLiteral("Finished"), LogLevel::error(), related);
    delete related;
    QVERIFY(!log.object());
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
