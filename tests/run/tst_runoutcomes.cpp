// The counting of the run's errors and the lines that end the run, without a run around them.

#include "run/runoutcomes.h"

#include "model/track.h"
#include "model/trackstatusinfo.h"

#include <QSettings>
#include <QtTest>

#include <memory>

class TestRunOutcomes : public QObject
{
    Q_OBJECT

private slots:
    void countError_data();
    void countError();
    void summaryLeavesOutTracksTheServiceAnswered();
    void missingCredentialSaysWhatAndWhere_data();
    void missingCredentialSaysWhatAndWhere();
    void applySummaryCountsFilesWrittenBesideOthers();
};

Q_DECLARE_METATYPE(RunOutcomes::KeyedService)

void TestRunOutcomes::countError_data()
{
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QList<bool>>("firsts");
    QTest::addColumn<QStringList>("repeated");
    QTest::newRow("none") << QStringList() << QList<bool>() << QStringList();
    QTest::newRow("once") << QStringList{"refused"} << QList<bool>{true} << QStringList();
    QTest::newRow("twice") << QStringList{"refused", "refused"} << QList<bool>{true, false}
                           << QStringList{"1 more track(s) failed the same way: refused"};
    QTest::newRow("first-seen order") << QStringList{"gone", "refused", "refused", "gone", "refused", "alone"}
                                      << QList<bool>{true, true, false, false, false, true}
                                      << QStringList{"1 more track(s) failed the same way: gone",
                                                     "2 more track(s) failed the same way: refused"};
}

// Each error is to be logged the first time it comes; what repeats is counted for the run's end.
void TestRunOutcomes::countError()
{
    QFETCH(QStringList, errors);
    QFETCH(QList<bool>, firsts);
    QFETCH(QStringList, repeated);
    RunOutcomes outcomes;
    QList<bool> said;
    for (const QString &error : qAsConst(errors)) {
        said << outcomes.countError(error);
    }
    QCOMPARE(said, firsts);
    QCOMPARE(outcomes.repeatedErrors(), repeated);
}

// A track that could not be fixed for a reason of its own is no outage of the service.
void TestRunOutcomes::summaryLeavesOutTracksTheServiceAnswered()
{
    std::vector<std::unique_ptr<Track>> owned;
    QList<Track *> tracks;
    for (const TrackStatus status : {TrackStatus::CannotFix, TrackStatus::ReadyToFix, TrackStatus::Unsure}) {
        owned.push_back(std::make_unique<Track>());
        owned.back()->setStatus(status);
        tracks << owned.back().get();
    }
    QVERIFY(RunOutcomes::summary(tracks).isEmpty());
    QVERIFY(RunOutcomes::summary({}).isEmpty());
}

void TestRunOutcomes::missingCredentialSaysWhatAndWhere_data()
{
    QTest::addColumn<RunOutcomes::KeyedService>("service");
    // What is missing, the settings to set and what the run lost for it.
    QTest::addColumn<QStringList>("named");
    QTest::newRow("AcoustID") << RunOutcomes::KeyedService::AcoustId
                              << QStringList{"AcoustID client key", "acoustIdClientKey",
                                             "no track could be identified"};
    QTest::newRow("Last.fm") << RunOutcomes::KeyedService::LastFm
                             << QStringList{"Last.fm API key", "lastFmApiKey", "no album covers"};
    QTest::newRow("Discogs") << RunOutcomes::KeyedService::Discogs
                             << QStringList{"Discogs consumer key and secret", "discogsKey", "discogsSecret",
                                            "no genres"};
}

// Said once for the run, before any outage, with the settings file the user can open.
void TestRunOutcomes::missingCredentialSaysWhatAndWhere()
{
    QFETCH(RunOutcomes::KeyedService, service);
    QFETCH(QStringList, named);
    const QString text = RunOutcomes::missingCredentialText(service);
    for (const QString &part : qAsConst(named) + QStringList{QSettings().fileName(), "Preferences"}) {
        QVERIFY2(text.contains(part), qPrintable(part + " | " + text));
    }
    QCOMPARE(RunOutcomes::summary({}, {service}), QStringList{text});
}

// Only tracks that ended Fixed count: a track marked and then failed again is counted as failed.
void TestRunOutcomes::applySummaryCountsFilesWrittenBesideOthers()
{
    std::vector<std::unique_ptr<Track>> owned;
    QList<Track *> tracks;
    for (const TrackStatus status :
         {TrackStatus::Fixed, TrackStatus::Fixed, TrackStatus::Fixed, TrackStatus::ErrorFixing}) {
        owned.push_back(std::make_unique<Track>());
        owned.back()->setStatus(status);
        tracks << owned.back().get();
    }
    QCOMPARE(RunOutcomes::applySummary(tracks), QStringList());
    RunOutcomes::noteWrittenBesideOther(tracks[0]);
    RunOutcomes::noteWrittenBesideOther(tracks[2]);
    RunOutcomes::noteWrittenBesideOther(tracks[3]);
    QCOMPARE(RunOutcomes::applySummary(tracks),
             QStringList{"2 file(s) were written while another program wrote to them too: see the log."});
}

QTEST_GUILESS_MAIN(TestRunOutcomes)
#include "tst_runoutcomes.moc"
