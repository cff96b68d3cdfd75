#include "model/fix.h"

#include "model/album.h"
#include "model/artist.h"
#include "model/option.h"
#include "model/release.h"
#include "model/releasetrack.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/track.h"
#include "model/utf8size.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <new>

namespace {

// The first parts whose join, with separators of at most separatorBytes each, stays within
// Fix::kMaxJoinedBytes.
int partsWithinBound(const QStringList &parts, int separatorBytes)
{
    qint64 bytes = 0;
    for (int i = 0; i < parts.size(); ++i) {
        bytes += utf8Size(parts.at(i)) + (i > 0 ? separatorBytes : 0);
        if (bytes > Fix::kMaxJoinedBytes) {
            return i;
        }
    }
    return parts.size();
}

} // namespace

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
    if (!m_tagChangeBlock) {
        return;
    }
    const int count = m_tagChanges.size();
    for (TagChange *change : qAsConst(m_tagChanges)) {
        change->~TagChange();
    }
    std::allocator<TagChange>().deallocate(m_tagChangeBlock, size_t(count));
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

void Fix::makeLocal()
{
    const Tags *file = m_track ? m_track->tags() : nullptr;
    m_local = true;
    if (!file) {
        return;
    }
    setTitle(file->title());
    setLyrics(file->lyrics());
    setTrackNumber(file->trackNumber());
    setDiskNumber(file->diskNumber());
    // The "clearComments" option still clears: the user asked for it.
    if (!m_clearsComment) {
        setComment(file->comment());
    }
}

const Tags *Fix::localTags() const
{
    return m_local && m_track ? m_track->tags() : nullptr;
}

void Fix::pickAlbum(Album *album)
{
    if (!album || !m_track) {
        return;
    }
    if (m_album) {
        m_album->removeTrack(m_track);
    }
    m_album = album;
    m_local = false;
    m_picked = true;
    // Marks that no release track was found: a found one sets both numbers (and its disc's count).
    setTrackNumber(-1);
    setDiskNumber(-1);
    m_mediumTrackCount = 0;
    selectReleaseTrack();
    if (trackNumber() == -1 || diskNumber() == -1) {
        // The release does not hold the song: the file's own position, which
        // the album's counts complete, rather than the old album's.
        const Tags *file = m_track->tags();
        setTrackNumber(file ? file->trackNumber() : 0);
        setDiskNumber(file ? file->diskNumber() : 0);
    }
    album->removeTrack(m_track);
    album->addTrack(m_track);
    album->sortTracks();
    // The records keep computed states: the proposal just changed under them.
    invalidateTagChanges();
}

bool Fix::carriesUserEdit() const
{
    if (m_picked) {
        return true;
    }
    if (!m_tagChangesMade.load()) {
        return false;
    }
    for (const TagChange *change : qAsConst(m_tagChanges)) {
        if (change->hasOverride()) {
            return true;
        }
    }
    return false;
}

void Fix::buildTagChanges() const
{
    const Tags *file = m_track ? m_track->tags() : nullptr;
    Fix *self = const_cast<Fix *>(this);
    const QList<const TagDefinition *> &definitions = TagDefinition::all();
    m_tagChangeBlock = std::allocator<TagChange>().allocate(size_t(definitions.size()));
    m_tagChanges.reserve(definitions.size());
    for (const TagDefinition *definition : definitions) {
        QVariant fileValue;
        // The cover stays in the file: its record compares encoded bytes and
        // decodes only to show.
        if (definition->type() != TagTypeCode::Image && file) {
            fileValue = definition->read(file);
        }
        auto *change = new (m_tagChangeBlock + m_tagChanges.size()) TagChange(definition, self, fileValue);
        if (m_clearsComment && definition->name() == QLatin1String("comment")) {
            change->setClearsFileValue(true);
        }
        m_tagChanges.append(change);
    }
}

