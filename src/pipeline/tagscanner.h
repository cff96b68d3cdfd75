#pragma once

#include "model/formats/genericformat.h"

#include <QFileInfo>
#include <QList>
#include <QObject>

class QTimer;
class Track;

// Turns the run's file list into tracks, a few milliseconds' worth of files
// per turn of the event loop, so that the queues sharing its thread keep
// working during the scan and a stop or pause is seen at once. A file
// that cannot be read is left out; a file that no longer exists becomes a
// Missing track. Lives on the Worker thread; used for one run.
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
    // the list, or after an unreadable file (the next turn is then scheduled).
    bool takeOneFile();
    void scheduleTurn();
    void scheduledTurn();

    QList<QFileInfo> m_files;
    int m_total = 0;
    bool m_running = false;
    bool m_stopped = false;
    bool m_paused = false;

    // There is only ever one chain of turns: at most one turn is scheduled or
    // running, whatever pause(), resume() and the event loops inside a turn do.
    bool m_turnScheduled = false;
    bool m_inTurn = false;
    bool m_finishedEmitted = false;

    GenericFormat m_format;
    QTimer *m_turnTimer;
};
