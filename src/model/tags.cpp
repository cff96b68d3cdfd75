/*
 * Out-of-line accessors for the Tags value object, plus its log text. Most getters and setters
 * just copy a member. The cover is the exception: it has no member and is decoded from the file at
 * path() on each call.
 */
#include "model/tags.h"

#include "model/formats/coverart.h"

Tags::Tags(QObject *parent) : QObject(parent)
{}

Tags::~Tags() = default;

// Decodes the cover from the file each time it is called, so it depends on setPath() having been
// called first.
QImage Tags::coverArt() const
{
    return embeddedCoverImage(m_path);
}

QString Tags::albumString() const
{
    return m_albumString;
}

void Tags::setAlbumString(const QString &albumString)
{
    m_albumString = albumString;
}

QString Tags::artistString() const
{
    return m_artistString;
}

void Tags::setArtistString(const QString &artistString)
{
    m_artistString = artistString;
}

QString Tags::artistSort() const
{
    return m_artistSort;
}

void Tags::setArtistSort(const QString &artistSort)
{
    m_artistSort = artistSort;
}

QString Tags::albumArtist() const
{
    return m_albumArtist;
}

void Tags::setAlbumArtist(const QString &albumArtist)
{
    m_albumArtist = albumArtist;
}

QString Tags::albumArtistSort() const
{
    return m_albumArtistSort;
}

void Tags::setAlbumArtistSort(const QString &albumArtistSort)
{
    m_albumArtistSort = albumArtistSort;
}

bool Tags::compilation() const
{
    return m_compilation;
}

void Tags::setCompilation(bool compilation)
{
    m_compilation = compilation;
}

QString Tags::composer() const
{
    return m_composer;
}

QString Tags::composerSort() const
{
    return m_composerSort;
}

QString Tags::genre() const
{
    return m_genre;
}

void Tags::setGenre(const QString &genre)
{
    m_genre = genre;
}

// Starts at 0, while diskCount starts at 1, so a fresh Tags reads as disc 1 of 1 with no known
// track count.
int Tags::trackCount() const
{
    return m_trackCount;
}

void Tags::setTrackCount(int trackCount)
{
    m_trackCount = trackCount;
}

int Tags::diskCount() const
{
    return m_diskCount;
}

void Tags::setDiskCount(int diskCount)
{
    m_diskCount = diskCount;
}

int Tags::year() const
{
    return m_year;
}

void Tags::setYear(int year)
{
    m_year = year;
}

// With title "Song", album "Album", track 3 of 12, disc 1 of 1 and album artist "X", the text is
// "[@Tags Song, Album (3/12 1/1) by X]".
QString Tags::toString() const
{
    // One arg() call: a "%1" inside a value is text, not a slot.
    return QStringLiteral("[@Tags %1, %2 (%3/%4 %5/%6) by %7]")
        .arg(title(), albumString(), QString::number(trackNumber()), QString::number(trackCount()),
             QString::number(diskNumber()), QString::number(diskCount()), albumArtist());
}