const QList<TagChange *> &Fix::tagChanges() const
{
    // The first use may come from the Worker, GUI or Fixer thread at once.
    // Not std::call_once: it makes a system call at every first use, which
    // costs more than the records on a run of thousands of fixes.
    if (!m_tagChangesMade.load(std::memory_order_acquire)) {
        static std::mutex s_building;
        const std::lock_guard<std::mutex> locker(s_building);
        if (!m_tagChangesMade.load(std::memory_order_relaxed)) {
            buildTagChanges();
            m_tagChangesMade.store(true, std::memory_order_release);
        }
    }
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

QVariant Fix::tagValue(const QString &name) const
{
    const int index = TagDefinition::indexOf(name);
    if (index < 0) {
        return QVariant();
    }
    const TagDefinition *definition = TagDefinition::all().at(index);
    // A cover's file value is read from the file on demand: left to its record.
    if (m_tagChangesMade.load(std::memory_order_acquire) || definition->type() == TagTypeCode::Image) {
        return tagChanges().at(index)->value();
    }
    // As TagChange::value() over a record made now, which no override reaches yet.
    const QVariant proposed = definition->read(this);
    if (!definition->isEmpty(proposed)) {
        return proposed;
    }
    const Tags *file = m_track ? m_track->tags() : nullptr;
    const QVariant fileValue = file ? definition->read(file) : QVariant();
    const bool clears = m_clearsComment && definition->name() == QLatin1String("comment");
    if (clears && !definition->isEmpty(fileValue)) {
        return proposed;
    }
    return fileValue;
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
    if (m_local) {
        return QByteArray();
    }
    return m_album ? m_album->coverArtData() : QByteArray();
}

QByteArray Fix::coverArtDigest() const
{
    if (m_local || !m_album) {
        return ImageTagDefinition::digest(QByteArray());
    }
    return m_album->coverArtDigest();
}

QImage Fix::coverArt() const
{
    // A local fix embeds nothing new; the file keeps its own picture.
    if (m_local) {
        return QImage();
    }
    return m_album ? m_album->coverImage() : QImage();
}

QString Fix::albumString() const
{
    if (const Tags *file = localTags()) {
        return file->albumString();
    }
    return m_album ? m_album->title() : QString();
}

QString Fix::artistString() const
{
    if (const Tags *file = localTags()) {
        return file->artistString();
    }
    if (!m_artistCredit.isEmpty()) {
        return m_artistCredit;
    }
    QList<Artist *> artists;
    QStringList names;
    for (Artist *artist : m_artists) {
        if (artist) {
            artists.append(artist);
            names.append(artist->name());
        }
    }
    // The join puts ", " or " & " between names.
    return joinArtistNames(artists.mid(0, partsWithinBound(names, 3)));
}

QString Fix::artistSort() const
{
    if (const Tags *file = localTags()) {
        return file->artistSort();
    }
    return m_artists.isEmpty() || !m_artists.first() ? QString() : m_artists.first()->sortName();
}

QString Fix::albumArtist() const
{
    if (const Tags *file = localTags()) {
        return file->albumArtist();
    }
    return m_album ? m_album->artistString() : QString();
}

QString Fix::albumArtistSort() const
{
    if (const Tags *file = localTags()) {
        return file->albumArtistSort();
    }
    if (!m_album || m_album->artists().isEmpty() || !m_album->artists().first()) {
        return QString();
    }
    return m_album->artists().first()->sortName();
}

bool Fix::compilation() const
{
    if (const Tags *file = localTags()) {
        return file->compilation();
    }
    return m_album && m_album->compilation();
}

QString Fix::composer() const
{
    if (const Tags *file = localTags()) {
        return file->composer();
    }
    return m_composer ? m_composer->name() : QString();
}

QString Fix::composerSort() const
{
    if (const Tags *file = localTags()) {
        return file->composerSort();
    }
    return m_composer ? m_composer->sortName() : QString();
}

QString Fix::genre() const
{
    if (const Tags *file = localTags()) {
        return file->genre();
    }
    if (!m_album) {
        return QString();
    }
    const QStringList genres = m_album->genres();
    return genres.mid(0, partsWithinBound(genres, 1)).join(QLatin1Char(' '));
}

int Fix::trackCount() const
{
    if (const Tags *file = localTags()) {
        return file->trackCount();
    }
    // The count of the track's own disc; the album's total is that of all its discs.
    if (m_mediumTrackCount > 0) {
        return m_mediumTrackCount;
    }
    return m_album ? m_album->trackCount() : 0;
}

int Fix::diskCount() const
{
    if (const Tags *file = localTags()) {
        return file->diskCount();
    }
    return m_album ? m_album->diskCount() : 0;
}

int Fix::year() const
{
    if (const Tags *file = localTags()) {
        return file->year();
    }
    return m_album ? m_album->year() : 0;
}
