#pragma once

#include <QList>
#include <QString>

class Artist;

// One track of a release: where a recording stands on it. Owned by its release.
class ReleaseTrack
{
public:
    ReleaseTrack() = default;

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString releaseId() const { return m_releaseId; }
    void setReleaseId(const QString &releaseId) { m_releaseId = releaseId; }
    int trackPosition() const { return m_trackPosition; }
    void setTrackPosition(int position) { m_trackPosition = position; }
    int mediumPosition() const { return m_mediumPosition; }
    void setMediumPosition(int position) { m_mediumPosition = position; }
    // The number of tracks on its medium (0: not known); a pregap stands at track position 0.
    int mediumTrackCount() const { return m_mediumTrackCount; }
    void setMediumTrackCount(int count) { m_mediumTrackCount = count; }
    QString recordingId() const { return m_recordingId; }
    void setRecordingId(const QString &recordingId) { m_recordingId = recordingId; }
    const QList<Artist *> &composers() const { return m_composers; }
    void setComposers(const QList<Artist *> &composers) { m_composers = composers; }
    void addComposer(Artist *composer) { m_composers.append(composer); }

private:
    QString m_title;
    QString m_releaseId;
    int m_trackPosition = 0;
    int m_mediumPosition = 0;
    int m_mediumTrackCount = 0;
    QString m_recordingId;
    // Shared, owned by the artist registry.
    QList<Artist *> m_composers;
};
