#pragma once

#include "pipeline/tagreadahead.h"

#include <QObject>

#include <memory>

class QTimer;
class Track;

// Turns the run's file list into tracks, a few milliseconds' worth of files
// per turn of the event loop, so that the queues sharing its thread keep
// working during the scan and a stop or pause is seen at once. The tags are
// read ahead on threads of their own while this thread works on the tracks
// before. A file that cannot be read is left out; a file that no longer
// exists becomes a Missing track. Lives on the Worker thread; used for one run.
class TagScanner : public QObject
{
    Q_OBJECT

public:
    explicit TagScanner(QObject *parent = nullptr);

    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused; }

signals:
    void progress(int percent);
    void finished();
    // The track has no parent; the receiver takes it over.
    void trackAdded(Track *track);

public slots:
    void start();
    void stop();
    void pause();
    void resume();
    void reallyRun();
    void popFromQueue();

private:
    // False when the turn ends with this file: paused, stopped, at the end of
    // the list, after an unreadable file (the next turn is then scheduled), or
    // when the next file is still being read (readArrived() follows).
    bool takeOneFile();
    void readArrived();
    void scheduleTurn();
    void scheduledTurn();

    std::unique_ptr<TagReadAhead> m_readAhead;
    int m_total = 0;
    int m_taken = 0;
    bool m_running = false;
    bool m_stopped = false;
    bool m_paused = false;

    // There is only ever one chain of turns: at most one turn is scheduled or
    // running, whatever pause(), resume() and the event loops inside a turn do.
    bool m_turnScheduled = false;
    bool m_inTurn = false;
    bool m_finishedEmitted = false;
    // A take found the next file still being read; readArrived() owes the turn its file.
    bool m_awaitingRead = false;

    QTimer *m_turnTimer;
};
