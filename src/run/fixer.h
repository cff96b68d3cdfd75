#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

class FolderNode;
class Track;

// Applies the reviewed results of a run on a thread of its own: writes the
// fixes of the Ready to Fix tracks and moves the Duplicate tracks into
// removedFolderPath(). Nothing is deleted and nothing is replaced. Every
// write or move that fails is logged with its reason and emitted as error().
// Created without parent, so that it can be moved to the Fixer thread.
class Fixer : public QObject
{
    Q_OBJECT

public:
    explicit Fixer(QObject *parent = nullptr);

    // True once an apply was stopped or has finished; false before and while
    // start() applies. Read by the applying page on its own thread.
    bool hasEnded() const { return m_stopped.load(); }

    // Finishes or undoes the moves into the removed folder that a kill cut short;
    // what it did waits in Core for the next run's log. Before the files are loaded.
    static void recoverInterruptedMoves();

    void applyTrack(Track *track);
    void removeDuplicates(QList<Track *> pending);
    // Moves whole every folder at or below node that holds nothing but
    // duplicates of this run; their tracks leave pending.
    void moveDuplicateFolders(QList<Track *> &pending, FolderNode *node);

signals:
    void progress(int percent);
    void updatingITunes();
    void finished();
    void error(const QString &message);

public slots:
    void start();
    void stop();

private:
    void applyNext();
    // The track becomes Error Fixing; the message goes to the log and out as error().
    void fail(Track *track, const QString &message);
    bool moveFolder(FolderNode *node);

    std::atomic<bool> m_stopped{false};
    QList<Track *> m_work;
    int m_next = 0;
    // Folders whose move failed in this apply: every track below them goes file by file.
    QSet<FolderNode *> m_failedFolders;
};
