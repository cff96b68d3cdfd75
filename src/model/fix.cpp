#include "model/fix.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"

#include <QStringList>

Fix::Fix(Track *track) : Tags(track), m_track(track)
{
    const Tags *file = track ? track->tags() : nullptr;
    // Only a file that has a comment needs the settings read.
    if (file && !file->comment().isEmpty()) {
        const Option *option = Option::forKey(QStringLiteral("clearComments"));
        if (option && option->value()) {
            setComment(QStringLiteral(""));
            m_clearsComment = true;
        }
    }
}

Fix::~Fix()
{
    qDeleteAll(m_tagChanges);
}

void Fix::setArtists(const QList<Artist *> &artists, const QString &credit)
{
    if (m_artists != artists) {
        m_artists = artists;
    }
    m_artistCredit = credit;
}

void Fix::setComposerArtist(Artist *composer)
{
    m_composer = composer;
}

bool Fix::scoresHigherThan(const Fix *other) const
{
    return other && m_score > other->m_score;
}

void Fix::selectReleaseTrack()
{
    if (!m_album || !m_album->release()) {
        return;
    }
    const Release *release = m_album->release();
    // A recording on several media of the release: the one the file itself says it is on.
    const int fileDisk = m_track && m_track->tags() ? m_track->tags()->diskNumber() : 0;
    const ReleaseTrack *releaseTrack = release->track(m_recordingId, fileDisk);
    if (!releaseTrack) {
        releaseTrack = release->track(title(), fileDisk);
    }
    if (!releaseTrack) {
        return;
    }
    setTrackNumber(releaseTrack->trackPosition());
    setDiskNumber(releaseTrack->mediumPosition());
    m_mediumTrackCount = releaseTrack->mediumTrackCount();

    // On an album of several artists, a recording by its own composer gets
    // that composer credited.
    const QList<Artist *> &composers = releaseTrack->composers();
    if (composers.size() == 1 && composers.first() && m_album->artists().size() >= 2 &&
        m_artists.size() == 1 && m_artists.first()) {
        const QString artistId = m_artists.first()->id();
        // Two unknown ids say nothing about being the same person.
        if (!artistId.isEmpty() && artistId == composers.first()->id()) {
            setComposerArtist(composers.first());
        }
    }
}

void Fix::buildTagChanges() const
{
    const Tags *file = m_track ? m_track->tags() : nullptr;
    Fix *self = const_cast<Fix *>(this);
    const QList<const TagDefinition *> &definitions = TagDefinition::all();
    m_tagChanges.reserve(definitions.size());
    for (const TagDefinition *definition : definitions) {
        QVariant fileValue;
        // The cover stays in the file: its record compares encoded bytes and
        // decodes only to show.
        if (definition->type() != TagTypeCode::Image && file) {
            fileValue = file->property(definition->propertyName());
        }
        auto *change = new TagChange(definition, self, fileValue);
        if (m_clearsComment && definition->name() == QLatin1String("comment")) {
            change->setClearsFileValue(true);
        }
        m_tagChanges.append(change);
    }
}

const QList<TagChange *> &Fix::tagChanges() const
{
    // The first use may come from the Worker, GUI or Fixer thread at once.
    std::call_once(m_tagChangesOnce, [this] {
        buildTagChanges();
        m_tagChangesMade.store(true);
    });
    return m_tagChanges;
}

TagChange *Fix::tagChange(const QString &name) const
{
    const int index = TagDefinition::indexOf(name);
    if (index < 0) {
        return nullptr;
    }
    return tagChanges().at(index);
}

void Fix::invalidateTagChanges()
{
    if (!m_tagChangesMade.load()) {
        return;
    }
    for (TagChange *change : qAsConst(m_tagChanges)) {
        change->invalidate();
    }
}

QByteArray Fix::coverArtData() const
{
    return m_album ? m_album->coverArtData() : QByteArray();
}

QImage Fix::coverArt() const
{
    return m_album ? m_album->coverImage() : QImage();
}

QString Fix::albumString() const
{
    return m_album ? m_album->title() : QString();
}

QString Fix::artistString() const
{
    return m_artistCredit.isEmpty() ? joinArtistNames(m_artists) : m_artistCredit;
}

QString Fix::artistSort() const
{
    return m_artists.isEmpty() || !m_artists.first() ? QString() : m_artists.first()->sortName();
}

QString Fix::albumArtist() const
{
    return m_album ? m_album->artistString() : QString();
}

QString Fix::albumArtistSort() const
{
    if (!m_album || m_album->artists().isEmpty() || !m_album->artists().first()) {
        return QString();
    }
    return m_album->artists().first()->sortName();
}

bool Fix::compilation() const
{
    return m_album && m_album->compilation();
}

QString Fix::composer() const
{
    return m_composer ? m_composer->name() : QString();
}

QString Fix::composerSort() const
{
    return m_composer ? m_composer->sortName() : QString();
}

QString Fix::genre() const
{
    return m_album ? m_album->genres().join(QLatin1Char(' ')) : QString();
}

int Fix::trackCount() const
{
    // The count of the track's own disc; the album's total is that of all its discs.
    if (m_mediumTrackCount > 0) {
        return m_mediumTrackCount;
    }
    return m_album ? m_album->trackCount() : 0;
}

int Fix::diskCount() const
{
    return m_album ? m_album->diskCount() : 0;
}

int Fix::year() const
{
    return m_album ? m_album->year() : 0;
}
