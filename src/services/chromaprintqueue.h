#pragma once

#include "pipeline/trackqueue.h"

#include <atomic>

class LocalCache;

// Gives every track its fingerprint and duration, from the "cp" cache (keyed by the file's path)
// or from fpcalc. Runs on a thread of its own, as the program runs block it.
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
    // The cached fingerprint of the file when it can still be trusted, else empty.
    QString cachedFingerprint(const QString &entry, const QString &filePath) const;
    void cannotFix(Track *track, const QString &message);

    LocalCache *m_cache;
    std::atomic<bool> m_abandoned{false};
};
