#pragma once

#include "model/releasetrack.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Album;
class Track;

// A candidate MusicBrainz release of an album, interned by id in the
// process-wide release registry, which owns it.
class Release : public QObject
{
    Q_OBJECT

public:
    Release();
    ~Release() override;

    QString id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    int trackCount() const { return m_trackCount; }
    void setTrackCount(int count) { m_trackCount = count; }
    int diskCount() const { return m_diskCount; }
    void setDiskCount(int count) { m_diskCount = count; }
    int year() const { return m_year; }
    void setYear(int year) { m_year = year; }
    int month() const { return m_month; }
    void setMonth(int month) { m_month = month; }
    int day() const { return m_day; }
    void setDay(int day) { m_day = day; }
    QString format() const { return m_format; }
    void setFormat(const QString &format) { m_format = format; }
    QString country() const { return m_country; }
    void setCountry(const QString &country) { m_country = country; }
    int occurrences() const { return m_occurrences; }
    Album *album() const;
    void setAlbum(Album *album);

    // Takes ownership and files the track under its recording id and under its
    // title (empty keys are not filed); a later track replaces an earlier one
    // under the same key.
    void addTrack(ReleaseTrack *track);
    // The track filed under a recording id or a title, or null.
    ReleaseTrack *track(const QString &key) const;
    // The same, but of a recording on several media, the one on medium `mediumPosition` when it
    // stands there.
    ReleaseTrack *track(const QString &key, int mediumPosition) const;
    // A track at position 0 (the pregap) of that medium is known.
    bool hasPregap(int mediumPosition) const;
    // The number of different release tracks that the table can find.
    int distinctTrackCount() const;

    // True when the release lists as many different tracks as are given and
    // every given track's selected fix has a recording on it.
    bool matchesTracks(const QList<Track *> &tracks) const;

    // The ranking, a strict weak ordering: nearness of the track count to the
    // album's assigned tracks, date, format, fewer disks, more tracks, "US".
    bool isPreferredTo(const Release *other) const;
    // The same with the number of assigned tracks given, so that one sort
    // compares every pair against the same number.
    bool isPreferredTo(const Release *other, int assignedTracks) const;

    // Returns the registered release with the same id; a different object
    // with that id is deleted, and callers use the returned one from then on.
    static Release *intern(Release *release);
    static int count();
    static void deleteAll();
    static QList<Release *> all();

    // The preferred medium formats, most preferred first.
    static const QStringList &preferredFormats();

public slots:
    QString toString() const;

private:
    QString m_id;
    int m_trackCount = 0;
    int m_diskCount = 0;
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
    QString m_format;
    QString m_country;
    int m_occurrences = 0;
    QHash<QString, ReleaseTrack *> m_table;
    // Owned apart from the table: a track replaced under both of its keys is
    // no longer in the table but must still be deleted once.
    std::vector<std::unique_ptr<ReleaseTrack>> m_tracks;
    QPointer<Album> m_album;
    // The key this release is registered under; empty when unregistered.
    QString m_registeredKey;
};

// The free form of Release::isPreferredTo, for sorting.
bool releaseLessThan(const Release *a, const Release *b);
