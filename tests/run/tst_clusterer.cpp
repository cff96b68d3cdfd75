/*
 * Tests the clusterer's run over the tracks held by Core, and the standalone duplicate finder it
 * uses. The duplicate tests build tracks with makeTracks, outside Core. They compare
 * findDuplicates against pairwiseDuplicates or against expected outcome strings. Fingerprints come
 * from a path-keyed map that lasts for the whole test binary, so each test uses paths of its own.
 * The clusterer tests add tracks and candidate fixes to Core through addTrack, makeAlbum and
 * addCandidate, inject FakeReleaseQueue through makeClusterer, call start and wait for finished;
 * init and cleanup reset Core, the music folder and the two options between tests.
 */
#include "run/clusterer.h"

#include "http/http.h"
#include "http/localcache.h"
#include "model/album.h"
#include "model/artist.h"
#include "model/fix.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/queue.h"
#include "run/findduplicates.h"
#include "services/releaselookupqueue.h"

#include "loopbackserver.h"
#include "testenvironment.h"

#include <QtTest>

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Status values as ints, the form Track::status() returns and outcome() prints, so QCOMPARE and
// the data tables can use them directly.
constexpr int kReady = static_cast<int>(TrackStatus::ReadyToFix);
constexpr int kDuplicate = static_cast<int>(TrackStatus::Duplicate);
constexpr int kAlreadyFixed = static_cast<int>(TrackStatus::AlreadyFixed);
constexpr int kDontFix = static_cast<int>(TrackStatus::DontFix);

// The fingerprints a run took, by path: given to tracks made later and to the run's tracks now.
QHash<QString, QByteArray> &fingerprints()
{
    // Function-local static that nothing clears, so entries outlive each test function and a later
    // test must use paths no earlier test used.
    static QHash<QString, QByteArray> prints;
    return prints;
}

// Records the print for later makeTracks calls, replacing any earlier entry for the same path.
void giveFingerprint(const QString &path, const QByteArray &fingerprint)
{
    fingerprints().insert(path, fingerprint);
    // Only tracks in Core are updated here, so tracks owned by a makeTracks vector keep the print
    // they got when they were made.
    for (Track *track : Core::instance()->tracks()) {
        if (track->tags() && track->tags()->path() == path) {
            track->setFingerprint(QString::fromLatin1(fingerprint));
        }
    }
}

// A path with no entry gives an empty array, the same value as an entry made with an empty print.
QByteArray fingerprintOf(const QString &path)
{
    return fingerprints().value(path);
}

// The duplicate rules as first stated: every ordered pair of the whole list,
// two cache reads per pair, with the same keep-one and same-file rules.
void pairwiseDuplicates(const QList<Track *> &tracks)
{
    // marked holds tracks already made duplicates and survivors holds tracks kept over another;
    // both steer the pairs that follow.
    QSet<Track *> marked;
    QSet<Track *> survivors;
    // Each unordered pair is visited twice, as (a, b) and (b, a); every skip test is symmetric,
    // and once the first visit marks one of the two, the second visit stops at the marked check.
    for (Track *a : tracks) {
        if (!a->tags()) {
            continue;
        }
        for (Track *b : tracks) {
            if (b == a || !b->tags()) {
                continue;
            }
            const QString pathA = a->tags()->path();
            const QString pathB = b->tags()->path();
            // canonicalFilePath is empty for a path that does not exist, so made-up paths are
            // compared only as strings, while a path through a symlink matches its target.
            const QString canonicalA = QFileInfo(pathA).canonicalFilePath();
            if (pathA == pathB ||
                (!canonicalA.isEmpty() && canonicalA == QFileInfo(pathB).canonicalFilePath())) {
                continue;
            }
            if (a->tags()->length() != b->tags()->length()) {
                continue;
            }
            const QByteArray fa = fingerprintOf(pathA);
            const QByteArray fb = fingerprintOf(pathB);
            // An empty or missing print never matches, not even another empty one.
            if (fa.isEmpty() || fa.size() != fb.size() || fa != fb) {
                continue;
            }
            // A track already marked takes no further part, so each duplicate points at exactly
            // one survivor.
            if (marked.contains(a) || marked.contains(b)) {
                continue;
            }
            const QString folderA = QFileInfo(pathA).absolutePath();
            const QString folderB = QFileInfo(pathB).absolutePath();
            // Survivor choice, in order: b survives if it already survived another pair; else the
            // shorter folder wins; else the shorter full path; else the folder that sorts first,
            // with a tie going to a. Example: /m/long/x.mp3 against /m/s/x.mp3 has folder lengths
            // 7 and 4, so the /m/s copy survives.
            bool aSurvives;
            if (survivors.contains(b)) {
                aSurvives = false;
            } else if (folderA.size() != folderB.size()) {
                aSurvives = folderA.size() < folderB.size();
            } else if (pathA.size() != pathB.size()) {
                aSurvives = pathA.size() < pathB.size();
            } else {
                aSurvives = folderA <= folderB;
            }
            Track *survivor = aSurvives ? a : b;
            Track *duplicate = aSurvives ? b : a;
            duplicate->setStatus(TrackStatus::Duplicate);
            duplicate->setDuplicateOf(survivor);
            survivor->addDuplicate(duplicate);
            marked.insert(duplicate);
            survivors.insert(survivor);
        }
    }
}

// One track to build with makeTracks; the defaults give a tagged ReadyToFix track of length 0.
struct TrackPlan
{
    QString path;
    int length = 0;
    bool hasTags = true;
    int status = kReady;
};

