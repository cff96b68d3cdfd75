#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <vector>

class Album;
class Fix;
class Queue;
class Track;

// Groups the identified tracks of a run into albums: finds duplicates, picks
// each track's fix, moves tracks to better-fitting albums, has the chosen
// releases looked up, then settles positions, Already Fixed and the album
// list in Core. One per run, on the Worker thread.
class Clusterer : public QObject
{
    Q_OBJECT

public:
    // Makes the run's release-lookup queue as a child of the given parent.
    using QueueFactory = std::function<Queue *(QObject *parent)>;

    // Which pass is working, so that a run can be watched from its event-loop turns.
    enum class Pass
    {
        Idle,
        Duplicates,
        Grouping,
        Merging,
        LookingUp,
        Completing,
        Done
    };

    explicit Clusterer(QObject *parent = nullptr);
    ~Clusterer() override;

    // Replaces the MusicBrainz release lookup, for runs without network.
    void setQueueFactory(QueueFactory factory);
    // The longest stretch of work between two turns of the event loop.
    void setTurnInterval(int milliseconds) { m_turnInterval = milliseconds; }

    QList<Fix *> fixes() const;
    QList<Album *> albums() const;
    Queue *releaseLookupQueue() const { return m_queue; }
    Pass pass() const { return m_pass; }
    bool isStopped() const { return m_stopped; }

signals:
    void progress(int percent);
    // A release lookup failed; the object is the release.
    void error(QObject *object, const QString &message);
    void finished();

public slots:
    void start();
    void complete();
    // Abandons the run: nothing more is changed and finished() never comes.
    void stop();

private:
    // False once the run is stopped or this object is gone; the caller then
    // returns without touching any member.
    bool keepGoing();
    void releaseLookupFailed(QObject *object, const QString &message);
    bool clusterTracks();
    bool mergeAlbums();
    bool applyIncompleteAlbumsOption();
    void giveLocalFix(Track *track);

    bool containsAlbum(Album *album) const { return m_albumIndex.contains(album); }
    void appendAlbum(Album *album);
    void removeAlbum(Album *album);
    void appendFix(Fix *fix);
    void removeFix(Fix *fix);

    // The lists keep their order with removed entries left as null, and an
    // index beside them, so that no pass searches them.
    std::vector<Fix *> m_fixes;
    QHash<Fix *, int> m_fixIndex;
    std::vector<Album *> m_albums;
    QHash<Album *, int> m_albumIndex;

    QueueFactory m_queueFactory;
    QPointer<Queue> m_queue;
    QElapsedTimer m_sinceTurn;
    int m_turnInterval = 5;
    Pass m_pass = Pass::Idle;
    bool m_started = false;
    bool m_completed = false;
    std::atomic<bool> m_stopped{false};
};

// Ready to Fix becomes Already Fixed when the selected fix would change no tag.
void markAlreadyFixed(Track *track);
