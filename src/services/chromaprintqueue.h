#pragma once

#include "pipeline/trackqueue.h"

#include <atomic>

// Gives every track its fingerprint and duration, from the "cp" cache (an entry made from the
// very file now at its path) or from fpcalc. Runs on a thread of its own, as the program runs block it.
class ChromaprintQueue : public TrackQueue
{
    Q_OBJECT

public:
    explicit ChromaprintQueue(QObject *parent = nullptr);

    bool runsInOwnThread() const override;

    // For a stopped run, from any thread: a running fpcalc is killed, and the track it was working
    // on is answered with a silent error and keeps its status.
    void abandonWork() { m_abandoned = true; }

protected:
    void processTrack(Track *track) override;

private:
    void cannotFix(Track *track, const QString &message);

    std::atomic<bool> m_abandoned{false};
};
