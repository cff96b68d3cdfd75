#pragma once

#include "model/albumcompleteness.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <mutex>

class Artist;
class FolderNode;
class Release;
class Track;

// A candidate album of a run, owned by the process-wide album registry. Every
// fix of the album answers its album-level tags from here.
class Album : public QObject
{
    Q_OBJECT

public:
    // The registry. It has no lock: it is filled on the Worker thread and
    // emptied at the start of the next run.
    static Album *find(const QString &key);
    // Replaces an entry under the same key; the replaced album stays owned by
    // the registry until deleteAll().
    static Album *create(const QString &key);
    static int count();
    static void deleteAll();
    // Every album the registry owns, replaced ones too.
    static QList<Album *> all();

    // The registry key it was created under: for an album of identification its release-group id.
    QString key() const { return m_key; }

    const QList<Artist *> &artists() const { return m_artists; }
    QString artistString() const { return m_artistString; }
    void setArtists(const QList<Artist *> &artists, const QString &artistString);
    void setArtist(Artist *artist);

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString coverArtUrl() const { return m_coverArtUrl; }
    void setCoverArtUrl(const QString &url) { m_coverArtUrl = url; }
    QStringList genres() const { return m_genres; }
    void setGenres(const QStringList &genres) { m_genres = genres; }
    int year() const { return m_year; }
    void setYear(int year) { m_year = year; }
    int trackCount() const { return m_trackCount; }
    int diskCount() const { return m_diskCount; }
    bool compilation() const { return m_compilation; }
    QString type() const { return m_type; }
    void setType(const QString &type) { m_type = type; }
    QStringList secondaryTypes() const { return m_secondaryTypes; }
    // Also sets compilation() when the list holds "Compilation".
    void setSecondaryTypes(const QStringList &types);

    // Tracks for which identification proposed this album.
    const QList<Track *> &candidateTracks() const { return m_candidateTracks; }
    // Appends the track unless it is already there.
    void addCandidateTrack(Track *track);

    // Tracks whose selected fix has this album; kept in step by Track::setFix.
    const QList<Track *> &tracks() const { return m_tracks; }
    void addTrack(Track *track) { m_tracks.append(track); }
    // Removes every occurrence of the track.
    void removeTrack(Track *track) { m_tracks.removeAll(track); }

    // The candidate releases by id; releases deleted meanwhile are left out.
    QHash<QString, Release *> releases() const;
    // Enters the release under its id, replacing an entry with the same id.
    void addRelease(Release *release);
    Release *release() const;
    void chooseRelease();

    int assignedTrackCount() const;
    // Assigned tracks at position 0 of a disc on which the selected release has its pregap.
    int assignedPregapCount() const;
    int identifiedTrackCount() const;
    int completenessPercent() const;
    bool assignedTracksConformToSelectedRelease();
    AlbumCompleteness completenessState();
    bool hasPosition(int trackNumber, int diskNumber) const;
    bool hasTrackAt(int trackNumber, int diskNumber) const;
    bool hasDuplicatePositions(int trackNumber, int diskNumber) const;
    FolderNode *mainFolder() const;

    int rollUpStatus() const;
    // Some track can be ticked or unticked (Ready to Fix or Don't Fix), so the
    // album's tick box has something to switch, whatever its other tracks are.
    bool hasFixSwitch() const;
    bool isFixEnabled() const;
    void setFixEnabled(bool enabled);
    void toggleFix();
    // The "incompleteAlbums" rule: when the album is incomplete, its Ready to
    // Fix tracks become Don't Fix, except `spared` and every track whose fix
    // carries an edit of the user's, which no automatic rule unticks.
    void untickIfIncomplete(const Track *spared = nullptr);
    void sortTracks();

    // (artist name, album name) pairs for lookups under other spellings.
    QList<QPair<QString, QString>> nameVariants() const;

    // Below the cover folder: the artists' keys, then the album's id (a release-group id), or for
    // an album without one a hash of its whole title, so that titles without letters or digits
    // ("+", "÷") never share a file.
    QString coverArtPath() const;
    // A regular, non-empty cover file of at most Cover::kMaxBytes is there.
    bool hasCoverArt() const;
    QImage coverImage() const;
    // GUI thread only, like every QPixmap.
    QPixmap coverPixmap() const;
    // The cover file's bytes once they have passed Cover::checked (JPEG or PNG); the check runs
    // once for each state of the file, and a file that fails it is removed.
    QByteArray coverArtData() const;
    // ImageTagDefinition::digest() of coverArtData(), worked out once for each state of the file:
    // every fix of the album compares it with its file's cover.
    QByteArray coverArtDigest() const;
    // False when the cover could not be written (it is then said on standard error).
    bool setCoverArtData(const QByteArray &data);
    bool setCoverArtImage(const QImage &image);

public slots:
    QString toString() const;

signals:
    void imageChanged();

private:
    Album() = default;
    void rememberCheckedCover(const QByteArray &identity) const;

    QString m_key;
    QList<Artist *> m_artists;
    QString m_artistString;
    QString m_title;
    QString m_coverArtUrl;
    QStringList m_genres;
    int m_year = 0;
    int m_trackCount = 0;
    int m_diskCount = 0;
    bool m_compilation = false;
    QString m_type;
    QStringList m_secondaryTypes;
    QList<Track *> m_candidateTracks;
    QList<Track *> m_tracks;
    // Guarded, so that a release deleted by interning or by a registry clear
    // in either order never leaves a dangling entry here.
    QHash<QString, QPointer<Release>> m_releases;
    QPointer<Release> m_release;
    // The identity of the cover file's state that passed the checks; read on several threads.
    mutable std::mutex m_coverMutex;
    mutable QByteArray m_checkedCover;
    // The digest of the checked cover, and the identity of the file state it belongs to.
    mutable QByteArray m_digestedCover;
    mutable QByteArray m_coverDigest;

    QByteArray checkedCoverArtData(QByteArray *identity) const;
};
