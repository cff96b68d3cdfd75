// The album, artist and lyrics lookups of the fixes the clusterer chose in the end, sent late.

#include "run/lateenrichment.h"

#include "model/fix.h"
#include "model/tagchange.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"

#include <algorithm>

void LateEnrichment::dispatch(const QList<Track *> &tracks, const std::function<bool(Fix *)> &dispatchFix)
{
    for (Track *track : tracks) {
        Fix *fix = track->fix();
        if (fix && !fix->isLocal() && dispatchFix(fix)) {
            m_fixes.append(fix);
        }
    }
}

void LateEnrichment::settle()
{
    for (const QPointer<Fix> &fix : qAsConst(m_fixes)) {
        if (!fix) {
            continue;
        }
        // Cover, genres and lyrics arrived after the records compared the proposal with the file.
        fix->invalidateTagChanges();
        Track *track = fix->track();
        if (!track || track->fix() != fix || track->status() != int(TrackStatus::AlreadyFixed)) {
            continue;
        }
        const QList<TagChange *> &changes = fix->tagChanges();
        if (std::any_of(changes.cbegin(), changes.cend(),
                        [](const TagChange *change) { return change->isChanged(); })) {
            track->setStatus(TrackStatus::ReadyToFix);
        }
    }
    m_fixes.clear();
}
