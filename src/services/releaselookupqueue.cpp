/*
 * Turns MusicBrainz release answers into the release's tracks. processObject checks the id and the
 * service's outage state, then sends the lookup. parseResponse reads the answer through
 * readRelease, which walks metadata, release, medium-list, medium, pregap or track, recording and
 * work relations, collecting PendingTrack entries. The release is left untouched until the whole
 * answer has read without error; only then does commitTrack register the composers as artists and
 * hand each track to the release. Path helpers walk a reader along slash-separated steps, each
 * optionally matching one attribute, and can invoke a slot on the element found.
 */
#include "services/releaselookupqueue.h"

#include "http/httpreply.h"
#include "model/artist.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "pipeline/itempointers.h"
#include "services/acoustidanswer.h" // isMusicBrainzId
#include "services/answertext.h"
#include "services/musicbrainzlookup.h"
#include "services/serviceoutage.h"
#include "services/servicexml.h"

#include <QDebug>
#include <QMetaObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

namespace {

// Shared by every ReleaseLookupQueue; the constructor passes it to setNumberedObjectName.
std::atomic<int> s_counter{0};

// Composers as read, made artists of the registry only once the whole answer has read.
struct PendingComposer
{
    QString name;
    QString sortName;
    // Tells a sort-name read as empty from one never given: only a given one is set on the artist.
    bool hasSortName = false;
};

// One track as read, with its composers still held as names; the unique_ptr frees the track when
// an answer is dropped before commitTrack.
struct PendingTrack
{
    std::unique_ptr<ReleaseTrack> track;
    QList<PendingComposer> composers;
};

// Inside a performance relation: work -> relation-list (any target type) ->
// composer relation -> artist -> name / sort-name.
void readPerformance(QXmlStreamReader &x, PendingTrack &pending)
{
    // Each level's loop ends on that element's end tag, so the function returns with the reader on
    // the performance relation's end tag; elements of other names are skipped whole.
    while (x.readNextStartElement()) {
        if (x.name() != QLatin1String("work")) {
            x.skipCurrentElement();
            continue;
        }
        while (x.readNextStartElement()) {
            if (x.name() != QLatin1String("relation-list")) {
                x.skipCurrentElement();
                continue;
            }
            while (x.readNextStartElement()) {
                if (x.name() != QLatin1String("relation") ||
                    x.attributes().value(QLatin1String("type")) != QLatin1String("composer")) {
                    x.skipCurrentElement();
                    continue;
                }
                while (x.readNextStartElement()) {
                    if (x.name() != QLatin1String("artist")) {
                        x.skipCurrentElement();
                        continue;
                    }
                    while (x.readNextStartElement()) {
                        if (x.name() == QLatin1String("name")) {
                            // Each artist name starts a new composer; a sort-name read after it
                            // goes to this last entry.
                            pending.composers.append({serviceElementText(x), QString(), false});
                        } else if (x.name() == QLatin1String("sort-name")) {
                            const QString sortName = serviceElementText(x);
                            // A sort-name with no composer read yet is dropped.
                            if (!pending.composers.isEmpty()) {
                                pending.composers.last().sortName = sortName;
                                pending.composers.last().hasSortName = true;
                            }
                        } else {
                            x.skipCurrentElement();
                        }
                    }
                }
            }
        }
    }
}

void readRecording(QXmlStreamReader &x, PendingTrack &pending)
{
    ReleaseTrack *track = pending.track.get();
    track->setRecordingId(x.attributes().value(QLatin1String("id")).toString());
    // Only a title that is the recording's first child element is taken; a title element anywhere
    // else is skipped.
    bool first = true;
    while (x.readNextStartElement()) {
        if (first && x.name() == QLatin1String("title")) {
            track->setTitle(answerText(serviceElementText(x)));
        } else if (x.name() == QLatin1String("relation-list") &&
                   x.attributes().value(QLatin1String("target-type")) == QLatin1String("work")) {
            // Only work relations of type "performance" are followed; each one may add composers
            // to this track.
            while (x.readNextStartElement()) {
                if (x.name() == QLatin1String("relation") &&
                    x.attributes().value(QLatin1String("type")) == QLatin1String("performance")) {
                    readPerformance(x, pending);
                } else {
                    x.skipCurrentElement();
                }
            }
        } else {
            x.skipCurrentElement();
        }
        first = false;
    }
}

// The reader stands on a "track" or "pregap" start tag.
PendingTrack readTrack(QXmlStreamReader &x)
{
    PendingTrack pending;
    // The track is made before reading, so a track element with no position or recording still
    // yields a track, with those values unset.
    pending.track = std::make_unique<ReleaseTrack>();
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("position")) {
            pending.track->setTrackPosition(serviceNumber(serviceElementText(x)));
        } else if (x.name() == QLatin1String("recording")) {
            readRecording(x, pending);
        } else {
            x.skipCurrentElement();
        }
    }
    return pending;
}

