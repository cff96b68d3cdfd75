// The run's count of how its tracks failed, and the lines that sum the run up from it.

#include "run/runoutcomes.h"

#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "services/acoustidqueue.h"

namespace {

const char *const kWrittenBesideOther = "writtenBesideOther";

} // namespace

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

void RunOutcomes::noteWrittenBesideOther(Track *track)
{
    track->setProperty(kWrittenBesideOther, true);
}

QStringList RunOutcomes::applySummary(const QList<Track *> &tracks)
{
    int besideOther = 0;
    for (const Track *track : tracks) {
        if (track->status() == static_cast<int>(TrackStatus::Fixed) &&
            track->property(kWrittenBesideOther).toBool()) {
            ++besideOther;
        }
    }
    QStringList lines;
    if (besideOther > 0) {
        lines << tr("%n file(s) were written while another program wrote to them too: see the log.", nullptr,
                    besideOther);
    }
    return lines;
}
