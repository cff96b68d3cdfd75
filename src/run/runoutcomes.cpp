// The run's count of how its tracks failed, and the lines that sum the run up from it.

#include "run/runoutcomes.h"

#include "model/track.h"
#include "services/acoustidqueue.h"

bool RunOutcomes::countError(const QString &text)
{
    if (++m_errorCounts[text] != 1) {
        return false;
    }
    m_errorOrder.append(text);
    return true;
}

QStringList RunOutcomes::repeatedErrors() const
{
    QStringList lines;
    for (const QString &text : m_errorOrder) {
        const int more = m_errorCounts.value(text) - 1;
        if (more > 0) {
            lines << tr("%n more track(s) failed the same way: %1", nullptr, more).arg(text);
        }
    }
    return lines;
}

QStringList RunOutcomes::summary(const QList<Track *> &tracks)
{
    QStringList lines;
    int unreached = 0;
    for (const Track *track : tracks) {
        if (AcoustIDQueue::isUnreached(track)) {
            ++unreached;
        }
    }
    if (unreached > 0) {
        lines << AcoustIDQueue::unreachableSummary(unreached);
    }
    return lines;
}
