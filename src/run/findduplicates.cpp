#include "run/findduplicates.h"

#include "model/tags.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"

#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QString>

#include <vector>

namespace {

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
            if (a.marked) {
                break;
            }
            if (j == i) {
                continue;
            }
            Member &b = members[j];
            if (b.marked || a.path == b.path || (!a.canonical.isEmpty() && a.canonical == b.canonical)) {
                continue;
            }
            bool aSurvives;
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
    // Groups in the order of their first track; each group's members in track order.
    std::vector<std::vector<Member>> groups;
    QHash<QPair<int, QString>, int> groupIndex;
    for (Track *track : tracks) {
        if (!keepGoing()) {
            return false;
        }
        // The fingerprint this run took of the file as it is now: a cache entry
        // may describe a file that has since been replaced, and a track whose
        // fingerprinting failed has nothing to compare.
        const Tags *tags = track->tags();
        const QString fingerprint = track->fingerprint();
        if (!tags || fingerprint.isEmpty()) {
            continue;
        }
        const QPair<int, QString> key(tags->length(), fingerprint);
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
