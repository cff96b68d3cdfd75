#pragma once

// The album, artist and lyrics lookups of the fixes the clusterer chose in the end, sent late.

#include <QList>
#include <QPointer>

#include <functional>

class Fix;
class Track;

// The fixes the clusterer chose in the end that were not sent to the album, artist and lyrics
// lookups when AcoustID answered: sent once the clustering is over, and held until their answers
// are in, when their change records compare with the files again.
class LateEnrichment
{
public:
    // Sends each track's chosen fix, unless it is a local one, through `dispatchFix`, which is false
    // for a fix sent before; keeps those it sent.
    void dispatch(const QList<Track *> &tracks, const std::function<bool(Fix *)> &dispatchFix);
    bool isEmpty() const { return m_fixes.isEmpty(); }
    // The answers are in: a track found already fixed is ready to fix again when what they brought
    // changes it. Forgets the fixes.
    void settle();

private:
    QList<QPointer<Fix>> m_fixes;
};