// Builds owned tracks outside Core, giving each tagged one its current entry in fingerprints();
// untagged tracks get no Tags and no fingerprint. Two calls with one plan list give two
// independent, equal sets.
std::vector<std::unique_ptr<Track>> makeTracks(const QList<TrackPlan> &plans)
{
    std::vector<std::unique_ptr<Track>> tracks;
    for (const TrackPlan &plan : plans) {
        auto track = std::make_unique<Track>();
        if (plan.hasTags) {
            auto *tags = new Tags;
            tags->setPath(plan.path);
            tags->setLength(plan.length);
            track->setTags(tags);
            track->setFingerprint(QString::fromLatin1(fingerprintOf(plan.path)));
        }
        track->setStatus(plan.status);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Non-owning pointers, valid only while the vector they came from lives.
QList<Track *> pointers(const std::vector<std::unique_ptr<Track>> &tracks)
{
    QList<Track *> list;
    for (const auto &track : tracks) {
        list.append(track.get());
    }
    return list;
}

// Statuses, duplicateOf and duplicates written with list indices.
QString outcome(const QList<Track *> &tracks)
{
    QStringList lines;
    for (const Track *track : tracks) {
        QStringList duplicates;
        for (Track *duplicate : track->duplicates()) {
            duplicates.append(QString::number(tracks.indexOf(duplicate)));
        }
        // Each line gives the status, the index of duplicateOf and the indices of the duplicates.
        // indexOf gives -1 for a null duplicateOf, so "8 of -1 [1,2]" is a track with status 8, no
        // duplicateOf, and tracks 1 and 2 as its duplicates.
        lines.append(QStringLiteral("%1 of %2 [%3]")
                         .arg(track->status())
                         .arg(tracks.indexOf(track->duplicateOf()))
                         .arg(duplicates.join(QLatin1Char(','))));
    }
    return lines.join(QLatin1Char('\n'));
}

// Continuation check for findDuplicates that never asks it to stop.
bool keepGoing()
{
    return true;
}

// Answers each release from a table of (recording id, track, medium), or fails it.
class FakeReleaseQueue : public Queue
{
    Q_OBJECT

public:
    // One ReleaseTrack to attach to a looked-up release.
    struct Answer
    {
        QString recordingId;
        int trackPosition;
        int mediumPosition;
    };

    explicit FakeReleaseQueue(QObject *parent) : Queue(parent) {}

    // Answers by release id; an id with no entry is still processed, with no tracks added.
    QHash<QString, QList<Answer>> answers;
    // Release ids that get error instead of processed.
    QSet<QString> failing;
    // Every id answered, in order, failures included; an object that is not a Release is recorded
    // as an empty string.
    QStringList lookedUp;
    // Answers on a later turn of the event loop, as the service does.
    bool answerLater = false;

protected:
    // With answerLater, the singleShot has this queue as context, so it is dropped if the queue is
    // destroyed first; the object pointer is captured as is.
    void processObject(QObject *object) override
    {
        if (answerLater) {
            QTimer::singleShot(0, this, [this, object] { answer(object); });
        } else {
            answer(object);
        }
    }

private:
    void answer(QObject *object)
    {
        auto *release = qobject_cast<Release *>(object);
        const QString id = release ? release->id() : QString();
        lookedUp.append(id);
        // Non-Release objects and failing ids end in error, with no tracks added and no processed
        // signal.
        if (!release || failing.contains(id)) {
            emit error(object, QStringLiteral("Service Unavailable"));
            return;
        }
        // Each Answer becomes a ReleaseTrack carrying the release id before processed is emitted,
        // so a listener finds the tracks already attached.
        for (const Answer &answer : answers.value(id)) {
            auto *track = new ReleaseTrack;
            track->setRecordingId(answer.recordingId);
            track->setReleaseId(id);
            track->setTrackPosition(answer.trackPosition);
            track->setMediumPosition(answer.mediumPosition);
            release->addTrack(track);
        }
        emit processed(object);
    }
};

} // namespace

// Qt Test fixture: each private slot runs as a test with init before and cleanup after it, and
// each *_data slot supplies the rows for the slot of the same name.
class TestClusterer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void duplicatesMatchPairwise();
    void duplicates_data();
    void duplicates();
    void threeFolderLengthsKeepOne();
    void sameFileUnderTwoPaths();
    void onlyThisRunsFingerprints_data();
    void onlyThisRunsFingerprints();

    void emptyRun();
    void noSelectedRelease();
    void singleCandidateIsNotScored();
    void localAlbums();
    void localFixProposesTheFilesValues_data();
    void localFixProposesTheFilesValues();
    void localAlbumsByAlbumArtist();
    void merge_data();
    void merge();
    void releaseLookups_data();
    void releaseLookups();
    void alreadyFixed_data();
    void alreadyFixed();
    void incompleteAlbums_data();
    void incompleteAlbums();
    void duplicatesInRun();
    void releaseLookupQueueOfItsOwn();
    void releaseLookupFailures_data();
    void releaseLookupFailures();
    void stopInPass_data();
    void stopInPass();

private:
    // Absolute path under this test's temporary music folder; no file is created there.
    QString musicPath(const QString &relative) const { return m_music->path() + QLatin1Char('/') + relative; }
    Track *addTrack(const QString &relative, int status = kReady, const QString &title = QString(),
                    const QString &album = QString(), const QString &artist = QString());
    Album *makeAlbum(const QString &key, int trackCount, bool withRelease = true);
    Fix *addCandidate(Track *track, Album *album, int trackNumber, const QString &title, double weight = 1.0,
                      const QString &recordingId = QString());
    // Clusterer whose release queue comes from the factory below, so its lookups go to a
    // FakeReleaseQueue.
    std::unique_ptr<Clusterer> makeClusterer();

    std::unique_ptr<QTemporaryDir> m_music;
    // A QPointer, so it turns null when the queue is destroyed with its parent; it holds only the
    // last queue made.
    QPointer<FakeReleaseQueue> m_queue;
    // Factory calls since init.
    int m_queuesMade = 0;
    // Copied into each queue when the factory makes it, so it must be set before that call.
    bool m_answerLater = false;
};

void TestClusterer::initTestCase()
{
    TestEnvironment::setApplicationNames();
}

void TestClusterer::init()
{
    // A fresh temporary folder per test, so addTrack paths, and the fingerprint entries made for
    // them, differ between tests.
    m_music = std::make_unique<QTemporaryDir>();
    QVERIFY(m_music->isValid());
    // Core is cleared and both options are turned off, so a test that turns one on does not affect
    // the next.
    Core::instance()->clear();
    Core::instance()->setMusicFolder(m_music->path());
    Option::forKey(QStringLiteral("duplicates"))->setValue(false);
    Option::forKey(QStringLiteral("incompleteAlbums"))->setValue(false);
    m_queuesMade = 0;
    m_answerLater = false;
}

void TestClusterer::cleanup()
{
    // Core is cleared before the folder it points at is unset and removed.
    Core::instance()->clear();
    Core::instance()->setMusicFolder(QString());
    m_music.reset();
}

Track *TestClusterer::addTrack(const QString &relative, int status, const QString &title,
                               const QString &album, const QString &artist)
{
    // The track is handed to Core with tags holding only path, title, album and artist; tests set
    // the other tags on tags() afterwards.
    auto *track = new Track;
    auto *tags = new Tags;
    tags->setPath(musicPath(relative));
    tags->setTitle(title);
    tags->setAlbumString(album);
    tags->setArtistString(artist);
    track->setTags(tags);
    track->setStatus(status);
    Core::instance()->addTrack(track);
    return track;
}

