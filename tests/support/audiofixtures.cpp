/*
 * Describes the tagged audio files that tests read, makes them once per build folder and hands out
 * their paths. buildTable() fills a static table with the tag values expected for each format.
 * makeAll() runs the fixture script into a work folder, then makeApe() writes the APE file by hand
 * and tags it through TagLib. ensureMade() serializes this work with a mutex inside the process
 * and a lock file across processes. A ".made" stamp, hashed from the script and kRecipeVersion,
 * lets later runs skip the work. The path accessors call ensureMade() before returning a file.
 */
#include "audiofixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QProcess>

#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>

#include <mutex>

namespace {

// Bump when the APE maker changes; the script's own bytes are hashed too.
constexpr int kRecipeVersion = 1;

// Guards s_error and s_made, so only one thread of a process makes or reports at a time.
std::mutex s_mutex;
// Text of the last failed attempt; it is cleared before each new make.
QString s_error;
// Set only after a successful make. A failure leaves it false, so the next call tries again.
bool s_made = false;

// Every row starts with length 3 and the header's defaults (disk 1 of 1, no compilation);
// buildTable() then fills in what each format stores.
AudioFixture row(const char *kind, const char *fileName, const char *tool)
{
    AudioFixture f;
    f.kind = QString::fromUtf8(kind);
    f.fileName = QString::fromUtf8(fileName);
    f.tool = QString::fromUtf8(tool);
    f.length = 3;
    return f;
}

// Built once through all(). The order here is also the order of kinds().
QList<AudioFixture> buildTable()
{
    QList<AudioFixture> table;

    AudioFixture mp3 = row("mp3", "mp3.mp3", "lame, mid3v2 (ID3v2.4)");
    mp3.title = QStringLiteral("Fixture Title");
    mp3.artistString = QStringLiteral("Fixture Artist");
    mp3.albumString = QStringLiteral("Fixture Album");
    mp3.albumArtist = QStringLiteral("Album Artist");
    mp3.artistSort = QStringLiteral("Artist, Fixture");
    mp3.albumArtistSort = QStringLiteral("Artist, Album");
    mp3.composer = QStringLiteral("Some Composer");
    mp3.composerSort = QStringLiteral("Composer, Some");
    mp3.genre = QStringLiteral("Rock");
    mp3.lyrics = QStringLiteral("La la la");
    mp3.comment = QStringLiteral("A comment");
    mp3.year = 2001;
    mp3.trackNumber = 3;
    mp3.trackCount = 12;
    mp3.diskNumber = 1;
    mp3.diskCount = 2;
    mp3.compilation = true;
    mp3.cover = QStringLiteral("front.jpg");
    mp3.backCover = QStringLiteral("back.png");
    mp3.preserved.insert(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), {QStringLiteral("-6.50 dB")});
    table.append(mp3);

    // ID3v1 has no album artist, sort names, composer, lyrics or disk fields. Those stay empty,
    // the disk stays 1 of 1 and trackCount stays 0.
    AudioFixture id3v1 = row("mp3-id3v1", "mp3-id3v1.mp3", "lame (ID3v1 only)");
    id3v1.title = QStringLiteral("Old Title");
    id3v1.artistString = QStringLiteral("Old Artist");
    id3v1.albumString = QStringLiteral("Old Album");
    id3v1.genre = QStringLiteral("Jazz");
    id3v1.comment = QStringLiteral("Old comment");
    id3v1.year = 1999;
    id3v1.trackNumber = 5;
    table.append(id3v1);