// Composers are added in the order they were read, then ownership of the track passes to the
// release.
void commitTrack(PendingTrack &pending, Release *release)
{
    for (const PendingComposer &composer : qAsConst(pending.composers)) {
        const QString name = answerText(composer.name);
        // A refused name is no composer.
        if (name.isEmpty()) {
            continue;
        }
        // The registry's artist of this name, which also takes the sort name when one was given.
        Artist *artist = Artist::forName(name);
        if (composer.hasSortName) {
            artist->setSortName(answerText(composer.sortName));
        }
        pending.track->addComposer(artist);
    }
    release->addTrack(pending.track.release());
}

// The reader stands on the release's start tag; it leaves it on its end tag.
void readReleaseElement(QXmlStreamReader &x, const QString &releaseId, std::vector<PendingTrack> &read)
{
    while (x.readNextStartElement()) {
        if (x.name() != QLatin1String("medium-list")) {
            x.skipCurrentElement();
            continue;
        }
        while (x.readNextStartElement()) {
            if (x.name() != QLatin1String("medium")) {
                x.skipCurrentElement();
                continue;
            }
            // Tracks read before the medium's position element keep position 0.
            int mediumPosition = 0;
            int listedCount = 0;
            // Index of this medium's first track, so that the count below is set on this medium's
            // tracks alone, a pregap included.
            const size_t firstOfMedium = read.size();
            while (x.readNextStartElement()) {
                if (x.name() == QLatin1String("position")) {
                    mediumPosition = serviceNumber(serviceElementText(x));
                } else if (x.name() == QLatin1String("pregap")) {
                    // The hidden track before the first one: a track of this medium at position 0.
                    read.push_back(readTrack(x));
                    read.back().track->setMediumPosition(mediumPosition);
                    read.back().track->setReleaseId(releaseId);
                } else if (x.name() == QLatin1String("track-list")) {
                    // The count the service lists, which every track of this medium reports, even
                    // when fewer track elements are present.
                    listedCount = serviceNumber(x.attributes().value(QLatin1String("count")).toString());
                    int tracks = 0;
                    while (x.readNextStartElement()) {
                        if (x.name() != QLatin1String("track")) {
                            x.skipCurrentElement();
                            continue;
                        }
                        read.push_back(readTrack(x));
                        read.back().track->setMediumPosition(mediumPosition);
                        read.back().track->setReleaseId(releaseId);
                        ++tracks;
                    }
                    // With no count attribute, or one read as 0, the number of track elements read
                    // is used instead. Example: count "12" with 11 tracks gives 12 to each; no
                    // count with 11 tracks gives 11; a pregap is not counted.
                    if (listedCount == 0) {
                        listedCount = tracks;
                    }
                } else {
                    x.skipCurrentElement();
                }
            }
            for (size_t i = firstOfMedium; i < read.size(); ++i) {
                read[i].track->setMediumTrackCount(listedCount);
            }
        }
    }
}

// Leaves `levels` enclosing elements from wherever the reader stands.
void skipLevels(QXmlStreamReader &x, int levels)
{
    // Each skipCurrentElement reads on to the end tag of the element the reader is in, so each
    // turn leaves one level; the loop stops early at the end of the document.
    for (int i = 0; i < levels && !x.atEnd(); ++i) {
        x.skipCurrentElement();
    }
}

// One path step: a bare element name, or a name with one attribute that must equal a given value.
struct PathStep
{
    QString name;
    QString attribute;
    QString value;
    bool valid = true;
};