Album *TestClusterer::makeAlbum(const QString &key, int trackCount, bool withRelease)
{
    // The key doubles as the title, and the release id is the key plus "-release", the id
    // FakeReleaseQueue records in lookedUp. Without a release, noSelectedRelease expects no lookup
    // for the album.
    Album *album = Album::create(key);
    album->setTitle(key);
    if (withRelease) {
        auto *release = new Release;
        release->setId(key + QStringLiteral("-release"));
        release->setTrackCount(trackCount);
        release->setDiskCount(1);
        album->addRelease(Release::intern(release));
    }
    return album;
}

Fix *TestClusterer::addCandidate(Track *track, Album *album, int trackNumber, const QString &title,
                                 double weight, const QString &recordingId)
{
    // The fix is built for the track and added to its candidates; recordingId is what a lookup
    // answer is matched against in releaseLookups.
    auto *fix = new Fix(track);
    fix->setAlbum(album);
    fix->setTrackNumber(trackNumber);
    fix->setTitle(title);
    fix->setWeight(weight);
    fix->setRecordingId(recordingId);
    track->addFix(fix);
    return fix;
}

std::unique_ptr<Clusterer> TestClusterer::makeClusterer()
{
    auto clusterer = std::make_unique<Clusterer>();
    // Each call counts itself, replaces m_queue and passes on m_answerLater; the queue takes the
    // parent the clusterer gives.
    clusterer->setQueueFactory([this](QObject *parent) {
        ++m_queuesMade;
        m_queue = new FakeReleaseQueue(parent);
        m_queue->answerLater = m_answerLater;
        return m_queue.data();
    });
    return clusterer;
}

void TestClusterer::duplicatesMatchPairwise()
{
    // Folders of different lengths, some of equal length, and file names of
    // different lengths; a few fingerprints, some missing, some empty.
    const QStringList folders{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("cc"),
                              QStringLiteral("a/dd"), QStringLiteral("eee/f")};
    const QStringList names{QStringLiteral("x.mp3"), QStringLiteral("y.mp3"), QStringLiteral("zz.mp3")};
    const QList<QByteArray> prints{QByteArray("AQAA1"), QByteArray("AQAA2"), QByteArray(), QByteArray("-")};
    // Fixed seed, so every run builds the same 1000 sets.
    QRandomGenerator random(1609);
    int decided = 0;
    for (int set = 0; set < 1000; ++set) {
        // A root per set keeps paths, and so fingerprint entries, apart between sets.
        const QString root = QStringLiteral("/set%1/").arg(set);
        QList<TrackPlan> plans;
        // bounded(7) gives 0 to 6, so sets hold 2 to 8 tracks.
        const int size = 2 + random.bounded(7);
        for (int i = 0; i < size; ++i) {
            TrackPlan plan;
            plan.path = root + folders.at(random.bounded(folders.size())) + QLatin1Char('/') +
                        names.at(random.bounded(names.size()));
            // Only two lengths, so equal prints often meet equal lengths.
            plan.length = 200 + random.bounded(2);
            // About one track in twelve is untagged and one in six is DontFix, cases both
            // implementations must treat alike.
            plan.hasTags = random.bounded(12) != 0;
            plan.status = random.bounded(6) == 0 ? kDontFix : kReady;
            plans.append(plan);
            const QByteArray print = prints.at(random.bounded(prints.size()));
            // "-" leaves the file without an entry.
            if (print != "-" && !fingerprints().contains(plan.path)) {
                // A path drawn twice in one set keeps its first print, and the two tracks for it
                // are never paired, since their paths are equal.
                giveFingerprint(plan.path, print);
            }
        }
        // Two equal sets, one per implementation, so neither sees the other's marks.
        const auto fast = makeTracks(plans);
        const auto literal = makeTracks(plans);
        QVERIFY(findDuplicates(pointers(fast), keepGoing));
        pairwiseDuplicates(pointers(literal));
        // Both must give the same statuses and links, by index.
        QCOMPARE(outcome(pointers(fast)), outcome(pointers(literal)));

        // Of every set of equal files, one at least is left.
        QHash<QString, int> unmarked;
        QHash<QString, int> members;
        for (const auto &track : fast) {
            if (!track->tags()) {
                continue;
            }
            const QByteArray print = fingerprintOf(track->tags()->path());
            if (print.isEmpty()) {
                continue;
            }
            // Group key of length then print; lengths here always have three digits, so keys of
            // different groups cannot run together.
            const QString key = QString::number(track->tags()->length()) + QString::fromLatin1(print);
            ++members[key];
            // decided counts duplicates over all sets, for the check after the loop.
            if (track->status() != kDuplicate) {
                ++unmarked[key];
            } else {
                ++decided;
            }
        }
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            QVERIFY2(unmarked.value(it.key()) > 0, qPrintable(QStringLiteral("set %1").arg(set)));
        }
    }
    // The sets are not all trivial.
    QVERIFY(decided > 500);
}

void TestClusterer::duplicates_data()
{
    // In prints, "-" means no entry at all, unlike an empty print.
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<QByteArray>>("prints");
    QTest::addColumn<QString>("expected");

    const QList<QByteArray> same{"AQAB", "AQAB", "AQAB"};
    // Same folder and equal path lengths fall to the folder tie, which a wins: pair (0,1) and then
    // (0,2) each keep track 0, which ends with both others as duplicates.
    QTest::newRow("one folder, equal path lengths")
        << QStringList{"/m/f/x.mp3", "/m/f/y.mp3", "/m/f/z.mp3"} << QList<int>{180, 180, 180} << same
        << QStringLiteral("8 of -1 [1,2]\n2048 of 0 []\n2048 of 0 []");
    // Folder /m/long is longer than /m/s, so index 1 survives.
    QTest::newRow("shorter folder survives")
        << QStringList{"/m/long/x.mp3", "/m/s/x.mp3"} << QList<int>{180, 180} << same.mid(0, 2)
        << QStringLiteral("2048 of 1 []\n8 of -1 [0]");
    // Folders of equal length, but paths of 13 and 10 characters past the root, so index 1
    // survives.
    QTest::newRow("shorter path survives")
        << QStringList{"/m/f/long.mp3", "/m/g/x.mp3"} << QList<int>{180, 180} << same.mid(0, 2)
        << QStringLiteral("2048 of 1 []\n8 of -1 [0]");
    // Equal folder and path lengths, so /m/f, which sorts first, keeps index 1.
    QTest::newRow("lesser folder survives") << QStringList{"/m/g/x.mp3", "/m/f/x.mp3"} << QList<int>{180, 180}
                                            << same.mid(0, 2) << QStringLiteral("2048 of 1 []\n8 of -1 [0]");
    // Lengths 180 and 181 never pair, whatever the prints.
    QTest::newRow("other length") << QStringList{"/m/f/x.mp3", "/m/f/y.mp3"} << QList<int>{180, 181}
                                  << same.mid(0, 2) << QStringLiteral("8 of -1 []\n8 of -1 []");
    QTest::newRow("other fingerprint")
        << QStringList{"/m/f/x.mp3", "/m/f/y.mp3"} << QList<int>{180, 180}
        << QList<QByteArray>{"AQAB", "AQAC"} << QStringLiteral("8 of -1 []\n8 of -1 []");
    // Empty prints never match each other.
    QTest::newRow("empty fingerprints")
        << QStringList{"/m/f/x.mp3", "/m/f/y.mp3"} << QList<int>{180, 180} << QList<QByteArray>{"", ""}
        << QStringLiteral("8 of -1 []\n8 of -1 []");
    // No entries at all, so nothing matches.
    QTest::newRow("no entries") << QStringList{"/m/f/x.mp3", "/m/f/y.mp3"} << QList<int>{180, 180}
                                << QList<QByteArray>{"-", "-"} << QStringLiteral("8 of -1 []\n8 of -1 []");
}