    AudioFixture flac = row("flac", "flac.flac", "flac, metaflac");
    // The title ends in a character outside the Basic Multilingual Plane, which takes four UTF-8
    // bytes and a surrogate pair in QString.
    flac.title = QStringLiteral("Fixture Title \U0001F3B5");
    // TagLib's common interface joins the two ARTIST fields with a blank.
    flac.artistString = QStringLiteral("First Artist Second Artist");
    flac.albumString = QStringLiteral("Fixture Album");
    flac.albumArtist = QStringLiteral("Album Artist");
    flac.artistSort = QStringLiteral("Artist, First");
    flac.albumArtistSort = QStringLiteral("Artist, Album");
    flac.composer = QStringLiteral("Some Composer");
    flac.composerSort = QStringLiteral("Composer, Some");
    flac.genre = QStringLiteral("Rock");
    flac.lyrics = QStringLiteral("La la la");
    flac.comment = QStringLiteral("A comment");
    flac.year = 2001;
    flac.trackNumber = 3;
    flac.trackCount = 12;
    flac.diskNumber = 2;
    flac.diskCount = 3;
    flac.compilation = true;
    flac.cover = QStringLiteral("front.jpg");
    flac.backCover = QStringLiteral("back.png");
    // These keys must survive a write untouched. DATE holds a full date, while year keeps only
    // 2001.
    flac.preserved.insert(QStringLiteral("DATE"), {QStringLiteral("2001-05-03")});
    // The two ARTIST values stay a list here, while artistString above holds their joined form.
    flac.preserved.insert(QStringLiteral("ARTIST"),
                          {QStringLiteral("First Artist"), QStringLiteral("Second Artist")});
    flac.preserved.insert(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), {QStringLiteral("-6.50 dB")});
    flac.preserved.insert(QStringLiteral("REPLAYGAIN_TRACK_PEAK"), {QStringLiteral("0.50000000")});
    flac.preserved.insert(QStringLiteral("MUSICBRAINZ_TRACKID"),
                          {QStringLiteral("8f1c7f8e-0000-4000-8000-000000000001")});
    flac.preserved.insert(QStringLiteral("MUSICBRAINZ_ALBUMID"),
                          {QStringLiteral("8f1c7f8e-0000-4000-8000-000000000002")});
    table.append(flac);

    AudioFixture ogg = row("ogg", "ogg.ogg", "oggenc, vorbiscomment (COVERART field)");
    ogg.title = QStringLiteral("Vorbis Title");
    ogg.artistString = QStringLiteral("Vorbis Artist");
    ogg.albumString = QStringLiteral("Vorbis Album");
    // Both spellings are present; ALBUMARTIST sorts later and wins.
    ogg.albumArtist = QStringLiteral("Joined Artist");
    ogg.artistSort = QStringLiteral("Artist, Vorbis");
    ogg.albumArtistSort = QStringLiteral("Joined, Artist");
    ogg.composer = QStringLiteral("Vorbis Composer");
    ogg.composerSort = QStringLiteral("Composer, Vorbis");
    ogg.genre = QStringLiteral("Pop");
    ogg.lyrics = QStringLiteral("Vorbis lyrics");
    ogg.comment = QStringLiteral("Vorbis comment");
    ogg.year = 2005;
    ogg.trackNumber = 7;
    ogg.trackCount = 9;
    ogg.diskNumber = 2;
    ogg.diskCount = 3;
    ogg.compilation = true;
    ogg.cover = QStringLiteral("front.jpg");
    table.append(ogg);

    // No backCover is set, so only a front picture is expected in this file.
    AudioFixture opus = row("opus", "opus.opus", "opusenc --picture");
    opus.title = QStringLiteral("Opus Title");
    opus.artistString = QStringLiteral("Opus Artist");
    opus.albumString = QStringLiteral("Opus Album");
    opus.albumArtist = QStringLiteral("Opus Album Artist");
    opus.artistSort = QStringLiteral("Artist, Opus");
    opus.albumArtistSort = QStringLiteral("Album Artist, Opus");
    opus.composer = QStringLiteral("Opus Composer");
    opus.composerSort = QStringLiteral("Composer, Opus");
    opus.genre = QStringLiteral("Electronic");
    // The non-ASCII character checks that lyrics round-trip beyond Latin-1.
    opus.lyrics = QStringLiteral("Opus lyrics \u2713");
    opus.comment = QStringLiteral("Opus comment");
    opus.compilation = true;
    opus.year = 2010;
    opus.trackNumber = 4;
    opus.trackCount = 10;
    opus.diskNumber = 1;
    opus.diskCount = 2;
    opus.cover = QStringLiteral("front.jpg");
    table.append(opus);

    // flac --ogg stores the picture as a metadata block, which TagLib's Ogg
    // FLAC class leaves alone: our cover reader looks for it itself.
    AudioFixture oga = row("oga", "oga.oga", "flac --ogg");
    oga.title = QStringLiteral("Ogg FLAC Title");
    oga.artistString = QStringLiteral("Ogg FLAC Artist");
    oga.albumString = QStringLiteral("Ogg FLAC Album");
    oga.albumArtist = QStringLiteral("Ogg FLAC Album Artist");
    oga.artistSort = QStringLiteral("Artist, Ogg FLAC");
    oga.albumArtistSort = QStringLiteral("Album Artist, Ogg FLAC");
    oga.composer = QStringLiteral("Ogg FLAC Composer");
    oga.composerSort = QStringLiteral("Composer, Ogg FLAC");
    oga.genre = QStringLiteral("Folk");
    oga.lyrics = QStringLiteral("Ogg FLAC lyrics");
    oga.comment = QStringLiteral("Ogg FLAC comment");
    oga.year = 2012;
    oga.trackNumber = 2;
    oga.trackCount = 5;
    oga.diskNumber = 1;
    oga.diskCount = 2;
    oga.compilation = true;
    oga.cover = QStringLiteral("front.jpg");
    table.append(oga);

    AudioFixture m4a = row("m4a", "m4a.m4a", "ffmpeg (AAC in MP4), mutagen (sort names, disk)");
    m4a.title = QStringLiteral("MP4 Title");
    m4a.artistString = QStringLiteral("MP4 Artist");
    m4a.albumString = QStringLiteral("MP4 Album");
    m4a.albumArtist = QStringLiteral("MP4 Album Artist");
    m4a.artistSort = QStringLiteral("Artist, MP4");
    m4a.albumArtistSort = QStringLiteral("Album Artist, MP4");
    m4a.composer = QStringLiteral("MP4 Composer");
    m4a.composerSort = QStringLiteral("Composer, MP4");
    m4a.genre = QStringLiteral("Blues");
    m4a.lyrics = QStringLiteral("MP4 lyrics");
    m4a.comment = QStringLiteral("MP4 comment");
    m4a.year = 2003;
    m4a.trackNumber = 6;
    m4a.trackCount = 11;
    m4a.diskNumber = 2;
    m4a.diskCount = 3;
    m4a.compilation = true;
    m4a.cover = QStringLiteral("front.jpg");
    table.append(m4a);

    // This file comes from makeApe(), which writes exactly the values set below.
    AudioFixture ape = row("ape", "ape.ape", "hand-made Monkey's Audio header, tagged through TagLib");
    ape.title = QStringLiteral("APE Title");
    ape.artistString = QStringLiteral("APE Artist");
    ape.albumString = QStringLiteral("APE Album");
    ape.albumArtist = QStringLiteral("APE Album Artist");
    ape.artistSort = QStringLiteral("Artist, APE");
    ape.albumArtistSort = QStringLiteral("Album Artist, APE");
    ape.composer = QStringLiteral("APE Composer");
    ape.composerSort = QStringLiteral("Composer, APE");
    ape.genre = QStringLiteral("Classical");
    ape.lyrics = QStringLiteral("APE lyrics");
    ape.comment = QStringLiteral("APE comment");
    ape.year = 2020;
    ape.trackNumber = 11;
    ape.trackCount = 15;
    ape.diskNumber = 1;
    ape.diskCount = 2;
    ape.compilation = true;
    ape.cover = QStringLiteral("front.jpg");
    table.append(ape);

    AudioFixture mpc = row("mpc", "mpc.mpc", "mpcenc --tag, mutagen (cover)");
    mpc.title = QStringLiteral("MPC Title");
    mpc.artistString = QStringLiteral("MPC Artist");
    mpc.albumString = QStringLiteral("MPC Album");
    mpc.albumArtist = QStringLiteral("MPC Album Artist");
    mpc.artistSort = QStringLiteral("Artist, MPC");
    mpc.albumArtistSort = QStringLiteral("Album Artist, MPC");
    mpc.composer = QStringLiteral("MPC Composer");
    mpc.composerSort = QStringLiteral("Composer, MPC");
    mpc.genre = QStringLiteral("Ambient");
    mpc.lyrics = QStringLiteral("MPC lyrics");
    mpc.comment = QStringLiteral("MPC comment");
    mpc.year = 1998;
    mpc.trackNumber = 8;
    mpc.trackCount = 14;
    mpc.diskNumber = 2;
    mpc.diskCount = 3;
    // Its Compilation item is "0".
    mpc.cover = QStringLiteral("front.jpg");
    table.append(mpc);

    AudioFixture wv = row("wv", "wv.wv", "wavpack -w, --write-binary-tag");
    wv.title = QStringLiteral("WavPack Title");
    wv.artistString = QStringLiteral("WavPack Artist");
    wv.albumString = QStringLiteral("WavPack Album");
    wv.albumArtist = QStringLiteral("WavPack Album Artist");
    wv.artistSort = QStringLiteral("Artist, WavPack");
    wv.albumArtistSort = QStringLiteral("Album Artist, WavPack");
    wv.composer = QStringLiteral("WavPack Composer");
    wv.composerSort = QStringLiteral("Composer, WavPack");
    wv.genre = QStringLiteral("Metal");
    wv.lyrics = QStringLiteral("WavPack lyrics");
    wv.comment = QStringLiteral("WavPack comment");
    wv.year = 2015;
    wv.trackNumber = 9;
    wv.trackCount = 10;
    wv.diskNumber = 2;
    wv.diskCount = 2;
    wv.compilation = true;
    wv.cover = QStringLiteral("front.jpg");
    table.append(wv);

    AudioFixture tta = row("tta", "tta.tta", "ffmpeg (TTA), mid3v2");
    tta.title = QStringLiteral("TTA Title");
    tta.artistString = QStringLiteral("TTA Artist");
    tta.albumString = QStringLiteral("TTA Album");
    tta.albumArtist = QStringLiteral("TTA Album Artist");
    tta.artistSort = QStringLiteral("Artist, TTA");
    tta.albumArtistSort = QStringLiteral("Album Artist, TTA");
    tta.composer = QStringLiteral("TTA Composer");
    tta.composerSort = QStringLiteral("Composer, TTA");
    tta.genre = QStringLiteral("Soul");
    tta.lyrics = QStringLiteral("TTA lyrics");
    tta.comment = QStringLiteral("TTA comment");
    tta.year = 2007;
    tta.trackNumber = 1;
    tta.trackCount = 3;
    tta.diskNumber = 2;
    tta.diskCount = 3;
    tta.compilation = true;
    tta.cover = QStringLiteral("front.jpg");
    table.append(tta);

    // ffmpeg writes no ASF pictures and no comment that TagLib reads: mutagen adds
    // them, a back cover first, and the compilation flag as a boolean.
    AudioFixture wma = row("wma", "wma.wma", "ffmpeg (WMA), mutagen (pictures, comment, flag)");
    wma.title = QStringLiteral("WMA Title");
    wma.artistString = QStringLiteral("WMA Artist");
    wma.albumString = QStringLiteral("WMA Album");
    wma.albumArtist = QStringLiteral("WMA Album Artist");
    wma.artistSort = QStringLiteral("Artist, WMA");
    wma.albumArtistSort = QStringLiteral("Album Artist, WMA");
    wma.composer = QStringLiteral("WMA Composer");
    wma.composerSort = QStringLiteral("Composer, WMA");
    wma.genre = QStringLiteral("Reggae");
    wma.lyrics = QStringLiteral("WMA lyrics");
    wma.comment = QStringLiteral("WMA comment");
    wma.year = 2009;
    wma.trackNumber = 10;
    wma.trackCount = 13;
    wma.diskNumber = 2;
    wma.diskCount = 4;
    wma.compilation = true;
    wma.cover = QStringLiteral("front.jpg");
    wma.backCover = QStringLiteral("back.png");
    table.append(wma);

    return table;
}

