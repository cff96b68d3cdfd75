#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One tagged audio file made by the standard encoders and tagging tools, with
// the values our reader must find in it.
struct AudioFixture
{
    QString kind;     // also the file's stem and a good QTest row name: "mp3", "flac", ...
    QString fileName; // "mp3.mp3"
    QString tool;     // what made and tagged it, for failure messages

    QString title;
    QString artistString;
    QString albumString;
    QString albumArtist;
    QString artistSort;
    QString albumArtistSort;
    QString composer;
    QString composerSort;
    QString genre;
    QString lyrics;
    QString comment;
    int year = 0;
    int trackNumber = 0;
    int trackCount = 0;
    int diskNumber = 1;
    int diskCount = 1;
    bool compilation = false;
    int length = 0;

    // The picture file whose bytes are embedded as the cover ("front.jpg"),
    // empty when the file has no cover that TagLib can see.
    QString cover;
    // A back-cover picture stored besides the front cover.
    QString backCover;

    // Entries of TagLib's property map (File::properties()) outside the
    // values above that a writer must leave as they are.
    QMap<QString, QStringList> preserved;
};

// Makes the fixtures once per build folder, on first use, and hands out
// their paths. Tests that write must work on a copy (copyTo).
class AudioFixtures
{
public:
    static const QList<AudioFixture> &all();
    static QStringList kinds();
    // The row of a kind; an empty fixture for an unknown kind.
    static AudioFixture fixture(const QString &kind);

    // The made file in the build folder (read-only use); empty when the
    // fixtures could not be made, see errorString().
    static QString path(const QString &kind);
    // Copies the file of a kind into dir (under fileName when given, else
    // its own name), writable; returns the new path or empty on failure.
    static QString copyTo(const QString &dir, const QString &kind, const QString &fileName = QString());

    // The folder holding the files and the pictures they embed.
    static QString directory();
    // A picture the fixtures embed ("front.jpg", "back.png").
    static QString picturePath(const QString &name);
    // The hexadecimal SHA-1 of the cover bytes a kind embeds; empty for none.
    static QString coverDigest(const QString &kind);
    // A cover that does not compress, to make a copy grow past its padding:
    // PNG bytes of a size x size picture of pixels drawn from seed.
    static QByteArray noiseCover(int size, quint32 seed);

    static bool ensureMade();
    static QString errorString();
};
