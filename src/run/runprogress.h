#pragma once

// The run's progress as the tick publishes it, and the estimate of the time left.

#include <QElapsedTimer>
#include <QList>

#include <functional>
#include <utility>
#include <vector>

class Queue;

// Turns the queues' peaks and percentages into the run's progress, spaced at least 50 ms apart as
// mean of the ticks since the last publication, and the run time less its pauses into an estimate
// of the seconds left.
class RunProgress
{
public:
    // The mean of the percentages weighted by the peaks, truncated, from 0 to 100. -1 when no queue
    // has received anything.
    static int weightedProgress(const std::vector<std::pair<int, int>> &peaksAndPercents);
    // Seconds left after `elapsed` seconds at `progress` percent; false when none is given (below
    // 31 seconds, at 0 or from 100 per cent).
    static bool estimate(uint elapsed, int progress, uint *seconds);
    // The weighted progress of `queues` as they stand.
    static int of(const QList<Queue *> &queues);

    // Times are seconds since the epoch.
    void start(uint now);
    void pause(uint now) { m_pausedAt = now; }
    // The pause does not count as run time.
    void resume(uint now);
    uint elapsed(uint now) const { return now > m_startTime ? now - m_startTime : 0; }

    // Takes one tick's `percent` into the mean; false within 50 ms of the last publication.
    // Otherwise hands the mean to `publish` unless it was the last one published.
    bool tick(int percent, const std::function<void(int)> &publish);
    // The queues stand at 100 with work still under way: a mean of 100 is published again.
    void holdBack() { m_lastProgress = 99; }
    // True with `*seconds` set when the estimate differs from the last one given.
    bool nextEstimate(uint elapsed, int progress, uint *seconds);

private:
    uint m_startTime = 0;
    uint m_pausedAt = 0;
    uint m_lastEta = 0;
    int m_lastProgress = -1;
    QElapsedTimer m_sinceEmit;
    uint m_progressSum = 0;
    uint m_ticks = 0;
};