// Writes the low byte first, so 3990 (0x0F96) becomes the bytes 0x96, 0x0F.
void putLe16(QByteArray *bytes, quint16 value)
{
    bytes->append(char(value & 0xff));
    bytes->append(char(value >> 8));
}

// Writes the lowest byte first, so 52 becomes 0x34 0x00 0x00 0x00.
void putLe32(QByteArray *bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes->append(char((value >> shift) & 0xff));
    }
}

// Monkey's Audio has no encoder on Debian: a descriptor and header of
// version 3.99 describing 3 s of 44.1 kHz stereo, then filler frame data.
QByteArray monkeysAudioStream()
{
    // The 132300 blocks split into a full frame of 73728 blocks and a final frame of 58572. That
    // is why the header says two frames and the seek table holds two 4-byte offsets.
    const quint32 blocksPerFrame = 73728;
    const quint32 totalBlocks = 3 * 44100;
    const quint32 frameData = 4096;
    // The descriptor is 52 bytes: the 4-byte tag, two 16-bit fields, seven 32-bit sizes and the
    // 16-byte MD5.
    QByteArray bytes("MAC ");
    putLe16(&bytes, 3990); // version
    putLe16(&bytes, 0);    // padding
    putLe32(&bytes, 52);   // descriptor bytes
    putLe32(&bytes, 24);   // header bytes
    putLe32(&bytes, 8);    // seek table bytes: one entry per frame
    putLe32(&bytes, 0);    // header data bytes
    putLe32(&bytes, frameData);
    putLe32(&bytes, 0);                 // frame data bytes, high word
    putLe32(&bytes, 0);                 // terminating data bytes
    bytes.append(QByteArray(16, '\0')); // MD5
    // The header is 24 bytes: four 16-bit and four 32-bit fields, matching the header size written
    // above.
    putLe16(&bytes, 2000);              // compression level
    putLe16(&bytes, 0);                 // format flags
    putLe32(&bytes, blocksPerFrame);
    putLe32(&bytes, totalBlocks - blocksPerFrame); // blocks in the final frame
    putLe32(&bytes, 2);                            // total frames
    putLe16(&bytes, 16);                           // bits per sample
    putLe16(&bytes, 2);                            // channels
    putLe32(&bytes, 44100);
    // Seek table: frame one starts after the descriptor, header and seek table at 84, and frame
    // two starts halfway into the data at 84 + 2048 = 2132.
    putLe32(&bytes, 52 + 24 + 8);
    putLe32(&bytes, 52 + 24 + 8 + frameData / 2);
    // The 4096 filler bytes make the whole stream 52 + 24 + 8 + 4096 = 4180 bytes before tagging.
    bytes.append(QByteArray(int(frameData), '\x55'));
    return bytes;
}