PathStep parseStep(const QString &step)
{
    PathStep result;
    // A step that does not end in "]" is taken whole as a name, brackets and all.
    if (!step.endsWith(QLatin1Char(']'))) {
        result.name = step;
        return result;
    }
    // Example: "relation[@type='composer']" gives name "relation", attribute "type" and value
    // "composer".
    static const QRegularExpression pattern(QStringLiteral("^([^\\[]+)\\[@(.+)='(.+)'\\]$"));
    const QRegularExpressionMatch match = pattern.match(step);
    // A bracketed step of any other shape is reported and marks the whole path malformed.
    if (!match.hasMatch()) {
        qWarning().noquote() << "Cannot parse expression:" << step;
        result.valid = false;
        return result;
    }
    result.name = match.captured(1);
    result.attribute = match.captured(2);
    result.value = match.captured(3);
    return result;
}

bool readStep(QXmlStreamReader &x, const PathStep &step)
{
    return step.attribute.isEmpty() ? readToElement(x, step.name)
                                    : readToElementWithAttribute(x, step.name, step.attribute, step.value);
}

// Walks every step of the path but the last; the count of levels entered is
// returned through `entered`. False when a step is missing or malformed; the
// reader has then left every level it entered.
bool walkPath(QXmlStreamReader &x, const QStringList &steps, int count, int &entered)
{
    // Example: for "a/b/c" with a and b found and c missing, entered is 2; the failed search
    // consumes b's end tag and skipLevels(1) leaves a, back at the starting level.
    entered = 0;
    for (int i = 0; i < count; ++i) {
        const PathStep step = parseStep(steps.at(i));
        // A malformed step has entered nothing, so exactly the levels entered so far are left.
        if (!step.valid) {
            skipLevels(x, entered);
            return false;
        }
        if (!readStep(x, step)) {
            // The failed search has already left the innermost level.
            skipLevels(x, entered - 1);
            return false;
        }
        ++entered;
    }
    return true;
}

} // namespace

ReleaseLookupQueue::ReleaseLookupQueue(QObject *parent)
    : Queue(parent),
      m_outage(new ServiceOutage(QStringLiteral("MusicBrainz"), ServiceOutage::kFailuresInARow, this))
{
    setNumberedObjectName(this, s_counter);
}

void ReleaseLookupQueue::processObject(QObject *object)
{
    // Anything but a Release goes to refuseObject, and no request is made.
    auto *release = qobject_cast<Release *>(object);
    if (!release) {
        refuseObject("virtual void ReleaseLookupQueue::processObject(QObject*)", object);
        return;
    }
    // A malformed id is refused before it can reach the request address.
    if (!isMusicBrainzId(release->id())) {
        emit error(release, QStringLiteral("Not a MusicBrainz release id: ") + release->id());
        return;
    }
    // With the service taken to be down, no request is sent; the error carries the outage reason
    // the first time and an empty text after that.
    if (m_outage->isDown()) {
        emit error(release, m_outage->endedLookupError());
        return;
    }
    // Watching the reply lets its outcome count toward the outage. The release rides on the reply
    // so that parseResponse and requestError can find it. The "inc" list asks for recordings with
    // their work relations, from which the composers are read.
    m_outage->watch(sendMusicBrainzLookup(
        this, "release", QVariant::fromValue(ReleasePointer(release)), QStringLiteral("release"),
        release->id(),
        QStringLiteral("recordings+artist-rels+work-rels+work-level-rels+recording-level-rels")));
}