void TestClusterer::duplicates()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<QByteArray>, prints);
    QFETCH(QString, expected);

    // The data tag, with spaces replaced, roots each row's paths, so rows never reuse an entry in
    // the global fingerprint map.
    const QString root =
        QStringLiteral("/%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    QList<TrackPlan> plans;
    for (int i = 0; i < paths.size(); ++i) {
        TrackPlan plan;
        plan.path = root + paths.at(i);
        plan.length = lengths.at(i);
        if (prints.at(i) != "-") {
            giveFingerprint(plan.path, prints.at(i));
        }
        plans.append(plan);
    }
    const auto tracks = makeTracks(plans);
    QVERIFY(findDuplicates(pointers(tracks), keepGoing));
    QCOMPARE(outcome(pointers(tracks)), expected);
}

void TestClusterer::threeFolderLengthsKeepOne()
{
    QStringList paths{"/three/a/x.mp3", "/three/bb/x.mp3", "/three/ccc/x.mp3"};
    for (const QString &path : paths) {
        giveFingerprint(path, "AQAD");
    }
    // Sorted first so next_permutation walks all six orders.
    std::sort(paths.begin(), paths.end());
    do {
        QList<TrackPlan> plans;
        for (const QString &path : paths) {
            plans.append(TrackPlan{path, 240, true, kReady});
        }
        const auto tracks = makeTracks(plans);
        QVERIFY(findDuplicates(pointers(tracks), keepGoing));
        int left = 0;
        for (const auto &track : tracks) {
            // Whatever the order, the rules must leave at least one of the three files.
            left += track->status() != kDuplicate ? 1 : 0;
        }
        QVERIFY2(left >= 1, qPrintable(paths.join(QLatin1Char(' '))));
    } while (std::next_permutation(paths.begin(), paths.end()));
}

void TestClusterer::sameFileUnderTwoPaths()
{
    QTemporaryDir dir;
    // Real files and symlinks are needed, since only existing paths have a canonical path.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    QFile file(dir.filePath(QStringLiteral("real/x.mp3")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not audio");
    file.close();
    // A linked folder and a linked file give two more paths to the same file.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real/x.mp3")), dir.filePath(QStringLiteral("y.mp3"))));
    const QStringList paths{dir.filePath(QStringLiteral("real/x.mp3")),
                            dir.filePath(QStringLiteral("link/x.mp3")),
                            dir.filePath(QStringLiteral("y.mp3"))};
    QList<TrackPlan> plans;
    for (const QString &path : paths) {
        giveFingerprint(path, "AQAE");
        plans.append(TrackPlan{path, 100, true, kReady});
    }
    const auto tracks = makeTracks(plans);
    QVERIFY(findDuplicates(pointers(tracks), keepGoing));
    // All three keep their status and gain no links, as they resolve to one file.
    QCOMPARE(outcome(pointers(tracks)), QStringLiteral("8 of -1 []\n8 of -1 []\n8 of -1 []"));
}

void TestClusterer::onlyThisRunsFingerprints_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected");
    // The fingerprint cache holds equal entries for both paths (made from the
    // files as they were); only what this run took of each file counts.
    QTest::newRow("fingerprinting failed now") << ""
                                               << "AQAG"
                                               << "8 of -1 []\n8 of -1 []";
    QTest::newRow("file replaced since") << "AQAH"
                                         << "AQAG"
                                         << "8 of -1 []\n8 of -1 []";
    QTest::newRow("equal now") << "AQAG"
                               << "AQAG"
                               << "8 of -1 [1]\n2048 of 0 []";
}

void TestClusterer::onlyThisRunsFingerprints()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    const QStringList paths{QStringLiteral("/now/A/song.flac"), QStringLiteral("/now/Backup/song.flac")};
    // Equal cache entries for both paths; fingerprints() has none for them, so makeTracks leaves
    // each fingerprint empty until it is set below.
    LocalCache *cache = LocalCache::instance(QStringLiteral("cp"));
    for (const QString &path : paths) {
        cache->insert(LocalCache::hash(path), "AQAG");
    }
    QList<TrackPlan> plans;
    for (const QString &path : paths) {
        plans.append(TrackPlan{path, 200, true, kReady});
    }
    const auto tracks = makeTracks(plans);
    // The track's own fingerprint is all that differs between rows.
    tracks[0]->setFingerprint(first);
    tracks[1]->setFingerprint(second);
    QVERIFY(findDuplicates(pointers(tracks), keepGoing));
    QCOMPARE(outcome(pointers(tracks)), expected);
}

void TestClusterer::emptyRun()
{
    // A stale album in Core, which the run must clear.
    Core::instance()->setAlbums({makeAlbum(QStringLiteral("stale"), 1)});
    auto clusterer = makeClusterer();
    QSignalSpy progress(clusterer.get(), &Clusterer::progress);
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    // Counted right after start, so an empty run finishes inside start; the wait shows it does not
    // finish again.
    QCOMPARE(finished.count(), 1);
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(progress.count(), 0);
    // The queue is made even with nothing to look up.
    QCOMPARE(m_queuesMade, 1);
    QVERIFY(m_queue->lookedUp.isEmpty());
    QVERIFY(Core::instance()->albums().isEmpty());
    QVERIFY(clusterer->albums().isEmpty());
    QVERIFY(clusterer->fixes().isEmpty());
}

