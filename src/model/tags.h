/*
 * A QObject holding one audio file's tag values, each exposed as a Q_PROPERTY so TagDefinition can
 * read and write them by name. Getters for values a Fix can derive are virtual, so reading a
 * property through the meta-object gives the proposal on a Fix and the stored value on a plain
 * Tags. Alongside the tags it carries the file's path, its length and the properties the format
 * cannot store. The cover has no stored value and is read from the file through the path, so the
 * path must be set before the cover is read.
 */
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

// The tag values of one audio file. The getters that a Fix answers from its
// album and artists are virtual, so that reading a property by name gives the
// proposal on a Fix and the file's value on a track's own Tags.
class Tags : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage coverArt READ coverArt)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString albumString READ albumString WRITE setAlbumString)
    Q_PROPERTY(QString artistString READ artistString WRITE setArtistString)
    Q_PROPERTY(QString artistSort READ artistSort WRITE setArtistSort)
    Q_PROPERTY(QString albumArtist READ albumArtist WRITE setAlbumArtist)
    Q_PROPERTY(QString albumArtistSort READ albumArtistSort WRITE setAlbumArtistSort)
    Q_PROPERTY(bool compilation READ compilation WRITE setCompilation)
    Q_PROPERTY(QString composer READ composer WRITE setComposer)
    Q_PROPERTY(QString composerSort READ composerSort WRITE setComposerSort)
    Q_PROPERTY(QString genre READ genre WRITE setGenre)
    Q_PROPERTY(QString lyrics READ lyrics WRITE setLyrics)
    Q_PROPERTY(int trackNumber READ trackNumber WRITE setTrackNumber)
    Q_PROPERTY(int trackCount READ trackCount WRITE setTrackCount)
    Q_PROPERTY(int diskNumber READ diskNumber WRITE setDiskNumber)
    Q_PROPERTY(int diskCount READ diskCount WRITE setDiskCount)
    Q_PROPERTY(int year READ year WRITE setYear)
    Q_PROPERTY(QString comment READ comment WRITE setComment)

public:
    explicit Tags(QObject *parent = nullptr);
    ~Tags() override;

    // Read from the file at path() on every call; nothing is cached.
    virtual QImage coverArt() const;

    virtual QString albumString() const;
    virtual void setAlbumString(const QString &albumString);
    virtual QString artistString() const;
    virtual void setArtistString(const QString &artistString);
    virtual QString artistSort() const;
    virtual void setArtistSort(const QString &artistSort);
    virtual QString albumArtist() const;
    virtual void setAlbumArtist(const QString &albumArtist);
    virtual QString albumArtistSort() const;
    virtual void setAlbumArtistSort(const QString &albumArtistSort);
    virtual bool compilation() const;
    virtual void setCompilation(bool compilation);
    virtual QString composer() const;
    virtual QString composerSort() const;
    virtual QString genre() const;
    virtual void setGenre(const QString &genre);
    virtual int trackCount() const;
    virtual void setTrackCount(int trackCount);
    virtual int diskCount() const;
    virtual void setDiskCount(int diskCount);
    virtual int year() const;
    virtual void setYear(int year);

    // These accessors are not virtual, so reading title, lyrics, trackNumber, diskNumber or
    // comment on a Fix gives its stored member, not a derived proposal.
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // The setters for composer and composerSort are not virtual, even though their getters are, so
    // writing these properties always stores into the Tags members.
    void setComposer(const QString &composer) { m_composer = composer; }
    void setComposerSort(const QString &composerSort) { m_composerSort = composerSort; }
    QString lyrics() const { return m_lyrics; }
    void setLyrics(const QString &lyrics) { m_lyrics = lyrics; }
    int trackNumber() const { return m_trackNumber; }
    void setTrackNumber(int trackNumber) { m_trackNumber = trackNumber; }
    int diskNumber() const { return m_diskNumber; }
    void setDiskNumber(int diskNumber) { m_diskNumber = diskNumber; }
    QString comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }

    // The file's location; coverArt() decodes its picture from here on every call.
    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    int length() const { return m_length; }
    void setLength(int length) { m_length = length; }

    // The properties that the file's format cannot store (a WAV file keeps no
    // cover); set by the reader, so that no fix proposes them.
    bool canStore(const QString &property) const { return !m_unstorable.contains(property); }
    // Replaces the whole list rather than adding to it; canStore() looks names up in this list by
    // exact match.
    void setUnstorable(const QStringList &properties) { m_unstorable = properties; }

public slots:
    // A slot, so it can also be invoked through the meta-object by name.
    virtual QString toString() const;

private:
    QString m_path;
    int m_length = 0;
    // Holds property names as used by TagDefinition::name(), such as "coverArt".
    QStringList m_unstorable;

    QString m_title;
    QString m_albumString;
    QString m_artistString;
    QString m_artistSort;
    QString m_albumArtist;
    QString m_albumArtistSort;
    // An unset integer or boolean tag reads as 0 or false, which IntTagDefinition::isEmpty counts
    // as empty.
    bool m_compilation = false;
    QString m_composer;
    QString m_composerSort;
    QString m_genre;
    QString m_lyrics;
    int m_trackNumber = 0;
    int m_trackCount = 0;
    // The disc number and count start at 1, unlike the track number and count, so a fresh Tags
    // reads as disc 1 of 1.
    int m_diskNumber = 1;
    int m_diskCount = 1;
    int m_year = 0;
    QString m_comment;
};