// Converts through UTF-8 explicitly, so text beyond Latin-1 such as accents reaches TagLib intact.
TagLib::String utf8(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

// Reads the cover picture from dir, so it must run after that picture is in place; makeAll() calls
// it after the script. On any failure it puts the failing step in *error and returns false.
bool makeApe(const QString &dir, const AudioFixture &f, QString *error)
{
    const QString path = dir + QLatin1Char('/') + f.fileName;
    QFile out(path);
    // An open or write failure stops here, before TagLib can see a partial file.
    if (!out.open(QIODevice::WriteOnly) || out.write(monkeysAudioStream()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // Closing flushes the stream to disk before TagLib opens the same path.
    out.close();

    QFile picture(dir + QLatin1Char('/') + f.cover);
    if (!picture.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(picture.fileName());
        return false;
    }
    // The common layout of APE cover items: file name, NUL, image bytes.
    const QByteArray cover = f.cover.toUtf8() + '\0' + picture.readAll();

    // isValid() fails when TagLib cannot parse the hand-made descriptor and header.
    TagLib::APE::File file(QFile::encodeName(path).constData());
    if (!file.isValid()) {
        *error = QStringLiteral("TagLib does not take the hand-made APE stream");
        return false;
    }
    // Passing true makes TagLib create the APE tag, since the fresh stream has none.
    TagLib::APE::Tag *tag = file.APETag(true);
    tag->setTitle(utf8(f.title));
    tag->setArtist(utf8(f.artistString));
    tag->setAlbum(utf8(f.albumString));
    tag->setGenre(utf8(f.genre));
    tag->setComment(utf8(f.comment));
    tag->setYear(uint(f.year));
    // For the ape row this writes TRACK "11/15", and the next line writes DISC "1/2".
    tag->addValue("TRACK", utf8(QStringLiteral("%1/%2").arg(f.trackNumber).arg(f.trackCount)));
    tag->addValue("DISC", utf8(QStringLiteral("%1/%2").arg(f.diskNumber).arg(f.diskCount)));
    tag->addValue("ALBUM ARTIST", utf8(f.albumArtist));
    tag->addValue("ARTISTSORT", utf8(f.artistSort));
    tag->addValue("ALBUMARTISTSORT", utf8(f.albumArtistSort));
    tag->addValue("COMPOSER", utf8(f.composer));
    tag->addValue("COMPOSERSORT", utf8(f.composerSort));
    tag->addValue("LYRICS", utf8(f.lyrics));
    // Written as the text "1" or "0"; the ape row gives "1".
    tag->addValue("COMPILATION", f.compilation ? "1" : "0");
    TagLib::APE::Item item;
    item.setKey("Cover Art (Front)");
    item.setType(TagLib::APE::Item::Binary);
    item.setBinaryData(TagLib::ByteVector(cover.constData(), uint(cover.size())));
    // setItem() replaces any item already stored under the same key.
    tag->setItem("Cover Art (Front)", item);
    if (!file.save()) {
        *error = QStringLiteral("TagLib cannot save %1").arg(path);
        return false;
    }
    return true;
}

// The stamp is the hex SHA-1 of the script's bytes followed by kRecipeVersion as decimal text.
// Editing the script or raising the version therefore forces a remake.
QByteArray recipeStamp()
{
    QFile script(QStringLiteral(CORVALEN_FIXTURE_SCRIPT));
    script.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(script.readAll());
    hash.addData(QByteArray::number(kRecipeVersion));
    return hash.result().toHex();
}

// Returns true at once when dir/.made equals the current stamp; otherwise it rebuilds the whole
// folder.
bool makeAll(const QString &dir, QString *error)
{
    const QString stampPath = dir + QStringLiteral("/.made");
    const QByteArray stamp = recipeStamp();
    QFile stampFile(stampPath);
    // A missing or differing stamp falls through to a full rebuild.
    if (stampFile.open(QIODevice::ReadOnly) && stampFile.readAll() == stamp) {
        return true;
    }
    stampFile.close();

    // Build beside the final folder and swap it in, so that a half-made set
    // never looks finished.
    const QString work = dir + QStringLiteral(".work");
    // Clears what an interrupted earlier run left in the work folder.
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work)) {
        *error = QStringLiteral("cannot create %1").arg(work);
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The script gets the work folder as its only argument. Merged channels let its combined
    // output serve as the error text.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral(CORVALEN_FIXTURE_SCRIPT), work});
    // Waits at most five minutes. A crash, a timeout or a nonzero exit fails the make.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("the fixture script failed: %1")
                     .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    // Only rows of kind "ape" are made here, after the script has run, because makeApe() reads the
    // cover from the work folder.
    for (const AudioFixture &f : AudioFixtures::all()) {
        if (f.kind == QLatin1String("ape") && !makeApe(work, f, error)) {
            return false;
        }
    }
    // The stamp is written last, so a work folder that fails midway never carries it.
    QFile workStamp(work + QStringLiteral("/.made"));
    if (!workStamp.open(QIODevice::WriteOnly) || workStamp.write(stamp) != stamp.size()) {
        *error = QStringLiteral("cannot write the stamp in %1").arg(work);
        return false;
    }
    workStamp.close();
    // The old folder is removed first, so the renamed work folder takes its place.
    QDir(dir).removeRecursively();
    if (!QDir().rename(work, dir)) {
        *error = QStringLiteral("cannot move %1 to %2").arg(work, dir);
        return false;
    }
    return true;
}

} // namespace

// C++ initializes a function-local static once, even under concurrent first calls, so every caller
// shares one table.
const QList<AudioFixture> &AudioFixtures::all()
{
    static const QList<AudioFixture> table = buildTable();
    return table;
}

// Keeps the table's order; ensureMade() is not called here.
QStringList AudioFixtures::kinds()
{
    QStringList list;
    for (const AudioFixture &f : all()) {
        list.append(f.kind);
    }
    return list;
}

// Returns a copy. For an unknown kind the copy has an empty kind, which path() checks.
AudioFixture AudioFixtures::fixture(const QString &kind)
{
    for (const AudioFixture &f : all()) {
        if (f.kind == kind) {
            return f;
        }
    }
    return AudioFixture();
}

// The path is fixed at build time by CORVALEN_FIXTURE_DIR. The ".lock" file and the ".work" folder
// sit beside it under the same name with those suffixes.
QString AudioFixtures::directory()
{
    return QStringLiteral(CORVALEN_FIXTURE_DIR);
}

bool AudioFixtures::ensureMade()
{
    // Held across the whole make, so other threads, and errorString(), wait until it ends.
    const std::lock_guard<std::mutex> locker(s_mutex);
    if (s_made) {
        return true;
    }
    // Test processes run in parallel; one makes the files, the others wait.
    QDir().mkpath(QFileInfo(directory()).absolutePath());
    QLockFile lock(directory() + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    // Waits up to ten minutes for another process. The lock is released when lock leaves scope at
    // return, so a process that waited then finds the stamp current and returns quickly.
    if (!lock.tryLock(600000)) {
        s_error = QStringLiteral("cannot lock %1.lock").arg(directory());
        return false;
    }
    // Drops the text of an earlier failed call, so only this attempt's error remains.
    s_error.clear();
    s_made = makeAll(directory(), &s_error);
    return s_made;
}

// Empty after a success; otherwise the reason the last attempt failed.
QString AudioFixtures::errorString()
{
    const std::lock_guard<std::mutex> locker(s_mutex);
    return s_error;
}

QString AudioFixtures::path(const QString &kind)
{
    const AudioFixture f = fixture(kind);
    // An unknown kind returns empty without making anything. After the first success, ensureMade()
    // returns at once.
    if (f.kind.isEmpty() || !ensureMade()) {
        return QString();
    }
    return directory() + QLatin1Char('/') + f.fileName;
}

// The name is not checked: any name gives a path inside directory() once the fixtures exist.
QString AudioFixtures::picturePath(const QString &name)
{
    if (!ensureMade()) {
        return QString();
    }
    return directory() + QLatin1Char('/') + name;
}

// Hashes the source picture file, not the bytes read back from the audio file. It returns empty
// for a row without a cover or when making fails, since the empty path then cannot be opened.
QString AudioFixtures::coverDigest(const QString &kind)
{
    const AudioFixture f = fixture(kind);
    if (f.cover.isEmpty()) {
        return QString();
    }
    QFile picture(picturePath(f.cover));
    if (!picture.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromLatin1(QCryptographicHash::hash(picture.readAll(), QCryptographicHash::Sha1).toHex());
}

QString AudioFixtures::copyTo(const QString &dir, const QString &kind, const QString &fileName)
{
    const QString source = path(kind);
    if (source.isEmpty()) {
        return QString();
    }
    const QString target = dir + QLatin1Char('/') + (fileName.isEmpty() ? fixture(kind).fileName : fileName);
    // QFile::copy() refuses an existing target, so an earlier copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        return QString();
    }
    // Owner read-write and others read, so the copy is writable whatever mode the source had.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

QByteArray AudioFixtures::noiseCover(int size, quint32 seed)
{
    QImage image(size, size, QImage::Format_RGB32);
    quint32 state = seed;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so the pixels depend only on seed. Seed 0
            // gives state 12345 and a first pixel of 12345 >> 8 = 48.
            state = state * 1103515245u + 12345u;
            // The shift leaves at most 24 bits, one byte per colour channel. The picture therefore
            // looks random, and PNG cannot shrink it much.
            image.setPixel(x, y, state >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