void TestClusterer::noSelectedRelease()
{
    // Albums without a release, so nothing is looked up.
    Album *first = makeAlbum(QStringLiteral("first"), 0, false);
    Album *second = makeAlbum(QStringLiteral("second"), 0, false);
    addCandidate(addTrack(QStringLiteral("a/1.mp3")), second, 1, QStringLiteral("One"));
    addCandidate(addTrack(QStringLiteral("a/2.mp3")), first, 1, QStringLiteral("Two"));
    addCandidate(addTrack(QStringLiteral("a/3.mp3")), second, 2, QStringLiteral("Three"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QCOMPARE(finished.count(), 1);
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    QVERIFY(m_queue->lookedUp.isEmpty());
    // Expected order: second, the album of the first track and of two tracks, then first.
    QCOMPARE(Core::instance()->albums(), (QList<Album *>{second, first}));
}

void TestClusterer::singleCandidateIsNotScored()
{
    Album *album = makeAlbum(QStringLiteral("album"), 2);
    Track *single = addTrack(QStringLiteral("a/1.mp3"), kReady, QStringLiteral("One"));
    Fix *only = addCandidate(single, album, 1, QStringLiteral("One"));
    // Preset scores: one that must survive the run and two that must be replaced.
    only->setScore(77);
    Track *pair = addTrack(QStringLiteral("a/2.mp3"), kReady, QStringLiteral("Two"));
    Fix *worse = addCandidate(pair, album, 2, QStringLiteral("Something else"));
    Fix *better = addCandidate(pair, album, 2, QStringLiteral("Two"));
    worse->setScore(77);
    better->setScore(77);
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(only->score(), 77);
    QCOMPARE(single->fix(), only);
    // Only the track with two candidates is scored again; its candidate whose title equals the
    // file's title is chosen and listed first.
    QVERIFY(better->score() != 77);
    QCOMPARE(pair->fix(), better);
    QCOMPARE(pair->candidates().first(), better);
    // Both tracks share one album, so there is a single lookup.
    QCOMPARE(m_queue->lookedUp, QStringList{QStringLiteral("album-release")});
}

void TestClusterer::localAlbums()
{
    // Two tracks with no candidates whose album tags differ in case, leading word and punctuation,
    // and whose artists differ.
    Track *first = addTrack(QStringLiteral("a/1.mp3"), kReady, QStringLiteral("One"),
                            QStringLiteral("The Sea"), QStringLiteral("Ann"));
    Track *second = addTrack(QStringLiteral("b/2.mp3"), kReady, QStringLiteral("Two"), QStringLiteral("sea!"),
                             QStringLiteral("Bob"));
    Track *untagged = addTrack(QStringLiteral("c/d/3.mp3"), kReady, QStringLiteral("Three"));
    Album *identified = makeAlbum(QStringLiteral("identified"), 1);
    addCandidate(addTrack(QStringLiteral("a/4.mp3")), identified, 1, QStringLiteral("Four"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);

    QVERIFY(first->fix() && first->fix()->album());
    Album *sea = first->fix()->album();
    QCOMPARE(second->fix()->album(), sea);
    // Title and artist come from the first track.
    QCOMPARE(sea->title(), QStringLiteral("The Sea"));
    QCOMPARE(sea->artistString(), QStringLiteral("Ann"));
    QCOMPARE(sea->tracks(), (QList<Track *>{first, second}));
    QCOMPARE(first->candidates().size(), 1);
    // With no album tag, the folder relative to the music folder names the album.
    QCOMPARE(untagged->fix()->album()->title(), QStringLiteral("c/d"));
    // Local albums stay out of Core's album list; only the identified album is there.
    QCOMPARE(Core::instance()->albums(), QList<Album *>{identified});
}

void TestClusterer::localFixProposesTheFilesValues_data()
{
    QTest::addColumn<QString>("album");
    QTest::newRow("album tag") << QStringLiteral("Hits");
    // Named after its folder in the lists; that path is never proposed.
    QTest::newRow("no album tag") << QString();
}

void TestClusterer::localFixProposesTheFilesValues()
{
    QFETCH(QString, album);
    // A CannotFix track with many tags set, none of which its local fix may change.
    Track *track =
        addTrack(QStringLiteral("Artist 01/Album 01/03.flac"), static_cast<int>(TrackStatus::CannotFix),
                 QStringLiteral("Old Title"), album, QStringLiteral("Singer X"));
    Tags *file = track->tags();
    file->setAlbumArtist(QStringLiteral("Various Artists"));
    file->setAlbumArtistSort(QStringLiteral("Various"));
    file->setCompilation(true);
    file->setTrackNumber(3);
    file->setTrackCount(12);
    file->setDiskNumber(2);
    file->setDiskCount(2);
    file->setYear(1999);
    file->setGenre(QStringLiteral("Pop"));
    file->setComment(QStringLiteral("ripped"));
    file->setLyrics(QStringLiteral("la la"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);

    Fix *fix = track->fix();
    QVERIFY(fix && fix->album());
    QCOMPARE(fix->album()->title(), album.isEmpty() ? QStringLiteral("Artist 01/Album 01") : album);
    // Every tag the local fix proposes equals the file's own value.
    for (const TagChange *change : fix->tagChanges()) {
        QVERIFY2(!change->isChanged(), qPrintable(change->definition()->name()));
    }
    // The album tag is proposed as the file has it, empty in the second row, even though the album
    // is titled after the folder.
    QCOMPARE(fix->tagChange(QStringLiteral("albumString"))->value().toString(), album);

    // The user edits the title of the Cannot Fix track: that alone is written.
    fix->tagChange(QStringLiteral("title"))->setOverride(QStringLiteral("New Title"));
    QStringList changed;
    for (const TagChange *change : fix->tagChanges()) {
        if (change->isChanged()) {
            changed.append(change->definition()->name());
        }
    }
    QCOMPARE(changed, QStringList{QStringLiteral("title")});
    QCOMPARE(fix->tagChange(QStringLiteral("albumArtist"))->value().toString(),
             QStringLiteral("Various Artists"));
    QCOMPARE(fix->tagChange(QStringLiteral("compilation"))->value().toBool(), true);
    QCOMPARE(fix->tagChange(QStringLiteral("diskNumber"))->value().toInt(), 2);
}

void TestClusterer::localAlbumsByAlbumArtist()
{
    const auto add = [this](const QString &path, const QString &albumArtist) {
        Track *track = addTrack(path, static_cast<int>(TrackStatus::CannotFix), QStringLiteral("T"),
                                QStringLiteral("Greatest Hits"), QStringLiteral("Someone"));
        track->tags()->setAlbumArtist(albumArtist);
        return track;
    };
    Track *a1 = add(QStringLiteral("a/1.mp3"), QStringLiteral("Band A"));
    Track *b1 = add(QStringLiteral("b/1.mp3"), QStringLiteral("Band B"));
    // An album artist that differs only in case joins Band A's album.
    Track *a2 = add(QStringLiteral("c/2.mp3"), QStringLiteral("band a"));
    // Album tags of a single symbol each, which must stay in separate albums.
    Track *plus = addTrack(QStringLiteral("d/1.mp3"), static_cast<int>(TrackStatus::CannotFix),
                           QStringLiteral("T"), QStringLiteral("+"));
    Track *divided = addTrack(QStringLiteral("d/2.mp3"), static_cast<int>(TrackStatus::CannotFix),
                              QStringLiteral("T"), QStringLiteral("\u00f7"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(a1->fix()->album(), a2->fix()->album());
    QVERIFY(a1->fix()->album() != b1->fix()->album());
    QCOMPARE(a1->fix()->album()->artistString(), QStringLiteral("Band A"));
    QCOMPARE(b1->fix()->album()->artistString(), QStringLiteral("Band B"));
    QVERIFY(plus->fix()->album() != divided->fix()->album());
}

void TestClusterer::merge_data()
{
    // Home and target are the track's two candidate albums, each with a track count, positions
    // taken by other tracks and the position the moving track would take; targetOthers fills
    // positions 1 upward with titles T1, T2 and so on.
    QTest::addColumn<int>("homeTrackCount");
    QTest::addColumn<QList<int>>("homeOthers");
    QTest::addColumn<int>("homePosition");
    QTest::addColumn<int>("targetTrackCount");
    QTest::addColumn<int>("targetOthers");
    QTest::addColumn<int>("targetPosition");
    QTest::addColumn<QString>("targetTitle");
    QTest::addColumn<bool>("otherFolder");
    QTest::addColumn<bool>("moved");

    // Target has 3 of 4 tracks, a free position 4 and no track titled Zeta, so the track moves.
    QTest::newRow("to a more complete album")
        << 4 << QList<int>{} << 4 << 4 << 3 << 4 << "Zeta" << false << true;
    // Target holds 1 other track and home holds 1 besides this one: no move.
    QTest::newRow("to a less complete album")
        << 4 << QList<int>{1} << 4 << 4 << 1 << 4 << "Zeta" << false << false;
    // T2 is already a title in target.
    QTest::newRow("title taken") << 4 << QList<int>{} << 4 << 4 << 3 << 4 << "T2" << false << false;
    // Position 3 is held by T3.
    QTest::newRow("position taken") << 4 << QList<int>{} << 3 << 4 << 3 << 3 << "Zeta" << false << false;
    // Position 5 is past target's count of 4.
    QTest::newRow("no such position") << 4 << QList<int>{} << 4 << 4 << 3 << 5 << "Zeta" << false << false;
    // The track lies in another folder than target's tracks.
    QTest::newRow("other folder") << 4 << QList<int>{} << 4 << 4 << 3 << 4 << "Zeta" << true << false;
    // Home of 2 holds position 1, and this track takes position 2.
    QTest::newRow("home conforms") << 2 << QList<int>{1} << 2 << 4 << 3 << 4 << "Zeta" << false << false;
    // Home of 2 holds a track at position 5, past its count, while target of 10 holds one other.
    QTest::newRow("home complete, not conforming")
        << 2 << QList<int>{5} << 2 << 10 << 1 << 4 << "Zeta" << false << true;
}

void TestClusterer::merge()
{
    QFETCH(int, homeTrackCount);
    QFETCH(QList<int>, homeOthers);
    QFETCH(int, homePosition);
    QFETCH(int, targetTrackCount);
    QFETCH(int, targetOthers);
    QFETCH(int, targetPosition);
    QFETCH(QString, targetTitle);
    QFETCH(bool, otherFolder);
    QFETCH(bool, moved);

    Album *target = makeAlbum(QStringLiteral("target"), targetTrackCount);
    Album *home = makeAlbum(QStringLiteral("home"), homeTrackCount);
    for (int i = 1; i <= targetOthers; ++i) {
        const QString title = QStringLiteral("T%1").arg(i);
        addCandidate(addTrack(QStringLiteral("disc/t%1.mp3").arg(i), kReady, title), target, i, title);
    }
    for (int position : qAsConst(homeOthers)) {
        const QString title = QStringLiteral("H%1").arg(position);
        addCandidate(addTrack(QStringLiteral("disc/h%1.mp3").arg(position), kReady, title), home, position,
                     title);
    }
    Track *track = addTrack(otherFolder ? QStringLiteral("elsewhere/x.mp3") : QStringLiteral("disc/x.mp3"),
                            kReady, QStringLiteral("Alpha"));
    // The file's own track number equals the home position.
    track->tags()->setTrackNumber(homePosition);
    // The home candidate weighs 1.0 and the target 0.01, so every row that moves the track ends on
    // the far lighter candidate.
    Fix *stay = addCandidate(track, home, homePosition, QStringLiteral("Alpha"), 1.0);
    Fix *go = addCandidate(track, target, targetPosition, targetTitle, 0.01);

    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(track->fix(), moved ? go : stay);
    QCOMPARE(target->tracks().contains(track), moved);
    QCOMPARE(home->tracks().contains(track), !moved);
    const bool homeLeft = !home->tracks().isEmpty();
    // Home leaves Core's list when the move empties it.
    QCOMPARE(Core::instance()->albums(), homeLeft ? (QList<Album *>{target, home}) : QList<Album *>{target});
}

void TestClusterer::releaseLookups_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("trackNumber");
    QTest::addColumn<int>("diskNumber");
    QTest::newRow("answered") << false << 7 << 2;
    QTest::newRow("failed") << true << 3 << 1;
}

void TestClusterer::releaseLookups()
{
    QFETCH(bool, fails);
    QFETCH(int, trackNumber);
    QFETCH(int, diskNumber);

    Album *album = makeAlbum(QStringLiteral("album"), 9);
    Album *other = makeAlbum(QStringLiteral("other"), 9);
    Track *track = addTrack(QStringLiteral("a/1.mp3"));
    Fix *fix = addCandidate(track, album, 3, QStringLiteral("One"), 1.0, QStringLiteral("rec-1"));
    addCandidate(addTrack(QStringLiteral("a/2.mp3")), other, 1, QStringLiteral("Two"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    QSignalSpy progress(clusterer.get(), &Clusterer::progress);
    clusterer->start();
    // start returns before any lookup is answered, so the answers and failures set below are in
    // place when the queue reads them.
    QCOMPARE(finished.count(), 0);
    m_queue->answers.insert(QStringLiteral("album-release"), {{QStringLiteral("rec-1"), 7, 2}});
    if (fails) {
        m_queue->failing.insert(QStringLiteral("album-release"));
    }
    QTRY_COMPARE(finished.count(), 1);
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    // Both releases are looked up, in this order, whether or not the first fails.
    QCOMPARE(m_queue->lookedUp, (QStringList{"album-release", "other-release"}));
    // When answered, the fix takes track 7 and disk 2 from recording rec-1; when the lookup fails,
    // it keeps track 3 and disk 1.
    QCOMPARE(fix->trackNumber(), trackNumber);
    QCOMPARE(fix->diskNumber(), diskNumber);
    // Grouping reports 0 and 50, then the queue its own share.
    QCOMPARE(progress.first().first().toInt(), 0);
    QVERIFY(progress.size() > 2);
}

void TestClusterer::alreadyFixed_data()
{
    QTest::addColumn<QString>("fileTitle");
    QTest::addColumn<int>("status");
    QTest::newRow("no tag would change") << QStringLiteral("One") << kAlreadyFixed;
    QTest::newRow("the title would change") << QStringLiteral("Uno") << kReady;
}

void TestClusterer::alreadyFixed()
{
    QFETCH(QString, fileTitle);
    QFETCH(int, status);
    Album *album = makeAlbum(QStringLiteral("Sea"), 1);
    Track *track = addTrack(QStringLiteral("a/1.mp3"), kReady, fileTitle, QStringLiteral("Sea"));
    // File tags already agree with the candidate's number and counts, so only the title decides.
    track->tags()->setTrackNumber(1);
    track->tags()->setTrackCount(1);
    track->tags()->setDiskCount(1);
    addCandidate(track, album, 1, QStringLiteral("One"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(track->status(), status);
}

void TestClusterer::incompleteAlbums_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("status");
    QTest::newRow("on") << true << kDontFix;
    QTest::newRow("off") << false << kReady;
}

void TestClusterer::incompleteAlbums()
{
    QFETCH(bool, option);
    QFETCH(int, status);
    Option::forKey(QStringLiteral("incompleteAlbums"))->setValue(option);
    // One track of a ten-track release, against one of a one-track release.
    Album *incomplete = makeAlbum(QStringLiteral("incomplete"), 10);
    Album *complete = makeAlbum(QStringLiteral("complete"), 1);
    Track *partial = addTrack(QStringLiteral("a/1.mp3"), kReady, QStringLiteral("One"));
    addCandidate(partial, incomplete, 1, QStringLiteral("One"));
    Track *whole = addTrack(QStringLiteral("b/1.mp3"), kReady, QStringLiteral("Two"));
    addCandidate(whole, complete, 1, QStringLiteral("Two"));
    auto clusterer = makeClusterer();
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    clusterer->start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(partial->status(), status);
    QCOMPARE(whole->status(), kReady);
}

void TestClusterer::duplicatesInRun()
{
    Album *album = makeAlbum(QStringLiteral("album"), 2);
    Track *kept = addTrack(QStringLiteral("a/1.mp3"));
    // Same length and print; the copy's longer folder makes it the duplicate.
    Track *copy = addTrack(QStringLiteral("a/copy/1.mp3"));
    for (Track *track : {kept, copy}) {
        track->tags()->setLength(200);
        giveFingerprint(track->tags()->path(), "AQAF");
        addCandidate(track, album, 1, QStringLiteral("One"));
    }
    // Off, then on, with the same tracks; each pass builds a new clusterer.
    for (bool on : {false, true}) {
        Option::forKey(QStringLiteral("duplicates"))->setValue(on);
        auto clusterer = makeClusterer();
        QSignalSpy finished(clusterer.get(), &Clusterer::finished);
        clusterer->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(copy->status(), on ? kDuplicate : kReady);
        QCOMPARE(kept->status(), kReady);
    }
    // Checked after the pass with the option on.
    QCOMPARE(copy->duplicateOf(), kept);
}

void TestClusterer::releaseLookupQueueOfItsOwn()
{
    Album *album = makeAlbum(QStringLiteral("album"), 1);
    addCandidate(addTrack(QStringLiteral("a/1.mp3")), album, 1, QStringLiteral("One"));
    // No factory is set, so the clusterer makes its own ReleaseLookupQueue, parented to itself.
    Clusterer clusterer;
    QSignalSpy finished(&clusterer, &Clusterer::finished);
    clusterer.start();
    auto *queue = qobject_cast<ReleaseLookupQueue *>(clusterer.releaseLookupQueue());
    QVERIFY(queue);
    QCOMPARE(queue->parent(), &clusterer);
    // The spy is attached after start, so the error can be counted only because it arrives later.
    QSignalSpy errors(queue, &Queue::error);
    // A failed lookup still completes the run, once.
    QTRY_COMPARE(finished.count(), 1);
    QTest::qWait(20);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 1);
    // The album stays in Core despite the failed lookup.
    QCOMPARE(Core::instance()->albums(), QList<Album *>{album});
}

void TestClusterer::releaseLookupFailures_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("service unavailable") << false;
    QTest::newRow("connection dropped") << true;
}

void TestClusterer::releaseLookupFailures()
{
    QFETCH(bool, dropped);
    const QString failing = QStringLiteral("e5000000-0000-4000-8000-000000000001");
    const QString answered = QStringLiteral("e5000000-0000-4000-8000-000000000002");
    LoopbackServer server;
    // The failing release gets a 503 or, with dropped, a 200 whose connection closes after 100 of
    // more than 4000 bytes.
    LoopbackServer::Answer failure = LoopbackServer::Answer::text(503, "<error>busy</error>", "text/xml");
    if (dropped) {
        failure = LoopbackServer::Answer::text(200, QByteArray(4000, ' ') + "<metadata/>", "text/xml");
        failure.closeAfterBytes = 100;
    }
    server.setRoute(QStringLiteral("/ws/2/release/") + failing, failure);
    server.setRoute(QStringLiteral("/ws/2/release/") + answered,
                    LoopbackServer::Answer::text(
                        200,
                        "<?xml version=\"1.0\"?><metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\">"
                        "<release id=\"" +
                            answered.toUtf8() + "\"><title>Fine</title></release></metadata>",
                        "text/xml"));
    // Settings point the lookup service at the loopback server and turn off the remote cache.
    QSettings settings;
    settings.setValue(QStringLiteral("musicBrainzUrl"), server.url(QString()).toString());
    settings.setValue(QStringLiteral("remoteCacheUrl"), QString());
    const int retryDelay = Http::instance()->retryDelay();
    // Short retry delay for the run, restored once it finishes.
    Http::instance()->setRetryDelay(1);

    QList<Track *> tracks;
    for (const QString &id : {failing, answered}) {
        // Two albums of two tracks each, one per release id.
        Album *album = Album::create(id + QStringLiteral("-group"));
        album->setTitle(id);
        auto *release = new Release;
        release->setId(id);
        release->setTrackCount(2);
        release->setDiskCount(1);
        album->addRelease(Release::intern(release));
        for (int number : {1, 2}) {
            Track *track = addTrack(QStringLiteral("%1/%2.mp3").arg(id).arg(number));
            addCandidate(track, album, number, QStringLiteral("Song %1").arg(number));
            tracks.append(track);
        }
    }
    Clusterer clusterer;
    QSignalSpy finished(&clusterer, &Clusterer::finished);
    QSignalSpy errors(&clusterer, &Clusterer::error);
    clusterer.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    Http::instance()->setRetryDelay(retryDelay);

    // The failure reaches whoever logs the run's errors, once, with the release it is about.
    QCOMPARE(errors.count(), 1);
    // The error carries the release object and a non-empty message.
    auto *release = qobject_cast<Release *>(errors.first().at(0).value<QObject *>());
    QVERIFY(release);
    QCOMPARE(release->id(), failing);
    QVERIFY(!errors.first().at(1).toString().isEmpty());
    for (Track *track : tracks) {
        const bool failed = track->fix()->album()->release()->id() == failing;
        QCOMPARE(track->status(), kReady);
        // Every track stays ReadyToFix; only the failed release's tracks get the status message.
        QCOMPARE(track->statusMessage().startsWith(QLatin1String("Release data not read: ")), failed);
    }
}

void TestClusterer::stopInPass_data()
{
    QTest::addColumn<int>("pass");
    // One row per pass in which the stop is placed.
    QTest::newRow("duplicates") << int(Clusterer::Pass::Duplicates);
    QTest::newRow("grouping") << int(Clusterer::Pass::Grouping);
    QTest::newRow("merging") << int(Clusterer::Pass::Merging);
    QTest::newRow("looking up") << int(Clusterer::Pass::LookingUp);
    QTest::newRow("completing") << int(Clusterer::Pass::Completing);
}

void TestClusterer::stopInPass()
{
    QFETCH(int, pass);
    Option::forKey(QStringLiteral("duplicates"))->setValue(true);
    // Starts with no albums in Core, so any album found afterwards came from the run.
    Core::instance()->setAlbums({});

    // Albums of four, each track also a candidate of the next album, and every
    // fifth file a copy of the one before it.
    QList<Album *> albums;
    // Twelve albums of four tracks.
    for (int a = 0; a < 12; ++a) {
        albums.append(makeAlbum(QStringLiteral("album%1").arg(a), 4));
    }
    for (int a = 0; a < 12; ++a) {
        for (int t = 1; t <= 3; ++t) {
            const QString relative = QStringLiteral("f%1/%2.mp3").arg(a).arg(t);
            Track *track = addTrack(relative, kReady, QStringLiteral("S%1-%2").arg(a).arg(t));
            track->tags()->setLength(100 + t);
            // Prints P<a>-<t%2>: tracks 1 and 3 of a folder share a print but have lengths 101 and
            // 103.
            giveFingerprint(track->tags()->path(), QStringLiteral("P%1-%2").arg(a).arg(t % 2).toLatin1());
            addCandidate(track, albums.at(a), t, track->tags()->title());
            // Each track is position t of its own album and, weighted 0.5, position 4 of the next,
            // wrapping from album 11 to album 0.
            addCandidate(track, albums.at((a + 1) % 12), 4, track->tags()->title(), 0.5);
        }
    }

    // Deferred answers and a zero turn interval spread the run over many event-loop turns.
    m_answerLater = true;
    auto clusterer = makeClusterer();
    clusterer->setTurnInterval(0);
    QSignalSpy finished(clusterer.get(), &Clusterer::finished);
    int turns = 0;
    QTimer watch;
    watch.setInterval(0);
    // Runs on every turn and stops the clusterer on the third turn seen in the chosen pass.
    connect(&watch, &QTimer::timeout, clusterer.get(), [&]() {
        if (int(clusterer->pass()) == pass && ++turns == 3) {
            clusterer->stop();
        }
    });
    watch.start();
    clusterer->start();
    QTRY_VERIFY(clusterer->isStopped());
    QTest::qWait(50);
    watch.stop();

    // turns stays 3 through the extra wait only if pass() no longer reports the chosen pass once
    // stopped, since every matching turn adds one.
    QCOMPARE(turns, 3);
    // A stopped run neither finishes nor leaves albums in Core.
    QCOMPARE(finished.count(), 0);
    QVERIFY(Core::instance()->albums().isEmpty());
    // m_queue is null if no queue was made or it was already destroyed.
    if (m_queue) {
        QVERIFY(m_queue->isStopping());
    }
    // Nothing half-moved: a track with a fix stands in exactly that fix's
    // album's list, and in no other; a track without one stands nowhere.
    QSet<Album *> everyAlbum(albums.begin(), albums.end());
    // Albums reached by any candidate, besides the twelve made above.
    for (Track *track : Core::instance()->tracks()) {
        for (Fix *fix : track->candidates()) {
            everyAlbum.insert(fix->album());
        }
    }
    for (Track *track : Core::instance()->tracks()) {
        int places = 0;
        for (Album *album : qAsConst(everyAlbum)) {
            // count(track) also catches a track listed twice in one album.
            places += album->tracks().count(track);
        }
        if (track->fix()) {
            QCOMPARE(places, 1);
            QVERIFY(track->fix()->album()->tracks().contains(track));
        } else {
            QCOMPARE(places, 0);
        }
    }
}

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestClusterer)
#include "tst_clusterer.moc"
