/*
 * Marks tracks that hold the same audio as Duplicate, each linked to the track that survives it.
 * Fingerprints come from the "cp" local cache, keyed by a hash of the track's path. Tracks are
 * grouped by length and fingerprint, and only groups of two or more are compared, by decideGroup.
 * keepGoing is asked throughout; a false answer returns false at once and leaves the decisions
 * already made on the tracks.
 */
#include "pipeline/findduplicates.h"

#include "http/localcache.h"
#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QString>

#include <vector>

namespace {

// One track of a group; folder and canonical are filled only once the group is known to have a
// second member.
struct Member
{
    Track *track = nullptr;
    QString path;
    QString folder;
    QString canonical;
    bool marked = false;
    bool hasDuplicate = false;
};

// The ordered pairs of one group in their original order: every decision
// depends only on the group's own members, so replaying them here gives what
// the comparison of the whole list gives.
bool decideGroup(std::vector<Member> &members, const std::function<bool()> &keepGoing)
{
    const int size = int(members.size());
    for (int i = 0; i < size; ++i) {
        Member &a = members[i];
        for (int j = 0; j < size; ++j) {
            if (!keepGoing()) {
                return false;
            }
            // A track already marked as a duplicate takes no further part as the first of a pair.
            if (a.marked) {
                break;
            }
            if (j == i) {
                continue;
            }
            Member &b = members[j];
            // The same path, or the same file reached by another path, is no duplicate of itself;
            // an empty canonical path, as for a missing file, never matches.
            if (b.marked || a.path == b.path || (!a.canonical.isEmpty() && a.canonical == b.canonical)) {
                continue;
            }
            bool aSurvives;
            // A track that already kept a duplicate keeps winning. Otherwise the shorter folder
            // path survives, then the shorter full path, then the lesser folder string. For
            // example, "/m/a/x.mp3" beats "/m/abc/x.mp3" on folder length, 4 against 6.
            if (b.hasDuplicate) {
                aSurvives = false;
            } else if (a.folder.size() != b.folder.size()) {
                aSurvives = a.folder.size() < b.folder.size();
            } else if (a.path.size() != b.path.size()) {
                aSurvives = a.path.size() < b.path.size();
            } else {
                aSurvives = a.folder <= b.folder;
            }
            Member &survivor = aSurvives ? a : b;
            Member &duplicate = aSurvives ? b : a;
            duplicate.track->setStatus(TrackStatus::Duplicate);
            duplicate.track->setDuplicateOf(survivor.track);
            survivor.track->addDuplicate(duplicate.track);
            duplicate.marked = true;
            survivor.hasDuplicate = true;
        }
    }
    return true;
}

} // namespace

bool findDuplicates(const QList<Track *> &tracks, const std::function<bool()> &keepGoing)
{
    LocalCache *cache = LocalCache::instance(QStringLiteral("cp"));
    // Fingerprint entries never go stale and are never trimmed.
    cache->setMaxSeconds(0);
    cache->setMaxSize(0);

    // Only a length met twice can hold a pair, so only those fingerprints are read.
    QHash<int, int> lengthCounts;
    for (const Track *track : tracks) {
        if (const Tags *tags = track->tags()) {
            ++lengthCounts[tags->length()];
        }
    }

    // Groups in the order of their first track; each group's members in track order.
    std::vector<std::vector<Member>> groups;
    QHash<QPair<int, QByteArray>, int> groupIndex;
    for (Track *track : tracks) {
        if (!keepGoing()) {
            return false;
        }
        const Tags *tags = track->tags();
        // A track without tags, or with a length no other track has, is left out.
        if (!tags || lengthCounts.value(tags->length()) < 2) {
            continue;
        }
        const QString entry = LocalCache::hash(tags->path());
        if (!cache->isCached(entry)) {
            continue;
        }
        const QByteArray fingerprint = cache->value(entry);
        if (fingerprint.isEmpty()) {
            continue;
        }
        // The length is part of the key, so equal fingerprints of different lengths stay apart.
        const QPair<int, QByteArray> key(tags->length(), fingerprint);
        auto found = groupIndex.constFind(key);
        int index;
        if (found == groupIndex.constEnd()) {
            index = int(groups.size());
            groupIndex.insert(key, index);
            groups.emplace_back();
        } else {
            index = found.value();
        }
        Member member;
        member.track = track;
        member.path = tags->path();
        groups[index].push_back(std::move(member));
    }

    for (std::vector<Member> &members : groups) {
        if (members.size() < 2) {
            continue;
        }
        for (Member &member : members) {
            if (!keepGoing()) {
                return false;
            }
            const QFileInfo info(member.path);
            member.folder = info.absolutePath();
            member.canonical = info.canonicalFilePath();
        }
        if (!decideGroup(members, keepGoing)) {
            return false;
        }
    }
    return true;
}
