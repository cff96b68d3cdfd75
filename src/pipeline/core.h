#pragma once

#include "pipeline/filesource.h"
#include "pipeline/stepsstate.h"
// The result lists' order, which the views and tests reach through the registry.
#include "pipeline/trackorder.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class Album;
class FolderNode;
class Log;
class Track;

// The registry of a run: where the music comes from, the files to scan, the
// tracks (also by status), the albums, the log entries and the folder tree.
//
// The lists are filled on the Worker thread, moved between statuses on the GUI
// thread and read on the GUI and Fixer threads, so every reader gets a copy
// taken under the lock rather than a reference into a list that may change.
class Core : public QObject
{
    Q_OBJECT

public:
    static Core *instance();
    ~Core() override;

    // Source selection, on the GUI thread. The last choice decides the source.
    void setMusicFolder(const QString &folder);
    void setFileList(const QString &path);
    void setITunes(bool on);
    QString musicFolder() const;
    QString fileListPath() const;
    bool isITunes() const;

    // Collects the files of the chosen source and keeps the current step's slice.
    // Interrupted moves into the removed folder are to be finished or undone
    // before (Fixer::recoverInterruptedMoves), so that the walk sees each file in
    // one place.
    void loadFiles();
    // What that recovery did, for the next run's log; each line is given once.
    void addMoveNotes(const QStringList &notes);
    QStringList takeMoveNotes();
    // What that recovery found and left alone, for the next run's log as warnings.
    void addMoveWarnings(const QStringList &warnings);
    QStringList takeMoveWarnings();
    QList<QFileInfo> files() const;
    // Copies and journals of ours that an interrupted write left beside the
    // files found; the run deals with them before it reads any file.
    QStringList leftovers() const;
    // What the walk of the music folder passed over, for the run's log: the first ones named, and
    // the count of all.
    QList<SkippedFile> skippedFiles() const;
    int skippedFileCount() const;

    StepsState stepsState() const;

    // The run, on the Worker thread.
    void clear();
    void addTrack(Track *track);
    void addLog(Log *log);
    // The clusterer publishes its albums here; Core does not own them.
    void setAlbums(const QList<Album *> &albums);

    QList<Track *> tracks() const;
    QList<Track *> tracksWithStatus(int status) const;
    // 0 counts every track.
    int countWithStatus(int status) const;
    QList<Album *> albums() const;
    QList<Album *> incompleteAlbums() const;
    QList<Album *> albumsWithoutCover() const;
    QList<Log *> logs() const;
    // What went wrong in the run as a whole, said once in plain words (a service that could
    // not be reached, or was not asked for want of its key); set when the run completes, emptied
    // with the run.
    void setRunSummary(const QStringList &lines);
    QStringList runSummary() const;

    // A run holds the run's objects from its start until it has handed them
    // back to the GUI thread; meanwhile nothing else may change what they
    // propose. Any thread; runWorkingChanged() follows each change.
    void beginRun();
    void endRun();
    bool isRunWorking() const;

    // The path without the leading music folder; unchanged when it does not lie below it.
    QString pathBelowMusicFolder(const QString &path) const;
    // Null when no music folder is set.
    FolderNode *rootFolder() const;

signals:
    void trackAdded(Track *track);
    void statusChanged();
    void runWorkingChanged(bool working);

public slots:
    // Every change record of every candidate fix computes its state again;
    // runs when an option that the proposals read changes. While a run is
    // working it waits until the run has ended, on Core's thread then.
    void invalidateTagChanges();

private:
    Core();

    struct StatusList
    {
        // Keyed by the order of entry, so that removal is not a linear search.
        QMap<quint64, Track *> order;
        mutable QList<Track *> snapshot;
        mutable bool dirty = false;
    };
    struct Place
    {
        int status = 0;
        quint64 sequence = 0;
    };

    // Under m_mutex: moves the track to the list of its status now; false when nothing moved.
    bool moveToCurrentListLocked(Track *track);
    // On Core's thread: the status changes reported since the last turn, in one pass.
    void takeReportedChanges();

    void fileTrackInTree(Track *track);
    void discardTree();
    void enterStatusList(Track *track, int status);

    mutable std::mutex m_mutex;

    QString m_fileListPath;
    bool m_iTunes = false;
    QString m_musicFolder;
    QList<QFileInfo> m_files;
    QStringList m_moveNotes;
    QStringList m_moveWarnings;
    QStringList m_runSummary;
    QStringList m_leftovers;
    QList<SkippedFile> m_skippedFiles;
    int m_skippedFileCount = 0;
    QList<Track *> m_tracks;
    QHash<int, StatusList> m_tracksByStatus;
    // Where each held track currently is; also answers "is it held" in constant time.
    QHash<Track *, Place> m_places;
    quint64 m_sequence = 0;
    // Tracks whose status changed since the last pass on Core's thread (under m_mutex), and
    // whether that pass is already on its way: one posted call per turn, not one per change.
    std::vector<Track *> m_reported;
    bool m_reportPosted = false;
    QList<Album *> m_albums;
    QList<Log *> m_logs;
    std::unique_ptr<FolderNode> m_rootFolder;
    StepsState m_stepsState;

    // Guards the two below, so that an invalidation asked for while a run
    // ends is either done at once or done by the end of the run.
    mutable std::mutex m_runMutex;
    int m_runsWorking = 0;
    bool m_invalidationWaits = false;
};

// The folder that removed duplicates are moved into.
QString removedFolderPath();
