// The run's progress as the tick publishes it, and the estimate of the time left.

#include "run/runprogress.h"

#include "pipeline/queue.h"

#include <algorithm>

// Queues with a peak of 0 are skipped and percentages are clamped to 0..100; quint64 keeps peak
// times 100 from overflowing. For example, peaks 10 and 30 at 100% and 50% give (1000 + 1500) / 40
// = 62.
int RunProgress::weightedProgress(const std::vector<std::pair<int, int>> &peaksAndPercents)
{
    quint64 sum = 0;
    quint64 total = 0;
    for (const auto &entry : peaksAndPercents) {
        if (entry.first > 0) {
            sum += quint64(entry.first);
            total += quint64(entry.first) * quint64(std::clamp(entry.second, 0, 100));
        }
    }
    if (sum == 0) {
        return -1;
    }
    // Truncated, so that 100 is only shown when every queue is there.
    return int(total / sum);
}

bool RunProgress::estimate(uint elapsed, int progress, uint *seconds)
{
    // Remaining time assumes a steady rate: 60 s at 25% gives 60 * 100 / 25 - 60 = 180 s.
    if (progress < 1 || progress > 99 || elapsed < 31) {
        return false;
    }
    *seconds = elapsed * 100 / uint(progress) - elapsed;
    return true;
}

int RunProgress::of(const QList<Queue *> &queues)
{
    std::vector<std::pair<int, int>> values;
    values.reserve(size_t(queues.size()));
    for (const Queue *queue : queues) {
        values.emplace_back(queue->peak(), queue->percent());
    }
    return weightedProgress(values);
}

void RunProgress::start(uint now)
{
    m_startTime = now;
    m_sinceEmit.start();
}

void RunProgress::resume(uint now)
{
    // Moves the start forward by the length of the pause, so that elapsed() leaves it out.
    if (now > m_pausedAt) {
        m_startTime += now - m_pausedAt;
    }
    m_pausedAt = 0;
}

bool RunProgress::tick(int percent, const std::function<void(int)> &publish)
{
    m_progressSum += uint(percent);
    ++m_ticks;
    // Before start() the timer is invalid, so the first tick publishes. Ticks within 50 ms are
    // still added to the mean.
    if (m_sinceEmit.isValid() && m_sinceEmit.elapsed() < 50) {
        return false;
    }
    m_sinceEmit.restart();
    const int mean = int(m_progressSum / m_ticks);
    // The sum is reset only when a new mean is published; an unchanged mean keeps collecting
    // ticks.
    if (mean != m_lastProgress) {
        m_progressSum = 0;
        m_ticks = 0;
        publish(mean);
    }
    m_lastProgress = mean;
    return true;
}

bool RunProgress::nextEstimate(uint elapsed, int progress, uint *seconds)
{
    uint eta = 0;
    // An unchanged estimate is not given again.
    if (!estimate(elapsed, progress, &eta) || eta == m_lastEta) {
        return false;
    }
    m_lastEta = eta;
    *seconds = eta;
    return true;
}
