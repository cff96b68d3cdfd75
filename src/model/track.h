#pragma once

#include "model/trackstatusinfo.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

class Artist;
class Fix;
class FolderNode;
class Tags;

// One audio file of a run. Created without parent; Core owns it. Its candidate
// fixes are its QObject children.
class Track : public QObject
{
    Q_OBJECT

public:
    explicit Track(QObject *parent = nullptr);
    ~Track() override;

    int status() const { return m_status.load(); }
    // Emits statusChanged only when the value differs from the current one.
    void setStatus(int status);
    void setStatus(TrackStatus status) { setStatus(static_cast<int>(status)); }
    // Ready to Fix <-> Don't Fix and Duplicate <-> Don't Remove; other statuses stay.
    void toggleFix();

    QString statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString &message) { m_statusMessage = message; }

    // Owned; replacing it deletes the previous one.
    Tags *tags() const { return m_tags; }
    void setTags(Tags *tags);

    const QList<Fix *> &candidates() const { return m_candidates; }
    // For sorting the candidates in place.
    QList<Fix *> &candidates() { return m_candidates; }
    void addFix(Fix *fix);

    Fix *fix() const { return m_fix; }
    // Moves this track from the old fix's album's track list to the new one's.
    void setFix(Fix *fix);

    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString &fingerprint) { m_fingerprint = fingerprint; }
    int duration() const { return m_duration; }
    void setDuration(int duration) { m_duration = duration; }

    Track *duplicateOf() const { return m_duplicateOf; }
    void setDuplicateOf(Track *track) { m_duplicateOf = track; }
    const QList<Track *> &duplicates() const { return m_duplicates; }
    void addDuplicate(Track *track) { m_duplicates.append(track); }

    // The editor widget open on this track; cleared when the widget is destroyed.
    QObject *editor() const { return m_editor; }
    void setEditor(QObject *editor);

    FolderNode *folder() const { return m_folder; }
    // The folder's names below the music folder come along, joined by "/" (empty
    // for the music folder itself), so that the log can name the file without
    // knowing the folder tree.
    void setFolder(FolderNode *folder, const QString &folderPath = QString())
    {
        m_folder = folder;
        m_folderPath = folder ? folderPath : QString();
    }

    // The file's own tags lack a track number or a year, or look like placeholders.
    bool needsFixing() const;

    // SHA-1 of the picture embedded in the file (empty when there is none or it
    // cannot be read as an image), read from the file once, on first use, so
    // that the cover records of all fixes compare bytes without decoding.
    QByteArray coverArtDigest() const;

    // The placeholder tests behind needsFixing().
    static bool isGenericPlaceholder(const QString &value);
    static bool isArtistPlaceholder(const QString &value);
    static bool isAlbumPlaceholder(const QString &value);
    static bool isTitlePlaceholder(const QString &value);

signals:
    void statusChanged(Track *track, int from);

public slots:
    QString toString() const;
    void clearEditor();

private:
    std::atomic<int> m_status{static_cast<int>(TrackStatus::Unknown)};
    QString m_statusMessage;
    Tags *m_tags = nullptr;
    QList<Fix *> m_candidates;
    Fix *m_fix = nullptr;
    QString m_fingerprint;
    int m_duration = 0;
    Track *m_duplicateOf = nullptr;
    QList<Track *> m_duplicates;
    QObject *m_editor = nullptr;
    FolderNode *m_folder = nullptr;
    QString m_folderPath;

    mutable std::once_flag m_coverDigestOnce;
    mutable QByteArray m_coverDigest;
};

// Display names joined with ", " and " & " before the last: "Ann, Bob & Cy".
QString joinArtistNames(const QList<Artist *> &artists);
