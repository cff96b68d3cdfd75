// The tick's mean, the pauses left out of the run time, and the estimate given only when it moves.

#include "run/runprogress.h"

#include <QtTest>

// Checks RunProgress's parts with no run around them. weightedProgress folds each queue's peak and
// percent into one figure. tick publishes the mean of the percents given since its last
// publication, and only when that mean differs from the last one out; holdBack lets an unchanged
// value out again. elapsed leaves paused spans out of the time since start, and nextEstimate
// reports a remaining time only when it changes.
class TestRunProgress : public QObject
{
    Q_OBJECT

private slots:
    void weightedProgress_data();
    void weightedProgress();
    void tickPublishesTheMeanOnlyWhenItMoves_data();
    void tickPublishesTheMeanOnlyWhenItMoves();
    void holdBackPublishesAHundredAgain();
    void pausesDoNotCount();
    void nextEstimateOnlyWhenItMoves();
};

// Each row lists the percents ticked and the means that reach the callback. In "steady", the
// second and third ticks average 40, the value already out, so nothing more is published.
void TestRunProgress::tickPublishesTheMeanOnlyWhenItMoves_data()
{
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<QList<int>>("published");
    QTest::newRow("one") << QList<int>{40} << QList<int>{40};
    QTest::newRow("steady") << QList<int>{40, 40, 40} << QList<int>{40};
    QTest::newRow("rising") << QList<int>{10, 20, 30} << QList<int>{10, 20, 30};
    // Unpublished ticks stay in the mean: 40 is held back, then (40 + 60) / 2.
    QTest::newRow("held ticks count") << QList<int>{40, 40, 60} << QList<int>{40, 50};
}

// Shares are weighted by peak: 3 at 100 and 2 at 50 give (3 × 100 + 2 × 50) / 5 = 80. Shares are
// clamped to 0..100 first, queues with peak 0 are left out, and -1 means that no queue has a peak.
void TestRunProgress::weightedProgress_data()
{
    QTest::addColumn<QList<int>>("peaks");
    QTest::addColumn<QList<int>>("percents");
    QTest::addColumn<int>("expected");
    QTest::newRow("3 at 100, 2 at 50") << QList<int>{3, 2} << QList<int>{100, 50} << 80;
    QTest::newRow("3 and 2 at 50") << QList<int>{3, 2} << QList<int>{50, 50} << 50;
    QTest::newRow("all done") << QList<int>{3, 2} << QList<int>{100, 100} << 100;
    // (500 + 100) / 11 = 54.5: truncated, so that 100 means done.
    QTest::newRow("peaks 10 and 1") << QList<int>{10, 1} << QList<int>{50, 100} << 54;
    QTest::newRow("just short of done") << QList<int>{999, 1} << QList<int>{100, 0} << 99;
    QTest::newRow("one queue") << QList<int>{7} << QList<int>{42} << 42;
    QTest::newRow("a share over 100 counts as 100") << QList<int>{1, 1} << QList<int>{150, 50} << 75;
    QTest::newRow("a negative share counts as 0") << QList<int>{1, 1} << QList<int>{-20, 60} << 30;
    QTest::newRow("unused queues left out") << QList<int>{0, 4, 0} << QList<int>{0, 25, 0} << 25;
    QTest::newRow("nothing received") << QList<int>{0, 0} << QList<int>{0, 0} << -1;
    QTest::newRow("no queues") << QList<int>() << QList<int>() << -1;
    // Peaks of a long run do not overflow the sum.
    QTest::newRow("large peaks") << QList<int>{2000000000, 2000000000} << QList<int>{100, 50} << 75;
}

void TestRunProgress::weightedProgress()
{
    QFETCH(QList<int>, peaks);
    QFETCH(QList<int>, percents);
    QFETCH(int, expected);
    std::vector<std::pair<int, int>> values;
    for (int i = 0; i < peaks.size(); ++i) {
        values.emplace_back(peaks.at(i), percents.at(i));
    }
    QCOMPARE(RunProgress::weightedProgress(values), expected);
}

// Each tick comes more than 50 ms after the last publication, so every one is taken.
void TestRunProgress::tickPublishesTheMeanOnlyWhenItMoves()
{
    QFETCH(QList<int>, ticks);
    QFETCH(QList<int>, published);
    RunProgress progress;
    QList<int> seen;
    for (int percent : ticks) {
        QTest::qSleep(60);
        QVERIFY(progress.tick(percent, [&seen](int mean) { seen.append(mean); }));
    }
    QCOMPARE(seen, published);
}

// The second 100 is held back as unchanged; holdBack then lets the third 100 out again.
void TestRunProgress::holdBackPublishesAHundredAgain()
{
    RunProgress progress;
    QList<int> seen;
    const auto record = [&seen](int mean) { seen.append(mean); };
    QVERIFY(progress.tick(100, record));
    QTest::qSleep(60);
    QVERIFY(progress.tick(100, record));
    progress.holdBack();
    QTest::qSleep(60);
    QVERIFY(progress.tick(100, record));
    QCOMPARE(seen, (QList<int>{100, 100}));
}

// elapsed(999) is before the start and gives 0 rather than wrapping the unsigned result. The first
// pause of 40 is subtracted: 1060 − 1000 − 40 = 20. The backward pause adds 0, so 1080 gives 80 −
// 40 = 40.
void TestRunProgress::pausesDoNotCount()
{
    RunProgress progress;
    progress.start(1000);
    QCOMPARE(progress.elapsed(1000), 0u);
    QCOMPARE(progress.elapsed(999), 0u);
    progress.pause(1010);
    progress.resume(1050);
    QCOMPARE(progress.elapsed(1060), 20u);
    // A clock that went back during the pause shifts nothing.
    progress.pause(1070);
    progress.resume(1065);
    QCOMPARE(progress.elapsed(1080), 40u);
}

// The arguments are elapsed time and percent, and the remaining time is elapsed × (100 − percent)
// / percent: 60 at 75 gives 20. Nothing is given at 30 elapsed or at 100 percent, and a repeated
// 40 leaves the output untouched.
void TestRunProgress::nextEstimateOnlyWhenItMoves()
{
    RunProgress progress;
    uint seconds = 0;
    QVERIFY(!progress.nextEstimate(30, 50, &seconds));
    QVERIFY(progress.nextEstimate(40, 50, &seconds));
    QCOMPARE(seconds, 40u);
    seconds = 0;
    QVERIFY(!progress.nextEstimate(40, 50, &seconds));
    QCOMPARE(seconds, 0u);
    QVERIFY(!progress.nextEstimate(60, 100, &seconds));
    QVERIFY(progress.nextEstimate(60, 75, &seconds));
    QCOMPARE(seconds, 20u);
}

QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_runprogress.moc"