bool ReleaseLookupQueue::readRelease(const QByteArray &bytes, Release *release, QString *errorText)
{
    std::vector<PendingTrack> read;
    ServiceAnswerReader answer(bytes);
    QXmlStreamReader &x = answer.reader();
    // Only the release asked for, the answer's own (a child of the root), and only once: another
    // release in the answer would give its positions to the asked one's files. A caller that names
    // no release takes the first.
    const QString asked = release ? release->id() : QString();
    // Set on the first matching release; any later release is skipped, even one with the same id.
    bool found = false;
    if (readServiceRoot(x, QLatin1String("metadata"))) {
        while (x.readNextStartElement()) {
            const QString releaseId = x.attributes().value(QLatin1String("id")).toString();
            if (found || x.name() != QLatin1String("release") || (!asked.isEmpty() && releaseId != asked)) {
                x.skipCurrentElement();
                continue;
            }
            found = true;
            readReleaseElement(x, releaseId, read);
        }
        // What follows the root must still be well-formed.
        while (!x.atEnd()) {
            readServiceToken(x);
        }
    }
    // An answer that reads cleanly but lacks the release asked for becomes a read error, so it
    // fails like a broken one.
    if (!x.hasError() && !found && !asked.isEmpty()) {
        x.raiseError(QStringLiteral("The answer holds no release %1").arg(asked));
    }
    if (x.hasError()) {
        // Half a track list would pass for the whole release: nothing of it is kept.
        if (errorText) {
            *errorText = x.errorString();
        }
        return false;
    }
    // Tracks are committed only after the whole answer has read without error; with no release,
    // the answer is only checked and the pending tracks are freed.
    if (release) {
        for (PendingTrack &pending : read) {
            commitTrack(pending, release);
        }
    }
    return true;
}

void ReleaseLookupQueue::parseResponse(const QByteArray &bytes)
{
    // The release was put on the reply under "release" when the lookup was sent; it may come back
    // null.
    Release *release = itemProperty<Release>(sender(), "release");
    QString errorText;
    if (!readRelease(bytes, release, &errorText)) {
        // The reply goes to rejectAnswer before the error is emitted.
        rejectAnswer(sender());
        emit error(release, QStringLiteral("MusicBrainz release answer not read (%1): %2")
                                .arg(release ? release->id() : QString(), errorText));
        return;
    }
    emit processed(release);
}

void ReleaseLookupQueue::requestError(const QString &message)
{
    // A failing reply carries its release in the same way as one that answered.
    emit error(itemProperty<Release>(sender(), "release"), message);
}

void ReleaseLookupQueue::parseComposer(QXmlStreamReader &x)
{
    (void)serviceElementText(x);
}

bool readToElement(QXmlStreamReader &x, const QString &name)
{
    // Searches only the current level: siblings of another name are skipped whole, so their
    // descendants never match. On true the reader stands on the match's start tag; on false it
    // stands on the enclosing element's end tag.
    while (x.readNextStartElement()) {
        if (x.name() == name) {
            return true;
        }
        x.skipCurrentElement();
    }
    return false;
}

bool readToElementWithAttribute(QXmlStreamReader &x, const QString &name, const QString &attribute,
                                const QString &value)
{
    while (x.readNextStartElement()) {
        // An element lacking the attribute compares as an empty value.
        if (x.name() == name && x.attributes().value(attribute) == value) {
            return true;
        }
        x.skipCurrentElement();
    }
    return false;
}

bool readPath(QXmlStreamReader &x, const QString &path)
{
    // On success the reader stands on the last step's start tag, with every step's element still
    // entered and left for the caller to leave; on failure those levels have been left.
    const QStringList steps = path.split(QLatin1Char('/'));
    int entered = 0;
    return walkPath(x, steps, steps.size(), entered);
}

bool readPathAndInvoke(QXmlStreamReader &x, const QString &path, QObject *target, const char *slot)
{
    const QStringList steps = path.split(QLatin1Char('/'));
    int entered = 0;
    // All steps but the last are walked first, so that the levels entered are known for the
    // unwinding below; a one-step path walks nothing here.
    if (!walkPath(x, steps, steps.size() - 1, entered)) {
        return false;
    }
    const PathStep last = parseStep(steps.last());
    if (!last.valid || !readStep(x, last)) {
        // A malformed last step entered nothing; a failed search has already consumed the end tag
        // of the innermost entered level.
        skipLevels(x, last.valid ? entered - 1 : entered);
        return false;
    }
    // DirectConnection calls the slot at once, on this thread, with the reader on the matched
    // start tag; the slot is expected to read through the element.
    const bool invoked =
        QMetaObject::invokeMethod(target, slot, Qt::DirectConnection, Q_ARG(QXmlStreamReader &, x));
    if (!invoked) {
        // Leave the matched element ourselves when the slot did not.
        x.skipCurrentElement();
    }
    // Leaves every level the walk entered, so the reader ends at the level it started at. Example:
    // for "metadata/release/title" it leaves release, then metadata.
    skipLevels(x, entered);
    // True only when the slot was found and called, whatever the slot did with the element.
    return invoked;
}
