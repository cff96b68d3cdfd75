#pragma once

#include "model/tags.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

class Album;
class Artist;
class TagChange;
class Track;

// One candidate set of tags for a track. Album-level values are answered live
// from the shared Album and Artist objects, so a change to an album shows at
// once in every fix of it. A QObject child of its track.
class Fix : public Tags
{
    Q_OBJECT

public:
    // A value joined from many (genres, artist names) is bounded like one value from an answer,
    // in UTF-8 bytes: whole parts are taken while they fit.
    static constexpr int kMaxJoinedBytes = 64 * 1024;

    explicit Fix(Track *track);
    ~Fix() override;

    Track *track() const { return m_track; }

    Album *album() const { return m_album; }
    void setAlbum(Album *album) { m_album = album; }
    const QList<Artist *> &artists() const { return m_artists; }
    // The credit is the artist text as the answer gives it (names and join phrases); without one
    // the names are joined.
    void setArtists(const QList<Artist *> &artists, const QString &credit = QString());
    QString artistCredit() const { return m_artistCredit; }
    Artist *composerArtist() const { return m_composer; }
    virtual void setComposerArtist(Artist *composer);

    int score() const { return m_score; }
    void setScore(int score) { m_score = score; }
    QString recordingId() const { return m_recordingId; }
    void setRecordingId(const QString &recordingId) { m_recordingId = recordingId; }
    double weight() const { return m_weight; }
    void setWeight(double weight) { m_weight = weight; }

    // A local fix, made for a track that nothing identified: it proposes the
    // file's own value for every tag, so that only what the user edits is
    // written. Its album groups and names the track in the lists and is never
    // written into the file. Copies the file's stored values into the fix.
    void makeLocal();
    bool isLocal() const { return m_local; }

    // The user picked this album for the fix: the fix answers from the album
    // from now on (a local fix stops being local), the track moves to the
    // album's track list, and its position comes from the album's selected
    // release, or from the file when that release does not hold the song.
    void pickAlbum(Album *album);

    // The user overrode a value or picked the album: no automatic rule may
    // then untick the track.
    bool carriesUserEdit() const;

    // Strictly greater score.
    bool scoresHigherThan(const Fix *other) const;

    // Track and disk position (and possibly the composer) from the album's
    // selected release.
    void selectReleaseTrack();

    // One record per tag definition, in definition order. Made on first use,
    // which may happen on any thread, and fixed from then on.
    const QList<TagChange *> &tagChanges() const;
    // The record of the tag with that property name, or null for no tag.
    TagChange *tagChange(const QString &name) const;
    // What that record's value() gives (invalid for no tag), without making the records when
    // they are not made yet: sorting a long list reads two numbers of every fix.
    QVariant tagValue(const QString &name) const;
    // Every record computes its state again: call after the proposal changed
    // (another album or release, an option that the answers read). Records
    // not made yet are left unmade.
    void invalidateTagChanges();

    // The album's cover file as stored (empty without album, without a cover
    // file or with the option "albumart" off); what a writer embeds.
    QByteArray coverArtData() const;
    // ImageTagDefinition::digest() of coverArtData(), kept by the album for each state of its file.
    QByteArray coverArtDigest() const;

    QImage coverArt() const override;
    QString albumString() const override;
    QString artistString() const override;
    QString artistSort() const override;
    QString albumArtist() const override;
    QString albumArtistSort() const override;
    bool compilation() const override;
    QString composer() const override;
    QString composerSort() const override;
    QString genre() const override;
    int trackCount() const override;
    int diskCount() const override;
    int year() const override;

private:
    void buildTagChanges() const;
    // The file's own tags while the fix is local, else null.
    const Tags *localTags() const;

    Track *const m_track;
    Album *m_album = nullptr;
    QList<Artist *> m_artists;
    QString m_artistCredit;
    // The track count of the selected release track's own medium; 0 when not known.
    int m_mediumTrackCount = 0;
    int m_score = 0;
    QString m_recordingId;
    double m_weight = 0;
    Artist *m_composer = nullptr;
    // The "clearComments" option asked to remove the file's comment.
    bool m_clearsComment = false;
    bool m_local = false;
    bool m_picked = false;

    // The records of m_tagChanges, in one allocation.
    mutable TagChange *m_tagChangeBlock = nullptr;
    mutable QList<TagChange *> m_tagChanges;
    mutable std::atomic<bool> m_tagChangesMade{false};
};
