/*
 * Checks the track status table: trackStatusInfo looks up a status value and returns its shared
 * entry with id, label and color, while trackStatusInfoAt reads the same entries by position. The
 * data rows give every status from 1 to 8192, one bit each. positions() ties position to value,
 * and notAStatus() checks that values other than a single listed bit give null.
 */
#include "model/trackstatusinfo.h"

#include <QtTest>

class TestTrackStatusInfo : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void positions();
    void notAStatus_data();
    void notAStatus();
};

void TestTrackStatusInfo::table_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("color");
    // Unknown has a transparent color with alpha 0, and every other row is opaque; table() checks
    // the alpha on its own, apart from the color.
    QTest::newRow("unknown") << 1 << "unknown" << "Unknown" << QColor(Qt::transparent);
    QTest::newRow("unsure") << 2 << "unsure" << "Unsure" << QColor(Qt::lightGray);
    QTest::newRow("alreadyfixed") << 4 << "alreadyfixed" << "Already Fixed" << QColor(Qt::darkGreen);
    QTest::newRow("readytofix") << 8 << "readytofix" << "Ready to Fix" << QColor(Qt::green);
    QTest::newRow("needsfixing") << 16 << "needsfixing" << "Needs Fixing" << QColor(Qt::yellow);
    QTest::newRow("cannotfix") << 32 << "cannotfix" << "Cannot Fix" << QColor(Qt::red);
    QTest::newRow("errorfixing") << 64 << "errorfixing" << "Error Fixing" << QColor(Qt::darkRed);
    QTest::newRow("fixed") << 128 << "fixed" << "Fixed" << QColor(Qt::blue);
    QTest::newRow("dontfix") << 256 << "dontfix" << "Don't Fix" << QColor(Qt::cyan);
    QTest::newRow("mixed") << 512 << "mixed" << "Mixed" << QColor(Qt::darkGray);
    QTest::newRow("missing") << 1024 << "missing" << "Missing" << QColor(Qt::darkRed);
    QTest::newRow("duplicate") << 2048 << "duplicate" << "Duplicate" << QColor(255, 102, 0);
    QTest::newRow("dontremove") << 4096 << "dontremove" << "Don't Remove" << QColor(0, 102, 255);
    QTest::newRow("removed") << 8192 << "removed" << "Removed" << QColor(102, 255, 0);
}

void TestTrackStatusInfo::table()
{
    QFETCH(int, value);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QColor, color);
    const TrackStatusInfo *info = trackStatusInfo(value);
    QVERIFY(info);
    QCOMPARE(info->value, value);
    QCOMPARE(info->id, id);
    QCOMPARE(info->label, label);
    QCOMPARE(info->color, color);
    // The expected alpha is 0 only for value 1, which is transparent, and 255 for every other row.
    QCOMPARE(info->color.alpha(), value == 1 ? 0 : 255);
}

void TestTrackStatusInfo::positions()
{
    QCOMPARE(trackStatusCount(), 14);
    QCOMPARE(trackStatusInfoAt(0)->id, QStringLiteral("unknown"));
    QCOMPARE(trackStatusInfoAt(13)->id, QStringLiteral("removed"));
    for (int i = 1; i < trackStatusCount(); ++i) {
        // Each value is twice the one before and entry 0 is 1, so entry i holds 1 << i; for
        // example, index 13 is 8192.
        QCOMPARE(trackStatusInfoAt(i)->value, trackStatusInfoAt(i - 1)->value * 2);
        // This compares pointers, so lookup by value must return the very entry stored at that
        // position, not an equal copy.
        QCOMPARE(trackStatusInfo(trackStatusInfoAt(i)->value), trackStatusInfoAt(i));
    }
    QCOMPARE(trackStatusInfo(TrackStatus::Mixed)->value, 512);
}

void TestTrackStatusInfo::notAStatus_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << 0;
    // 3 is two flags set at once (1 | 2), so it must match no single status.
    QTest::newRow("three") << 3;
    // A negative value matches no entry.
    QTest::newRow("negative") << -1;
    // 16384 is the next power of two after the last entry, 8192.
    QTest::newRow("beyond") << 16384;
}

void TestTrackStatusInfo::notAStatus()
{
    QFETCH(int, value);
    QVERIFY(!trackStatusInfo(value));
}

QTEST_GUILESS_MAIN(TestTrackStatusInfo)
#include "tst_trackstatusinfo.moc"
