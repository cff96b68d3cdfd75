/*
 * Tests that writing a Fix changes only what it proposes, across every supported tag family. Each
 * row copies an audio fixture into its own temporary folder, often tags it first with mutagen or
 * ffmpeg, reads it with GenericFormat into a Track, builds a Fix on that Track and writes it with
 * formatForFile(path)->write. The results are checked with the project's own reader, with mutagen
 * dumps from the tag probe script, and with ffprobe, ffmpeg audio hashes and format tools such as
 * metaflac. Helpers in the anonymous namespaces run those tools, list per family which keys may
 * change and which values must appear, and build damaged or unusual files byte by byte (ID3v1 and
 * ID3v2 tags, FLAC blocks, APE footers, Ogg pages). The same binary is started again as an
 * unprivileged child for failedSaveLeavesFileAsItWas; an environment variable tells initTestCase
 * to skip making fixtures in that child.
 */
#include "model/album.h"
#include "model/fix.h"
#include "model/formats/coverart.h"
#include "model/formats/genericformat.h"
#include "model/formats/tagwriters.h"
#include "model/option.h"
#include "model/release.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"

#include "audiofixtures.h"
#include "filebytes.h"
#include "id3fixture.h"
#include "picturefixture.h"
#include "testenvironment.h"
#include "unprivilegedchild.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The title, album, album artist and genre of the standard Fix are plain ASCII, so expectedFields
// can compare them directly with the texts mutagen reports; standardAlbum and
// applyStandardProposal are the only places that hand them to a Fix.
const QString kNewTitle = QStringLiteral("New Title");
const QString kNewAlbum = QStringLiteral("New Album");
const QString kNewAlbumArtist = QStringLiteral("New Album Artist");
const QString kNewGenre = QStringLiteral("Jazz");
// Outside Latin-1 and outside the Basic Multilingual Plane.
const QString kNewLyrics = QStringLiteral("New lyrics \u03a9 \U0001F3B5");
// Track 21 of 22 and disk 3 of 4. expectedFields turns them into the pair texts "21/22" and "3/4"
// for families that store number and total in one field, and into separate numbers for Xiph
// comments.
constexpr int kNewTrack = 21;
constexpr int kNewTrackCount = 22;
constexpr int kNewDisk = 3;
constexpr int kNewDiskCount = 4;

// Delegates to the shared picture fixture with an edge of 24 pixels. Different colours give
// different bytes, which is how asfTwoFrontCoversKeepOne tells its red, blue, yellow and new green
// covers apart after a write.
QByteArray pngBytes(const QColor &color)
{
    return PictureFixture::pngBytes(color, 24);
}

// Builds a square solid-colour JPEG in memory through QBuffer. Only coverPictureFollowsBytes_data
// uses it, and its cut-short row keeps the first third of these bytes to get data that starts like
// a JPEG but is not a whole image.
QByteArray jpegBytes(const QColor &color, int size = 24)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A picture that does not compress: it makes a file grow past its padding.
QByteArray noisePngBytes(int size)
{
    // The seed is always the same value, so every call with one size asks for the same picture; a
    // size of 256 is used wherever a tag must outgrow the room a file keeps for it.
    return AudioFixtures::noiseCover(size, 12345);
}

// Lower-case hex MD5 of the bytes. Tests compare files and pictures through it so that a failing
// QCOMPARE prints two short hashes instead of whole byte arrays.
QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Runs a tool; the standard output, or a null text when it failed.
QString run(const QString &program, const QStringList &arguments, QString *error = nullptr)
{
    // Waits up to 60 seconds. A tool that does not start, times out, crashes or exits non-zero
    // yields a null QString and, when error is given, the command line followed by everything the
    // tool wrote to standard error.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error) {
            *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromUtf8(process.readAllStandardError());
        }
        return QString();
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // A successful run that prints nothing must still differ from a failure, so empty output is
    // turned into a non-null empty text; callers read success from isNull, as seedWithMutagen and
    // hasMutagen do.
    return out.isNull() ? QStringLiteral("") : out;
}

QString python()
{
    // The interpreter that has mutagen available, fixed at build time through
    // CORVALEN_MUTAGEN_PYTHON.
    return QStringLiteral(CORVALEN_MUTAGEN_PYTHON);
}

QString tagProbe()
{
    // The tag probe script's path, fixed at build time; its commands (dump, seed, strip, id3v1)
    // are what the tests call through run.
    return QStringLiteral(CORVALEN_TAGPROBE);
}

bool hasMutagen()
{
    // Tests that need mutagen call this first and skip rather than fail when importing it does not
    // succeed.
    return !run(python(), {QStringLiteral("-c"), QStringLiteral("import mutagen")}).isNull();
}

QJsonObject dumpTags(const QString &path, QString *error = nullptr)
{
    // Runs the probe's dump command and parses its output. Unparsable or missing output gives an
    // empty object, which callers treat as failure; the sections the tests read are tags, types,
    // pictures, id3v1, id3version and kind.
    const QString out = run(python(), {tagProbe(), QStringLiteral("dump"), path}, error);
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// The decoded audio, by ffmpeg; the same after writing tags or the audio was touched.
QString audioMd5(const QString &path)
{
    // ffmpeg's md5 muxer hashes the decoded samples of the first audio stream only, so tag and
    // picture changes leave the value alone. When ffmpeg cannot decode the file, run yields a null
    // text and the result is empty, which writesEveryFormat takes as the signal to compare the
    // bytes before the APE tag instead.
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")})
        .trimmed();
}

// Tags as ffprobe sees them: the container's and the audio stream's (not those
// of the picture streams it makes of covers), keys in lower case.
QMap<QString, QString> ffprobeTags(const QString &path)
{
    // -select_streams a:0 limits stream_tags to the first audio stream, while format_tags covers
    // the container; JSON output keeps values with spaces or unusual characters intact.
    const QString out =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("a:0"), QStringLiteral("-show_entries"),
             QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"), QStringLiteral("json"), path});
    const QJsonObject root = QJsonDocument::fromJson(out.toUtf8()).object();
    QMap<QString, QString> tags;
    // Keys are lower-cased so that TITLE, Title and title all land on one key. Streams are added
    // after the container, so a stream tag with the same key as a container tag overwrites it.
    const auto add = [&tags](const QJsonObject &object) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            tags.insert(it.key().toLower(), it.value().toString());
        }
    };
    add(root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject());
    for (const QJsonValue &stream : root.value(QStringLiteral("streams")).toArray()) {
        add(stream.toObject().value(QStringLiteral("tags")).toObject());
    }
    return tags;
}

// The keys a family may change when the standard fix is written, in upper case.
QSet<QString> changingKeys(const QString &family)
{
    const auto set = [](std::initializer_list<const char *> keys) {
        QSet<QString> result;
        for (const char *key : keys) {
            result.insert(QString::fromUtf8(key));
        }
        return result;
    };
    // The ID3 frame IDs of every field the standard Fix touches. baseKey strips the description
    // from keys such as USLT:LYRICS:eng, so they match USLT here, while APIC covers all attached
    // pictures.
    if (family == QLatin1String("id3")) {
        return set({"TIT2", "TALB", "TPE2", "TCON", "TRCK", "TPOS", "TCMP", "USLT", "APIC"});
    }
    if (family == QLatin1String("flac") || family == QLatin1String("ogg")) {
        // TagLib turns the old COVERART field into a picture of its own.
        return set({"TITLE", "ALBUM", "ALBUMARTIST", "ALBUM ARTIST", "GENRE", "TRACKNUMBER", "TRACKTOTAL",
                    "DISCNUMBER", "DISCTOTAL", "LYRICS", "COMPILATION", "COVERART"});
    }
    // MP4 and ASF keys keep their case here, matching comparableKeys, which leaves those families'
    // keys as mutagen reports them.
    if (family == QLatin1String("mp4")) {
        return set(
            {"\u00a9nam", "\u00a9alb", "aART", "\u00a9gen", "trkn", "disk", "\u00a9lyr", "cpil", "covr"});
    }
    if (family == QLatin1String("ape")) {
        return set({"TITLE", "ALBUM", "ALBUM ARTIST", "GENRE", "TRACK", "DISC", "LYRICS", "COMPILATION",
                    "COVER ART (FRONT)"});
    }
    if (family == QLatin1String("asf")) {
        return set({"Title", "WM/AlbumTitle", "WM/AlbumArtist", "WM/Genre", "WM/TrackNumber", "WM/PartOfSet",
                    "WM/Lyrics", "WM/IsCompilation", "WM/Picture"});
    }
    // An unknown family lists no changing key, so every field of its dump must stay as it was.
    return {};
}

// What mutagen must find for the standard fix, per family (upper-case keys).
QList<QPair<QString, QStringList>> expectedFields(const QString &family)
{
    // Pair texts for the families that store number and total in one field: with kNewTrack 21 and
    // kNewTrackCount 22 the track text is "21/22", and the disk text is "3/4".
    const QString track = QStringLiteral("%1/%2").arg(kNewTrack).arg(kNewTrackCount);
    const QString disk = QStringLiteral("%1/%2").arg(kNewDisk).arg(kNewDiskCount);
    const auto key = [](const char *text) { return QString::fromUtf8(text); };
    // No USLT entry: its key carries a description and a language, so writesEveryFormat collects
    // the lyrics from every key beginning with USLT:LYRICS: instead.
    if (family == QLatin1String("id3")) {
        return {{key("TIT2"), {kNewTitle}}, {key("TALB"), {kNewAlbum}}, {key("TPE2"), {kNewAlbumArtist}},
                {key("TCON"), {kNewGenre}}, {key("TRCK"), {track}},     {key("TPOS"), {disk}}};
    }
    // Xiph comments keep number and total in separate fields, so the counts appear as texts of
    // their own.
    if (family == QLatin1String("flac") || family == QLatin1String("ogg")) {
        return {{key("TITLE"), {kNewTitle}},
                {key("ALBUM"), {kNewAlbum}},
                {key("ALBUMARTIST"), {kNewAlbumArtist}},
                {key("GENRE"), {kNewGenre}},
                {key("TRACKNUMBER"), {QString::number(kNewTrack)}},
                {key("TRACKTOTAL"), {QString::number(kNewTrackCount)}},
                {key("DISCNUMBER"), {QString::number(kNewDisk)}},
                {key("DISCTOTAL"), {QString::number(kNewDiskCount)}},
                {key("LYRICS"), {kNewLyrics}}};
    }
    if (family == QLatin1String("mp4")) {
        return {{key("\u00a9nam"), {kNewTitle}},  {key("\u00a9alb"), {kNewAlbum}},
                {key("aART"), {kNewAlbumArtist}}, {key("\u00a9gen"), {kNewGenre}},
                {key("trkn"), {track}},           {key("disk"), {disk}},
                {key("\u00a9lyr"), {kNewLyrics}}};
    }
    if (family == QLatin1String("ape")) {
        return {{key("TITLE"), {kNewTitle}},
                {key("ALBUM"), {kNewAlbum}},
                {key("ALBUM ARTIST"), {kNewAlbumArtist}},
                {key("GENRE"), {kNewGenre}},
                {key("TRACK"), {track}},
                {key("DISC"), {disk}},
                {key("LYRICS"), {kNewLyrics}}};
    }
    // The standard Fix leaves compilation false, and mutagen reports the ASF flag as the text
    // false; the MP4 flag is checked apart through cpil.
    if (family == QLatin1String("asf")) {
        return {{key("Title"), {kNewTitle}},
                {key("WM/AlbumTitle"), {kNewAlbum}},
                {key("WM/AlbumArtist"), {kNewAlbumArtist}},
                {key("WM/Genre"), {kNewGenre}},
                {key("WM/TrackNumber"), {track}},
                {key("WM/PartOfSet"), {disk}},
                {key("WM/Lyrics"), {kNewLyrics}},
                {key("WM/IsCompilation"), {key("false")}}};
    }
    // An unknown family expects nothing, so the loop over expected fields does no check.
    return {};
}

QString compactJson(const QJsonValue &value)
{
    // QJsonDocument holds only an object or an array, so the value is wrapped in a one-element
    // array; the brackets stay in the result, so a list holding the text x prints as [["x"]].
    QJsonArray wrapper{value};
    return QString::fromUtf8(QJsonDocument(wrapper).toJson(QJsonDocument::Compact));
}

// The first entry in which two dumps differ, as "section/key: before -> after".
QString jsonDifference(const QJsonObject &before, const QJsonObject &after)
{
    // Walks the union of both dumps' top-level sections in key order and stops at the first
    // mismatch, so a failure message names one difference, not all of them.
    QStringList sections = before.keys() + after.keys();
    sections.removeDuplicates();
    for (const QString &section : sections) {
        const QJsonValue a = before.value(section);
        const QJsonValue b = after.value(section);
        if (a == b) {
            continue;
        }
        // Inside two objects the first differing key is reported with its section; sections that
        // differ as whole values or in type fall through to the line after the loop.
        if (a.isObject() && b.isObject()) {
            QStringList keys = a.toObject().keys() + b.toObject().keys();
            keys.removeDuplicates();
            for (const QString &key : keys) {
                if (a.toObject().value(key) != b.toObject().value(key)) {
                    return QStringLiteral("%1/%2: %3 -> %4")
                        .arg(section, key, compactJson(a.toObject().value(key)),
                             compactJson(b.toObject().value(key)));
                }
            }
        }
        return QStringLiteral("%1: %2 -> %3").arg(section, compactJson(a), compactJson(b));
    }
    // Equal dumps give a null text.
    return QString();
}

// One row per kind and case: "<kind>-<name>".
void addKindRows(const QStringList &kinds, const char *onName, const char *offName)
{
    // Each kind yields two rows whose bool column is true for onName and false for offName; kinds
    // {mp3} with "on" and "off" give the rows mp3-on and mp3-off, and the test reads the column as
    // on whatever the names say.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("on");
    for (const QString &kind : kinds) {
        QTest::addRow("%s-%s", qPrintable(kind), onName) << kind << true;
        QTest::addRow("%s-%s", qPrintable(kind), offName) << kind << false;
    }
}

// The first value of a field in a dump.
QString firstValue(const QJsonObject &dump, const QString &key)
{
    // Reads the first entry of tags[key]; values after the first are compared elsewhere through
    // jsonStrings.
    return dump.value(QStringLiteral("tags")).toObject().value(key).toArray().first().toString();
}

QStringList jsonStrings(const QJsonValue &value)
{
    // A value that is not an array gives an empty list, and entries that are not strings become
    // empty texts, so such values fail the comparison with the expected list.
    QStringList result;
    for (const QJsonValue &item : value.toArray()) {
        result.append(item.toString());
    }
    return result;
}

// The bytes in front of the APE tag: the audio of a file ffmpeg cannot decode.
QString bytesBeforeApeTag(const QString &path)
{
    // Takes the first APETAGEX in the file, which is the APEv2 header when one precedes the items
    // and the footer otherwise. A file without an APE tag gives a null text, which
    // writesEveryFormat rejects before comparing.
    const QByteArray bytes = fileBytes(path);
    const int tag = bytes.indexOf("APETAGEX");
    return tag < 0 ? QString() : md5Hex(bytes.left(tag));
}

QStringList matchingLines(const QString &text, const QString &pattern)
{
    // Each line is matched before trimming, so patterns anchored with ^ see leading spaces unless
    // they allow them, as the opusinfo and metaflac patterns do with \s*; only the matching lines
    // are kept, trimmed.
    const QRegularExpression expression(pattern);
    QStringList result;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (expression.match(line).hasMatch()) {
            result.append(line.trimmed());
        }
    }
    return result;
}

bool caseInsensitiveKeys(const QString &family)
{
    // APEv2 items and Xiph comment names are compared without regard to case by their readers, so
    // dumps of these three families are folded to upper case before comparison.
    return family == QLatin1String("ape") || family == QLatin1String("flac") ||
           family == QLatin1String("ogg");
}

// The key a field is compared under: APE and Xiph keys are case-insensitive;
// ID3v2 frame keys carry a description after a colon ("USLT:LYRICS:eng").
QString baseKey(const QString &family, const QString &key)
{
    // ID3 keys keep only their frame ID: TXXX:REPLAYGAIN_TRACK_GAIN becomes TXXX, which
    // changingKeys does not list, so every user-defined text frame must survive the write
    // unchanged.
    if (family == QLatin1String("id3")) {
        return key.section(QLatin1Char(':'), 0, 0);
    }
    return caseInsensitiveKeys(family) ? key.toUpper() : key;
}

QJsonObject comparableKeys(const QString &family, const QJsonObject &object)
{
    // Case-sensitive families come back untouched. For the others, keys differing only in case are
    // merged under the upper-case key: title: ["a"] and TITLE: ["b"] end up in one TITLE array, so
    // a writer that respells a key is not reported as losing the field.
    if (!caseInsensitiveKeys(family)) {
        return object;
    }
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QJsonArray values = result.value(it.key().toUpper()).toArray();
        for (const QJsonValue &value : it.value().toArray()) {
            values.append(value);
        }
        // Array values are appended to whatever an earlier spelling of the key left; a value that
        // is not an array replaces it.
        result.insert(it.key().toUpper(), it.value().isArray() ? QJsonValue(values) : it.value());
    }
    return result;
}

bool isFrontCover(const QString &family, const QJsonObject &picture, int index)
{
    // MP4 covr atoms carry no picture type, so the first one counts as the front cover; APE names
    // its front cover by item key; every other family is judged by picture type 3, the one
    // metaflac lists as Cover (front).
    if (family == QLatin1String("mp4")) {
        return index == 0;
    }
    if (family == QLatin1String("ape")) {
        return picture.value(QStringLiteral("key")).toString().toUpper() ==
               QLatin1String("COVER ART (FRONT)");
    }
    return picture.value(QStringLiteral("type")).toInt() == 3;
}

// Pictures other than the front cover, as comparable texts.
QStringList otherPictures(const QString &family, const QJsonArray &pictures)
{
    // Each picture that is not the front cover becomes its compact JSON text, and the list is
    // sorted, so two dumps compare equal when they hold the same other pictures in any order.
    QStringList result;
    for (int i = 0; i < pictures.size(); ++i) {
        const QJsonObject picture = pictures.at(i).toObject();
        if (isFrontCover(family, picture, i)) {
            continue;
        }
        result.append(QString::fromUtf8(QJsonDocument(picture).toJson(QJsonDocument::Compact)));
    }
    result.sort();
    return result;
}

// Keeps the front pictures in file order. writesEveryFormat expects exactly one after two writes,
// so a writer that adds a new front cover without removing the old one fails there.
QList<QJsonObject> frontPictures(const QString &family, const QJsonArray &pictures)
{
    QList<QJsonObject> result;
    for (int i = 0; i < pictures.size(); ++i) {
        const QJsonObject picture = pictures.at(i).toObject();
        if (isFrontCover(family, picture, i)) {
            result.append(picture);
        }
    }
    return result;
}

// A track read by our reader, with one candidate fix; owns both.
struct Proposal
{
    // The Track lives on the heap so its address stays the same when the Proposal is returned by
    // value and moved: the Fix is constructed with that address.
    std::unique_ptr<Track> track;
    // A raw pointer made with new; the Proposal itself never deletes it.
    Fix *fix = nullptr;
};

Proposal proposalFor(const QString &path)
{
    // Reads the tags with GenericFormat before making the Fix, so the Fix starts from the values
    // the file holds now and a field it is not told to change stays unchanged.
    Proposal proposal;
    proposal.track = std::make_unique<Track>();
    proposal.track->setTags(GenericFormat().read(path));
    proposal.fix = new Fix(proposal.track.get());
    return proposal;
}

} // namespace

// Each private slot is a QtTest test function; those with a _data partner run once per row,
// reading the row's columns with QFETCH. init and cleanup wrap every row, so rows never share a
// folder, options or albums.
class TestTagWriting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void numberTexts_data();
    void numberTexts();
    void coverPictureFollowsBytes_data();
    void coverPictureFollowsBytes();

    void writesEveryFormat_data();
    void writesEveryFormat();

    void unusableCoverKeepsFilesCover_data();
    void unusableCoverKeepsFilesCover();
    void asfTwoFrontCoversKeepOne();
    void compilationOverrideReachesEveryFamily_data();
    void compilationOverrideReachesEveryFamily();
    void clearCommentsRemovesComment_data();
    void clearCommentsRemovesComment();
    void writtenValuesAreReadBack_data();
    void writtenValuesAreReadBack();
    void id3v1KeptOnlyWhenPresent_data();
    void id3v1KeptOnlyWhenPresent();
    void id3v1FieldsKeepTheirBytes_data();
    void id3v1FieldsKeepTheirBytes();
    void id3v23StaysId3v23();
    void id3v22DateKeptWhole_data();
    void id3v22DateKeptWhole();
    void unchangedFixWritesNoGenericEntry();
    void titleChangeTouchesTitleOnly_data();
    void titleChangeTouchesTitleOnly();
    void riffFilesGetGenericEntries_data();
    void riffFilesGetGenericEntries();
    void fileWithoutApeTagGetsNoExtras();
    void apeFileWithoutTagTakesAllInOneWrite_data();
    void apeFileWithoutTagTakesAllInOneWrite();
    void apeDateItemIsTheYear_data();
    void apeDateItemIsTheYear();
    void mp4NumericGenre_data();
    void mp4NumericGenre();
    void id3v23FramesKeepTheirBytes_data();
    void id3v23FramesKeepTheirBytes();
    void asfEmptyDescriptionTextsKept_data();
    void asfEmptyDescriptionTextsKept();

    void unreadTagRefusesWrite_data();
    void unreadTagRefusesWrite();
    void oggCommentTagLibCannotWriteAloneRefused_data();
    void oggCommentTagLibCannotWriteAloneRefused();
    void unopenableFileFails_data();
    void unopenableFileFails();
    void failedSaveLeavesFileAsItWas();
    void failedSaveChild();
    void saveFailingHalfWayLeavesFileAsItWas_data();
    void saveFailingHalfWayLeavesFileAsItWas();
    void writesThroughLinkKeepingOwnerAndMode();
    void hardLinkedFileStaysOneFile_data();
    void hardLinkedFileStaysOneFile();
    void grownFileReplacedByWrittenCopy_data();
    void grownFileReplacedByWrittenCopy();

private:
    // Makes the standard fix: new title, album, album artist, genre, lyrics,
    // positions and cover; compilation false; everything else unchanged.
    Album *standardAlbum();
    // Copies one fixture kind into the row's temporary folder; tests treat an empty returned path
    // as failure.
    QString copyFixture(const QString &kind);

    // Replaced in every init and dropped in cleanup, so each row writes into a folder of its own
    // that disappears with it; several tests count the folder's entries to show nothing is left
    // behind.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Green PNG made once in initTestCase; standardAlbum hands it to each album, and tests compare
    // embedded pictures and their MD5 against it.
    QByteArray m_newCover;
    // Only grows, across the whole run, giving the standard albums the names album-1, album-2 and
    // so on.
    int m_albums = 0;
};

void TestTagWriting::initTestCase()
{
    // Naming the environment links it in, so this process (its settings, its
    // cover cache) has a home of its own.
    QVERIFY(!TestEnvironment::home().isEmpty());
    // The test home must already be the HOME of this process, so anything written to the user's
    // home during the run lands there.
    QCOMPARE(qgetenv("HOME"), QFile::encodeName(TestEnvironment::home()));
    // The unprivileged child of failedSaveLeavesFileAsItWas gets its file ready made.
    if (qEnvironmentVariableIsSet("CORVALEN_FAILED_SAVE_FILE")) {
        // The child process runs only failedSaveChild, which uses the file it is handed and needs
        // neither fixtures nor a cover, so the setup below is skipped.
        return;
    }
    // Makes the audio fixtures once for the run; the error text explains a failure. The new cover
    // is built after it, so the child, which returned early, keeps an empty one.
    QVERIFY2(AudioFixtures::ensureMade(), qPrintable(AudioFixtures::errorString()));
    m_newCover = pngBytes(Qt::green);
}

void TestTagWriting::init()
{
    // Options are reset for each row because several tests change albumart or clearComments.
    // albumart on lets the album's cover reach the file, and clearComments off keeps comments
    // unless a row turns the option on.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Option::resetAll();
    Option::forKey(QStringLiteral("albumart"))->setValue(true);
    Option::forKey(QStringLiteral("clearComments"))->setValue(false);
}

void TestTagWriting::cleanup()
{
    // Rows reuse album names such as unusable and compilation; deleting every album here gives
    // each row fresh ones before its folder goes away.
    Album::deleteAll();
    m_dir.reset();
}

Album *TestTagWriting::standardAlbum()
{
    // ++m_albums gives each call a new name, so rows that make two standard albums, such as
    // grownFileReplacedByWrittenCopy and apeFileWithoutTagTakesAllInOneWrite, get two separate
    // albums.
    Album *album = Album::create(QStringLiteral("album-%1").arg(++m_albums));
    album->setTitle(kNewAlbum);
    // No artist list is given, only the album artist text.
    album->setArtists({}, kNewAlbumArtist);
    album->setGenres({kNewGenre});
    // The cover the standard Fix proposes; rows that need a larger tag replace it with noise
    // afterwards.
    album->setCoverArtData(m_newCover);
    return album;
}

QString TestTagWriting::copyFixture(const QString &kind)
{
    // Copies under the fixture's own file name, the one the kind maps to.
    return AudioFixtures::copyTo(m_dir->path(), kind);
}

// Adds the fields a writer must keep (two artists, a full date, replay gain,
// MusicBrainz ids, a comment, a front and a back cover) with mutagen.
bool seedWithMutagen(const QString &path, QString *error)
{
    // Both pictures come from the fixture picture folder. Success is read only from whether run
    // returned a null text; the seed command's output is ignored.
    const QString front = AudioFixtures::picturePath(QStringLiteral("front.jpg"));
    const QString back = AudioFixtures::picturePath(QStringLiteral("back.png"));
    return !run(python(), {tagProbe(), QStringLiteral("seed"), path, front, back}, error).isNull();
}

void applyStandardProposal(Fix *fix, Album *album)
{
    // The album goes in first and supplies album, album artist, genre and cover; title, lyrics and
    // positions are then set on the Fix directly.
    fix->setAlbum(album);
    fix->setTitle(kNewTitle);
    fix->setLyrics(kNewLyrics);
    fix->setTrackNumber(kNewTrack);
    fix->setDiskNumber(kNewDisk);
    // The counts come from a release; the user's values stand in for them.
    fix->tagChange(QStringLiteral("trackCount"))->setOverride(kNewTrackCount);
    fix->tagChange(QStringLiteral("diskCount"))->setOverride(kNewDiskCount);
}

// ---------------------------------------------------------------- number texts

void TestTagWriting::numberTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("track");
    QTest::addColumn<QString>("disk");
    // A count of 0 means no total, so only the number is written, for both track and disk.
    QTest::newRow("no-total") << 3 << 0 << QStringLiteral("3") << QStringLiteral("3");
    QTest::newRow("of-total") << 3 << 12 << QStringLiteral("3/12") << QStringLiteral("3/12");
    // A disk of one is written alone: 1 of 1 gives "1/1" for the track but "1" for the disk, while
    // 2 of 2 keeps the pair for both.
    QTest::newRow("one-of-one") << 1 << 1 << QStringLiteral("1/1") << QStringLiteral("1");
    QTest::newRow("two-of-two") << 2 << 2 << QStringLiteral("2/2") << QStringLiteral("2/2");
    // 0 is empty for a number, so the disk falls back to the file's 1 of 1.
    QTest::newRow("zero") << 0 << 0 << QStringLiteral("0") << QStringLiteral("1");
}

void TestTagWriting::numberTexts()
{
    QFETCH(int, number);
    QFETCH(int, count);
    QFETCH(QString, track);
    QFETCH(QString, disk);
    Track owner;
    owner.setTags(new Tags);
    auto *fix = new Fix(&owner);
    // Overrides set the values the Fix proposes directly, without an album or a release; the Tags
    // are empty, so every value starts unset.
    fix->tagChange(QStringLiteral("trackNumber"))->setOverride(number);
    fix->tagChange(QStringLiteral("trackCount"))->setOverride(count);
    fix->tagChange(QStringLiteral("diskNumber"))->setOverride(number);
    fix->tagChange(QStringLiteral("diskCount"))->setOverride(count);
    // Both formatters take the Fix and read the track or disk number and count from its changes.
    QCOMPARE(formatTrackNumberPair(fix), track);
    QCOMPARE(formatDiskNumberPair(fix), disk);
}

void TestTagWriting::coverPictureFollowsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("suffix");
    const QByteArray jpeg = jpegBytes(Qt::red);
    QTest::newRow("jpeg") << jpeg << QStringLiteral("image/jpeg") << QStringLiteral("jpg");
    QTest::newRow("png") << pngBytes(Qt::blue) << QStringLiteral("image/png") << QStringLiteral("png");
    // Empty data and bytes that are not an image must both give a null CoverPicture, with no MIME
    // type and no suffix.
    QTest::newRow("empty") << QByteArray() << QString() << QString();
    QTest::newRow("not-an-image") << QByteArray("<html>not found</html>") << QString() << QString();
    // A third of a JPEG starts like one but cannot be read as a whole image, and must be refused
    // like the rows above.
    QTest::newRow("cut-short") << jpeg.left(jpeg.size() / 3) << QString() << QString();
}

void TestTagWriting::coverPictureFollowsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mimeType);
    QFETCH(QString, suffix);
    const CoverPicture cover = coverPictureFor(bytes);
    // A null cover must come with an empty type, and a usable one keeps the very bytes it was
    // given, not a re-encoded image.
    QCOMPARE(cover.isNull(), mimeType.isEmpty());
    QCOMPARE(cover.mimeType, mimeType);
    QCOMPARE(cover.suffix, suffix);
    if (!cover.isNull()) {
        QCOMPARE(cover.data, bytes);
    }
}

// ---------------------------------------------------------------- every format

void TestTagWriting::writesEveryFormat_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("family");
    // Add the fields a writer must keep (two artists, a full date, replay
    // gain, MusicBrainz ids, a back cover) with mutagen first.
    QTest::addColumn<bool>("seed");
    // Fields that may appear although the fix does not name them.
    QTest::addColumn<QStringList>("newKeys");
    const QStringList none;
    // mp3-id3v1 is not seeded: it shows how a file that holds only an ID3v1 tag fares when an
    // ID3v2 tag has to be made for it.
    QTest::newRow("mp3") << "mp3"
                         << "id3" << true << none;
    // The ID3v2 tag is made from the ID3v1 values; mutagen names the ID3v1
    // comment "COMM:ID3v1 Comment", TagLib writes a plain comment.
    QTest::newRow("mp3-id3v1") << "mp3-id3v1"
                               << "id3" << false << QStringList{"COMM::XXX"};
    QTest::newRow("flac") << "flac"
                          << "flac" << true << none;
    QTest::newRow("ogg") << "ogg"
                         << "ogg" << true << none;
    QTest::newRow("opus") << "opus"
                          << "ogg" << true << none;
    QTest::newRow("oga") << "oga"
                         << "ogg" << true << none;
    QTest::newRow("m4a") << "m4a"
                         << "mp4" << true << none;
    QTest::newRow("mpc") << "mpc"
                         << "ape" << true << none;
    QTest::newRow("wv") << "wv"
                        << "ape" << true << none;
    QTest::newRow("ape") << "ape"
                         << "ape" << true << none;
    // tta is checked against the id3 family's key tables, since its tags are ID3.
    QTest::newRow("tta") << "tta"
                         << "id3" << true << none;
    QTest::newRow("wma") << "wma"
                         << "asf" << true << none;
}

void TestTagWriting::writesEveryFormat()
{
    QFETCH(QString, kind);
    QFETCH(QString, family);
    QFETCH(bool, seed);
    QFETCH(QStringList, newKeys);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(kind);
    QVERIFY2(!path.isEmpty(), qPrintable(AudioFixtures::errorString()));
    QString error;
    if (seed) {
        QVERIFY2(seedWithMutagen(path, &error), qPrintable(error));
    }

    // The dump before the write is the reference for every unchanged field. The audio hash and a
    // byte copy of the file are taken at the same point; the copy serves the APE byte check when
    // ffmpeg cannot decode the file.
    const QJsonObject before = dumpTags(path, &error);
    QVERIFY2(!before.isEmpty(), qPrintable(error));
    const QString audioBefore = audioMd5(path);
    const QString fixturePath = m_dir->filePath(QStringLiteral("before-") + QFileInfo(path).fileName());
    QVERIFY(QFile::copy(path, fixturePath));
    // metaflac prints the MD5 of the audio stored in FLAC's stream info block; the write must
    // leave it as it was.
    const QString flacMd5Before = kind == QLatin1String("flac") ? run(QStringLiteral("metaflac"),
                                                                      {QStringLiteral("--show-md5sum"), path})
                                                                : QString();
    // Our reader's view before the write, for the values the Fix does not change: artist, year,
    // comment, composer, artist sort and length.
    const std::unique_ptr<Tags> readBefore(GenericFormat().read(path));
    QVERIFY(readBefore);

    // The first write applies every standard change at once; a fresh Proposal gives the Fix the
    // file's current values.
    Proposal proposal = proposalFor(path);
    applyStandardProposal(proposal.fix, standardAlbum());
    QVERIFY2(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written,
             "the first write failed");
    const QJsonObject once = dumpTags(path, &error);
    QVERIFY2(!once.isEmpty(), qPrintable(error));
    // The bytes after the first write, against which the second write is checked.
    const QByteArray onceBytes = fileBytes(path);
    // The same fix again: nothing may pile up (a second front cover, say),
    // and not a byte may move.
    QVERIFY2(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written,
             "the second write failed");
    const QJsonObject after = dumpTags(path, &error);
    QVERIFY2(!after.isEmpty(), qPrintable(error));
    QVERIFY2(after == once,
             qPrintable(QStringLiteral("the second write changed %1").arg(jsonDifference(once, after))));
    // Equal dumps are not enough: the hashes compare the files byte for byte, so even padding
    // moved by the second write fails here.
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(onceBytes));

    // Our own reader sees the changes and the unchanged values.
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    // Everything the standard Fix proposes must read back through our reader, and everything it
    // does not propose must match readBefore.
    QVERIFY(read);
    QCOMPARE(read->title(), kNewTitle);
    QCOMPARE(read->albumString(), kNewAlbum);
    QCOMPARE(read->albumArtist(), kNewAlbumArtist);
    QCOMPARE(read->genre(), kNewGenre);
    QCOMPARE(read->lyrics(), kNewLyrics);
    QCOMPARE(read->trackNumber(), kNewTrack);
    QCOMPARE(read->trackCount(), kNewTrackCount);
    QCOMPARE(read->diskNumber(), kNewDisk);
    QCOMPARE(read->diskCount(), kNewDiskCount);
    QCOMPARE(read->compilation(), false);
    QCOMPARE(read->artistString(), readBefore->artistString());
    QCOMPARE(read->year(), readBefore->year());
    QCOMPARE(read->comment(), readBefore->comment());
    QCOMPARE(read->composer(), readBefore->composer());
    QCOMPARE(read->artistSort(), readBefore->artistSort());
    QCOMPARE(read->length(), readBefore->length());
    // The embedded picture must be exactly the standard album's PNG, not a re-encoded copy.
    QCOMPARE(embeddedPictureData(path), m_newCover);

    // mutagen: every field outside the fix's changes is exactly as it was.
    const QSet<QString> changing = changingKeys(family);
    // Keys are made comparable per family before the loops, so a respelled Xiph or APE key is not
    // taken for a lost field and a new one.
    const QJsonObject tagsBefore = comparableKeys(family, before.value(QStringLiteral("tags")).toObject());
    const QJsonObject tagsAfter = comparableKeys(family, after.value(QStringLiteral("tags")).toObject());
    // Every key the Fix does not change must hold the same value list after both writes; the
    // message shows both lists compactly.
    for (auto it = tagsBefore.begin(); it != tagsBefore.end(); ++it) {
        if (changing.contains(baseKey(family, it.key()))) {
            continue;
        }
        QVERIFY2(tagsAfter.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1 was %2, is %3")
                                .arg(it.key(),
                                     QString::fromUtf8(
                                         QJsonDocument(it.value().toArray()).toJson(QJsonDocument::Compact)),
                                     QString::fromUtf8(QJsonDocument(tagsAfter.value(it.key()).toArray())
                                                           .toJson(QJsonDocument::Compact)))));
    }
    // A key appearing after the write must have been there before, be one the Fix changes, or be
    // allowed for this row, as COMM::XXX is for mp3-id3v1.
    for (auto it = tagsAfter.begin(); it != tagsAfter.end(); ++it) {
        QVERIFY2(tagsBefore.contains(it.key()) || changing.contains(baseKey(family, it.key())) ||
                     newKeys.contains(it.key()),
                 qPrintable(QStringLiteral("unexpected new field %1").arg(it.key())));
    }
    // The kinds of value too (an ASF number stays a number, an MP4 text a text).
    const QJsonObject typesBefore = comparableKeys(family, before.value(QStringLiteral("types")).toObject());
    const QJsonObject typesAfter = comparableKeys(family, after.value(QStringLiteral("types")).toObject());
    // Only unchanged keys are compared, since a changed field may get another kind of value.
    for (auto it = typesBefore.begin(); it != typesBefore.end(); ++it) {
        if (!changing.contains(baseKey(family, it.key()))) {
            QVERIFY2(
                typesAfter.value(it.key()) == it.value(),
                qPrintable(QStringLiteral("%1 was a %2, is a %3")
                               .arg(it.key(), it.value().toString(), typesAfter.value(it.key()).toString())));
        }
    }
    // Only seeded rows carry replay gain. Each family stores it under its own key: a free-form
    // iTunes atom for MP4, a TXXX frame for ID3, and a plain item or comment elsewhere.
    if (seed) {
        QVERIFY2(tagsAfter.contains(family == QLatin1String("mp4")
                                        ? QStringLiteral("----:com.apple.iTunes:replaygain_track_gain")
                                    : family == QLatin1String("id3")
                                        ? QStringLiteral("TXXX:REPLAYGAIN_TRACK_GAIN")
                                        : QStringLiteral("REPLAYGAIN_TRACK_GAIN")),
                 "the seeded replay gain is missing");
    }

    // Pictures: one front cover, the new one, its MIME type from its bytes;
    // the back cover as it was.
    const QJsonArray picturesAfter = after.value(QStringLiteral("pictures")).toArray();
    // The new cover was generated as PNG, so its MIME type must say image/png, taken from the
    // bytes, whatever the old cover's type was.
    const QList<QJsonObject> fronts = frontPictures(family, picturesAfter);
    QCOMPARE(fronts.size(), 1);
    QCOMPARE(fronts.first().value(QStringLiteral("md5")).toString(), md5Hex(m_newCover));
    QCOMPARE(fronts.first().value(QStringLiteral("mime")).toString(), QStringLiteral("image/png"));
    // APE keeps a file name in front of the picture bytes; the expected name is cover with the PNG
    // suffix.
    if (family == QLatin1String("ape")) {
        QCOMPARE(fronts.first().value(QStringLiteral("name")).toString(), QStringLiteral("cover.png"));
    }
    // The new FLAC front cover must be reported as coming from a picture block.
    if (family == QLatin1String("flac")) {
        QCOMPARE(fronts.first().value(QStringLiteral("source")).toString(), QStringLiteral("block"));
    }
    // The other pictures, such as the seeded back cover, must match those before the write, in any
    // order.
    QCOMPARE(otherPictures(family, picturesAfter),
             otherPictures(family, before.value(QStringLiteral("pictures")).toArray()));

    // Family details the Part's table would have got wrong.
    if (family == QLatin1String("mp4")) {
        // The MP4 compilation atom must be present after the write and hold false.
        QCOMPARE(tagsAfter.value(QStringLiteral("cpil")).toArray().first().toString(),
                 QStringLiteral("false"));
    }
    // Xiph album artist goes only under ALBUMARTIST, as expectedFields requires; the spelling with
    // a space, allowed to change by changingKeys, must not be present.
    if (family == QLatin1String("ogg") || family == QLatin1String("flac")) {
        QVERIFY(!tagsAfter.contains(QStringLiteral("ALBUM ARTIST")));
    }

    // mutagen finds the changes under the family's own names.
    for (const auto &field : expectedFields(family)) {
        // Each expected field must hold exactly the one value listed, compared as a list of
        // strings.
        QCOMPARE(jsonStrings(tagsAfter.value(field.first)), field.second);
    }
    // ID3 lyrics sit under USLT keys with a description and language, so all of them are gathered
    // and must add up to the new lyrics alone.
    if (family == QLatin1String("id3")) {
        QStringList lyrics;
        for (auto it = tagsAfter.begin(); it != tagsAfter.end(); ++it) {
            if (it.key().startsWith(QLatin1String("USLT:LYRICS:"))) {
                lyrics += jsonStrings(it.value());
            }
        }
        QCOMPARE(lyrics, QStringList{kNewLyrics});
    }
    // The report lines go to qInfo at the end, one summary line per row; a failed check returns
    // before they are printed.
    QStringList report;
    report << QStringLiteral("mutagen: changes there, the other of %1 fields and %2 other pictures as before")
                  .arg(tagsBefore.size())
                  .arg(otherPictures(family, picturesAfter).size());

    // The audio itself is untouched.
    if (!audioBefore.isEmpty()) {
        // The decoded audio must hash the same as before the writes.
        QCOMPARE(audioMd5(path), audioBefore);
        report << QStringLiteral("ffmpeg audio md5 unchanged");
    } else {
        // Only an APE-family file may be undecodable by ffmpeg; its audio is then compared as the
        // bytes before the APE tag, the reference taken from the pre-write copy.
        QVERIFY2(family == QLatin1String("ape"), "ffmpeg could not decode the fixture");
        const QString audio = bytesBeforeApeTag(fixturePath);
        QVERIFY(!audio.isEmpty());
        QCOMPARE(bytesBeforeApeTag(path), audio);
        report << QStringLiteral("bytes before the APE tag unchanged");
    }

    // Other readers, per format.
    const QMap<QString, QString> probed = ffprobeTags(path);
    // ffmpeg wrote its own lower-case "title" attribute into the WMA fixture,
    // which ffprobe prefers to the content description's; it stays, unknown
    // to TagLib and to us.
    if (kind != QLatin1String("wma")) {
        // ffprobe is a reader other than TagLib, so the title must reach it too.
        QCOMPARE(probed.value(QStringLiteral("title")), kNewTitle);
    }
    report << QStringLiteral("ffprobe title \"%1\", album \"%2\", artist \"%3\"")
                  .arg(probed.value(QStringLiteral("title")), probed.value(QStringLiteral("album")),
                       probed.value(QStringLiteral("artist")));
    // Two ARTIST lines show that the seeded second artist survived; a full DATE shows the date was
    // not cut to a year; the picture list must hold the kept back cover before the new front.
    if (kind == QLatin1String("flac")) {
        QCOMPARE(run(QStringLiteral("metaflac"), {QStringLiteral("--show-md5sum"), path}), flacMd5Before);
        const QString tags = run(QStringLiteral("metaflac"), {QStringLiteral("--export-tags-to=-"), path});
        QVERIFY(tags.contains(QLatin1String("TITLE=") + kNewTitle));
        QCOMPARE(matchingLines(tags, QStringLiteral("^ARTIST=")).size(), 2);
        QVERIFY(tags.contains(QLatin1String("DATE=2001-05-03")));
        QVERIFY(tags.contains(QLatin1String("REPLAYGAIN_TRACK_GAIN=-6.50 dB")));
        const QString blocks = run(QStringLiteral("metaflac"),
                                   {QStringLiteral("--list"), QStringLiteral("--block-type=PICTURE"), path});
        // Keeps only the trimmed type lines of picture blocks, in file order, so the list compares
        // the blocks' order as well as their types.
        const QStringList types = matchingLines(blocks, QStringLiteral("^\\s*type: [0-9]+ \\(Cover"));
        QCOMPARE(types, (QStringList{QStringLiteral("type: 4 (Cover (back))"),
                                     QStringLiteral("type: 3 (Cover (front))")}));
        report << QStringLiteral("metaflac: stored MD5 unchanged, 2 ARTIST, full DATE, pictures ") +
                      types.join(QStringLiteral(", "));
    }
    // vorbiscomment lists comment fields; TITLE is matched without case, while the other names
    // must appear in upper case as written.
    if (kind == QLatin1String("ogg")) {
        const QString comments = run(QStringLiteral("vorbiscomment"), {QStringLiteral("-l"), path});
        // Names keep the spelling of the encoder ("title").
        QVERIFY(comments.contains(QLatin1String("TITLE=") + kNewTitle, Qt::CaseInsensitive));
        QCOMPARE(matchingLines(comments, QStringLiteral("^ARTIST=")).size(), 2);
        QVERIFY(comments.contains(QLatin1String("DATE=2001-05-03")));
        QVERIFY(comments.contains(QLatin1String("MUSICBRAINZ_ALBUMID=")));
        QVERIFY(!comments.contains(QLatin1String("COVERART=")));
        // The new front cover and the back cover; the old COVERART cover is gone.
        QCOMPARE(matchingLines(comments, QStringLiteral("^METADATA_BLOCK_PICTURE=")).size(), 2);
        report << QStringLiteral("vorbiscomment: new TITLE, 2 ARTIST, full DATE, MusicBrainz id, 2 pictures, "
                                 "no COVERART");
    }
    // opusinfo indents its comment lines, so the ARTIST pattern allows leading spaces.
    if (kind == QLatin1String("opus")) {
        const QString info = run(QStringLiteral("opusinfo"), {path});
        QVERIFY(info.contains(QLatin1String("TITLE=") + kNewTitle, Qt::CaseInsensitive));
        QCOMPARE(matchingLines(info, QStringLiteral("^\\s*ARTIST=")).size(), 2);
        report << QStringLiteral("opusinfo: new TITLE, 2 ARTIST");
    }
    // wvunpack -ss lists the APE items; patterns that start with (?i) accept any case of the item
    // name.
    if (kind == QLatin1String("wv")) {
        const QString items = run(QStringLiteral("wvunpack"), {QStringLiteral("-ss"), path});
        QCOMPARE(matchingLines(items, QStringLiteral("(?i)^title:\\s+New Title$")).size(), 1);
        QCOMPARE(matchingLines(items, QStringLiteral("(?i)^Cover Art \\(Front\\):.*\\(png\\)$")).size(), 1);
        QCOMPARE(matchingLines(items, QStringLiteral("(?i)^Cover Art \\(Back\\):")).size(), 1);
        QCOMPARE(matchingLines(items, QStringLiteral("^REPLAYGAIN_TRACK_GAIN:\\s+-6.50 dB$")).size(), 1);
        report << QStringLiteral("wvunpack -ss: new Title, front cover png, back cover, replay gain");
    }
    qInfo().noquote() << kind << "|" << report.join(QStringLiteral(" | "));
}

// ---------------------------------------------------------------- covers

void TestTagWriting::unusableCoverKeepsFilesCover_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("cover");
    QTest::addColumn<bool>("albumArt");
    // One kind per writer family, checked with all three rows below.
    const QStringList kinds = {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("opus"),
                               QStringLiteral("m4a"), QStringLiteral("wv"),   QStringLiteral("wma")};
    for (const QString &kind : kinds) {
        // option-off keeps a valid cover but turns albumart off; no-cover-file gives the album no
        // cover; not-an-image gives it the bytes of an HTML page.
        QTest::addRow("%s-option-off", qPrintable(kind)) << kind << pngBytes(Qt::green) << false;
        QTest::addRow("%s-no-cover-file", qPrintable(kind)) << kind << QByteArray() << true;
        QTest::addRow("%s-not-an-image", qPrintable(kind)) << kind << QByteArray("<html>404</html>") << true;
    }
}

void TestTagWriting::unusableCoverKeepsFilesCover()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, cover);
    QFETCH(bool, albumArt);
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    QString error;
    // The file needs a cover to keep, so fixtures without one are seeded with a front and a back
    // cover first.
    if (embeddedPictureData(path).isEmpty()) {
        QVERIFY2(seedWithMutagen(path, &error), qPrintable(error));
    }
    const QByteArray coverBefore = embeddedPictureData(path);
    QVERIFY(!coverBefore.isEmpty());

    Proposal proposal = proposalFor(path);
    Album *album = Album::create(QStringLiteral("unusable"));
    // A cover file of its own, which earlier rows did not leave behind.
    album->setTitle(QString::fromLatin1(QTest::currentDataTag()));
    if (!cover.isEmpty()) {
        album->setCoverArtData(cover);
    }
    // Set after init's reset, for this row only.
    Option::forKey(QStringLiteral("albumart"))->setValue(albumArt);
    proposal.fix->setAlbum(album);
    proposal.fix->setTitle(kNewTitle);
    // The user picked a cover in the editor, so the record counts as changed
    // whatever the album's cover file holds.
    proposal.fix->tagChange(QStringLiteral("coverArt"))->setOverride(QImage(8, 8, QImage::Format_RGB32));
    // The coverArt change must count as changed, or the row would not test a cover the writer
    // refuses.
    QVERIFY(proposal.fix->tagChange(QStringLiteral("coverArt"))->isChanged());

    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // Whatever makes the cover unusable, the embedded one stays byte for byte, while the title
    // change still reaches the file.
    QCOMPARE(embeddedPictureData(path), coverBefore);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
}

// ---------------------------------------------------------------- compilation

void TestTagWriting::compilationOverrideReachesEveryFamily_data()
{
    // Six kinds, one per writer family plus Musepack, each with the flag set and cleared.
    addKindRows({QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("wv"),
                 QStringLiteral("mpc"), QStringLiteral("wma")},
                "true", "false");
}

void TestTagWriting::compilationOverrideReachesEveryFamily()
{
    QFETCH(QString, kind);
    QFETCH(bool, on);
    // Named for what the row's bool stands for here: the user's compilation choice.
    const bool override = on;
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    Proposal proposal = proposalFor(path);
    // The album's own flag says the opposite of the user.
    Album *album = Album::create(QStringLiteral("compilation"));
    // For true the album has no Compilation type, for false it has one, so the row passes only if
    // the override wins over the album.
    album->setSecondaryTypes(override ? QStringList() : QStringList{QStringLiteral("Compilation")});
    proposal.fix->setAlbum(album);
    proposal.fix->tagChange(QStringLiteral("compilation"))->setOverride(override);

    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->compilation(), override);
    // ffprobe reports MP4's compilation as 1 or 0, a reader other than TagLib.
    if (kind == QLatin1String("m4a")) {
        QCOMPARE(ffprobeTags(path).value(QStringLiteral("compilation")),
                 override ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

// ---------------------------------------------------------------- comments

void TestTagWriting::clearCommentsRemovesComment_data()
{
    // Six kinds, each with clearing on and off.
    addKindRows({QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("m4a"),
                 QStringLiteral("wv"), QStringLiteral("wma")},
                "on", "off");
}

void TestTagWriting::clearCommentsRemovesComment()
{
    QFETCH(QString, kind);
    QFETCH(bool, on);
    const bool clear = on;
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    Option::forKey(QStringLiteral("clearComments"))->setValue(clear);
    QString error;
    // Seeds only when the fixture has no comment of its own, so the comment checked below is
    // whichever the file then holds.
    if (const std::unique_ptr<Tags> tags{GenericFormat().read(path)}; tags->comment().isEmpty()) {
        QVERIFY2(seedWithMutagen(path, &error), qPrintable(error));
    }
    Proposal proposal = proposalFor(path);
    const QString comment = proposal.track->tags()->comment();
    QVERIFY(!comment.isEmpty());
    proposal.fix->setTitle(kNewTitle);

    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    // With clearing on, both our reader and ffprobe must find no comment; off, both must find it
    // unchanged, though only the title was proposed.
    QCOMPARE(read->comment(), clear ? QString() : comment);
    const QString probed = ffprobeTags(path).value(QStringLiteral("comment"));
    QCOMPARE(probed, clear ? QString() : comment);
}

void TestTagWriting::writtenValuesAreReadBack_data()
{
    // The same six kinds, run with clearComments on and off.
    addKindRows({QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("m4a"),
                 QStringLiteral("wv"), QStringLiteral("wma")},
                "clearing comments", "keeping comments");
}

// The review shows each record's written value: the file read back must hold exactly that.
void TestTagWriting::writtenValuesAreReadBack()
{
    QFETCH(QString, kind);
    QFETCH(bool, on);
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    Option::forKey(QStringLiteral("clearComments"))->setValue(on);
    QString error;
    QVERIFY2(seedWithMutagen(path, &error), qPrintable(error));
    Proposal proposal = proposalFor(path);
    QVERIFY(!proposal.track->tags()->comment().isEmpty());
    applyStandardProposal(proposal.fix, standardAlbum());

    // Only text and number fields are gathered, since both read back as strings; pictures and
    // other types are left out.
    QHash<QString, QVariant> shown;
    for (const TagChange *change : proposal.fix->tagChanges()) {
        const TagDefinition *definition = change->definition();
        if (definition->type() == TagTypeCode::String || definition->type() == TagTypeCode::Int) {
            shown.insert(definition->name(), change->writtenValue());
        }
    }
    // The comment's written value is empty exactly when the option clears comments.
    QCOMPARE(shown.value(QStringLiteral("comment")).toString().isEmpty(), on);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        // Each name maps to a Tags property through its TagDefinition; comparing as strings puts
        // numbers and texts on one footing, so a written 21 and a read 21 both give "21".
        const QVariant actual = read->property(TagDefinition::forName(it.key())->propertyName());
        QCOMPARE(actual.toString(), it.value().toString());
    }
}

namespace {

TagLib::ASF::Attribute asfPicture(TagLib::ASF::Picture::Type type, const QByteArray &bytes)
{
    // All pictures are labelled image/png, matching pngBytes.
    TagLib::ASF::Picture picture;
    picture.setType(type);
    picture.setMimeType("image/png");
    // ByteVector takes an unsigned length, hence the cast.
    picture.setPicture(TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
    return TagLib::ASF::Attribute(picture);
}

} // namespace

// Of two front covers, the first makes way for the new one and the second stays.
void TestTagWriting::asfTwoFrontCoversKeepOne()
{
    const QString path = copyFixture(QStringLiteral("wma"));
    QVERIFY(!path.isEmpty());
    const QByteArray red = pngBytes(Qt::red);
    const QByteArray blue = pngBytes(Qt::blue);
    const QByteArray back = pngBytes(Qt::yellow);
    {
        // Writes the pictures with TagLib directly, in a scope of their own so the file is saved
        // and closed before the program's reader opens it.
        TagLib::ASF::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid());
        TagLib::ASF::AttributeList pictures;
        pictures.append(asfPicture(TagLib::ASF::Picture::FrontCover, red));
        pictures.append(asfPicture(TagLib::ASF::Picture::BackCover, back));
        pictures.append(asfPicture(TagLib::ASF::Picture::FrontCover, blue));
        // setAttribute replaces the whole WM/Picture list with these three entries, in this order.
        file.tag()->setAttribute("WM/Picture", pictures);
        QVERIFY(file.save());
    }

    Proposal proposal = proposalFor(path);
    applyStandardProposal(proposal.fix, standardAlbum());
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    TagLib::ASF::File file(QFile::encodeName(path).constData());
    QVERIFY(file.isValid());
    QList<QByteArray> fronts;
    QList<QByteArray> others;
    for (const TagLib::ASF::Attribute &attribute : file.tag()->attribute("WM/Picture")) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        const QByteArray bytes(picture.picture().data(), static_cast<int>(picture.picture().size()));
        (picture.type() == TagLib::ASF::Picture::FrontCover ? fronts : others).append(bytes);
    }
    // After the write: two front covers, of which one is the new cover and exactly one an old one,
    // and the back cover alone among the rest.
    QCOMPARE(fronts.size(), 2);
    QCOMPARE(fronts.count(m_newCover), 1);
    QCOMPARE(fronts.count(red) + fronts.count(blue), 1);
    QCOMPARE(others, QList<QByteArray>{back});
}

// ---------------------------------------------------------------- ID3 specifics

void TestTagWriting::id3v1KeptOnlyWhenPresent_data()
{
    QTest::addColumn<QString>("kind");
    // The fixture has an ID3v1 tag of its own, or gets one whose artist and
    // album differ from those of the file's main tag.
    QTest::addColumn<bool>("hasId3v1");
    QTest::addColumn<bool>("addId3v1");
    // mp3-with uses a fixture that brings its own ID3v1 tag; mp3-v2-and-v1 and every other -with
    // row get one from the probe.
    QTest::newRow("mp3-without") << "mp3" << false << false;
    QTest::newRow("mp3-with") << "mp3-id3v1" << true << false;
    QTest::newRow("mp3-v2-and-v1") << "mp3" << true << true;
    QTest::newRow("tta-without") << "tta" << false << false;
    QTest::newRow("tta-with") << "tta" << true << true;
    QTest::newRow("wv-without") << "wv" << false << false;
    QTest::newRow("wv-with") << "wv" << true << true;
    QTest::newRow("ape-with") << "ape" << true << true;
    QTest::newRow("mpc-with") << "mpc" << true << true;
}

void TestTagWriting::id3v1KeptOnlyWhenPresent()
{
    QFETCH(QString, kind);
    QFETCH(bool, hasId3v1);
    QFETCH(bool, addId3v1);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    QString error;
    if (addId3v1) {
        // The probe's id3v1 command gets title, artist, album, year 1999 and track 7 for the added
        // tag.
        QVERIFY2(!run(python(),
                      {tagProbe(), QStringLiteral("id3v1"), path, QStringLiteral("V1 Title"),
                       QStringLiteral("V1 Artist"), QStringLiteral("V1 Album"), QStringLiteral("1999"),
                       QStringLiteral("7")},
                      &error)
                      .isNull(),
                 qPrintable(error));
    }
    // An empty id3v1 section means the file has no ID3v1 tag.
    const QJsonObject before = dumpTags(path).value(QStringLiteral("id3v1")).toObject();
    QCOMPARE(!before.isEmpty(), hasId3v1);

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    proposal.fix->setTrackNumber(kNewTrack);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    const QJsonObject dump = dumpTags(path);
    const QJsonObject id3v1 = dump.value(QStringLiteral("id3v1")).toObject();
    // The write must neither add an ID3v1 tag nor drop one.
    QCOMPARE(!id3v1.isEmpty(), hasId3v1);
    // The main tag holds the change in every case (an ID3v2 tag is made when missing).
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    // Only files whose main tag is ID3 have a TIT2 to check; the APE families keep the title as an
    // item.
    if (dump.value(QStringLiteral("kind")).toString() == QLatin1String("id3")) {
        QCOMPARE(firstValue(dump, QStringLiteral("TIT2")), kNewTitle);
    }
    if (hasId3v1) {
        // The ID3v1 tag follows the changed title and track as well.
        QCOMPARE(id3v1.value(QStringLiteral("title")).toString(), kNewTitle);
        QCOMPARE(id3v1.value(QStringLiteral("track")).toInt(), kNewTrack);
        // Unchanged fields keep the ID3v1 tag's own values.
        for (const char *field : {"artist", "album", "year"}) {
            QCOMPARE(id3v1.value(QLatin1String(field)), before.value(QLatin1String(field)));
        }
    }
}

// An ID3v1 tag as older taggers wrote it (fields padded with spaces), as
// ID3v1.0 (a comment of 30 characters) or ID3v1.1 (28 and a track).
QByteArray spacePaddedId3v1(bool withTrack)
{
    // leftJustified with truncation pads with spaces to the field's width and cuts longer texts,
    // so each field takes its fixed slot in the 128-byte layout.
    const auto field = [](const char *text, int size) {
        return QByteArray(text).leftJustified(size, ' ', true);
    };
    // Offsets: TAG at 0, title 3 to 33, artist 33 to 63, album 63 to 93, year 93 to 97, then the
    // comment from 97.
    QByteArray tag = "TAG" + field("Old Title", 30) + field("First Artist", 30) + field("Old Album", 30) +
                     field("0000", 4);
    if (withTrack) {
        // ID3v1.1 layout: a 28-byte comment, a zero byte at 125 and track 3 at 126.
        tag += field("A comment", 28) + QByteArray(1, '\0') + QByteArray(1, '\3');
    } else {
        tag += field("A comment of thirty characters", 30);
    }
    // The genre byte closes the tag at 127.
    return tag + QByteArray(1, '\21');
}

void TestTagWriting::id3v1FieldsKeepTheirBytes_data()
{
    QTest::addColumn<bool>("withTrack");
    QTest::addColumn<bool>("changeTrack");
    // The bytes of the stored tag that the write must keep.
    QTest::addColumn<QList<int>>("kept");
    // Pairs of start and end offsets: {33, 128} keeps everything after the title, and {33, 125,
    // 127, 128} keeps artist to comment and the genre byte while the zero and track bytes change.
    QTest::newRow("v1.0-title") << false << false << QList<int>{33, 128};
    QTest::newRow("v1.1-title") << true << false << QList<int>{33, 128};
    QTest::newRow("v1.1-title-and-track") << true << true << QList<int>{33, 125, 127, 128};
    // The track takes the last two bytes of a 30-character comment.
    QTest::newRow("v1.0-title-and-track") << false << true << QList<int>{33, 97, 127, 128};
}

void TestTagWriting::id3v1FieldsKeepTheirBytes()
{
    QFETCH(bool, withTrack);
    QFETCH(bool, changeTrack);
    QFETCH(QList<int>, kept);
    const QString path = copyFixture(QStringLiteral("mp3"));
    QVERIFY(!path.isEmpty());
    const QByteArray stored = spacePaddedId3v1(withTrack);
    // Appends the tag to the fixture's bytes, so the file's last 128 bytes are this ID3v1 tag.
    QVERIFY(writeFile(path, fileBytes(path) + stored));

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    if (changeTrack) {
        proposal.fix->setTrackNumber(kNewTrack);
    }
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    const QByteArray once = fileBytes(path);
    // The written file's last 128 bytes must again be the ID3v1 tag, starting with TAG and the new
    // title in Latin-1.
    const QByteArray tag = once.right(128);
    QVERIFY(tag.startsWith("TAG" + kNewTitle.toLatin1()));
    // Walks kept in pairs; for v1.0-title-and-track it compares bytes 33 to 97 and 127 to 128,
    // because the comment's last two bytes now hold the zero byte and the track.
    for (int i = 0; i + 1 < kept.size(); i += 2) {
        QCOMPARE(tag.mid(kept[i], kept[i + 1] - kept[i]), stored.mid(kept[i], kept[i + 1] - kept[i]));
    }
    if (changeTrack) {
        // The track makes the tag ID3v1.1: zero at 125 and track 21 at 126.
        QCOMPARE(int(tag[125]), 0);
        QCOMPARE(int(tag[126]), kNewTrack);
    }
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    // A second write of the same Fix must leave every byte as the first left it.
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QVERIFY(fileBytes(path) == once);
}

void TestTagWriting::id3v23StaysId3v23()
{
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(QStringLiteral("mp3"));
    QVERIFY(!path.isEmpty());
    QString error;
    // mutagen converts the tag to ID3v2.3 frames and saves it as version 3.
    QVERIFY2(!run(python(),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, mutagen.id3 as i; t = i.ID3(sys.argv[1]); "
                                  "t.update_to_v23(); t.save(v2_version=3)"),
                   path},
                  &error)
                  .isNull(),
             qPrintable(error));
    // id3version is mutagen's version tuple, whose element 1 is the major version: 3 for ID3v2.3.
    QCOMPARE(dumpTags(path).value(QStringLiteral("id3version")).toArray().at(1).toInt(), 3);

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const QJsonObject dump = dumpTags(path);
    // After the write, the tag must still be ID3v2.3.
    QCOMPARE(dump.value(QStringLiteral("id3version")).toArray().at(1).toInt(), 3);
    QCOMPARE(firstValue(dump, QStringLiteral("TIT2")), kNewTitle);
}

void TestTagWriting::id3v22DateKeptWhole_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<QString>("date");
    // Every row shares an old title and artist, so the date frames are the only difference.
    const QByteArray common =
        Id3Fixture::v22Text("TT2", "Old Title") + Id3Fixture::v22Text("TP1", "Old Artist");
    // TYE 2010 with TDA 0304, day 03 and month 04, must be written as 2010-04-03.
    QTest::newRow("year, day and month")
        << common + Id3Fixture::v22Text("TYE", "2010") + Id3Fixture::v22Text("TDA", "0304")
        << QStringLiteral("2010-04-03");
    QTest::newRow("with time") << common + Id3Fixture::v22Text("TYE", "2010") +
                                      Id3Fixture::v22Text("TDA", "0304") + Id3Fixture::v22Text("TIM", "1745")
                               << QStringLiteral("2010-04-03 17:45");
    QTest::newRow("year only") << common + Id3Fixture::v22Text("TYE", "2010") << QStringLiteral("2010");
    // A TDA that is no number gives no day or month, so only the year 2010 remains.
    QTest::newRow("day and month not a number")
        << common + Id3Fixture::v22Text("TYE", "2010") + Id3Fixture::v22Text("TDA", "ab")
        << QStringLiteral("2010");
}

void TestTagWriting::id3v22DateKeptWhole()
{
    QFETCH(QByteArray, frames);
    QFETCH(QString, date);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = m_dir->filePath(QStringLiteral("v22.mp3"));
    // The v2.2 tag is built from raw frames around the mp3 fixture's audio bytes.
    QVERIFY(writeFile(
        path, Id3Fixture::withV22Tag(fileBytes(AudioFixtures::path(QStringLiteral("mp3"))), frames, 64)));
    QCOMPARE(dumpTags(path).value(QStringLiteral("id3version")).toArray().at(1).toInt(), 2);

    Proposal proposal = proposalFor(path);
    // The reader already takes the year from TYE.
    QCOMPARE(proposal.track->tags()->year(), 2010);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    const QJsonObject dump = dumpTags(path);
    QCOMPARE(firstValue(dump, QStringLiteral("TIT2")), kNewTitle);
    QCOMPARE(firstValue(dump, QStringLiteral("TPE1")), QStringLiteral("Old Artist"));
    // mutagen reports the date as TDRC; it must hold the whole date built from the v2.2 frames,
    // not just the year.
    QCOMPARE(firstValue(dump, QStringLiteral("TDRC")), date);
}

void TestTagWriting::unchangedFixWritesNoGenericEntry()
{
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    // A fix that changes nothing the generic map holds leaves those fields alone.
    const QString path = copyFixture(QStringLiteral("m4a"));
    QVERIFY(!path.isEmpty());
    // A Fix with no change at all, written straight away.
    const QJsonObject before = dumpTags(path).value(QStringLiteral("tags")).toObject();
    Proposal proposal = proposalFor(path);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const QJsonObject after = dumpTags(path).value(QStringLiteral("tags")).toObject();
    // The atoms for title, artist, album, date, genre and comment; a missing atom compares as
    // undefined on both sides, so none may appear either.
    for (const char *key : {"\u00a9nam", "\u00a9ART", "\u00a9alb", "\u00a9day", "\u00a9gen", "\u00a9cmt"}) {
        QCOMPARE(after.value(QString::fromUtf8(key)), before.value(QString::fromUtf8(key)));
    }
}

void TestTagWriting::titleChangeTouchesTitleOnly_data()
{
    QTest::addColumn<QString>("kind");
    // Python run on the stripped file (sys.argv[1]) before the write.
    QTest::addColumn<QString>("setup");
    // Each id3 row starts from a fresh ID3 tag with title and artist and adds its own frames
    // before saving over the file.
    const auto id3 = [](const char *frames) {
        return QStringLiteral(
                   "import sys; from mutagen.id3 import ID3, TIPL, TIT2, TPE1, TRCK, TXXX; t = ID3(); "
                   "t.add(TIT2(encoding=3, text='Old Title')); t.add(TPE1(encoding=3, text='Old "
                   "Artist')); ") +
               QLatin1String(frames) + QStringLiteral("; t.save(sys.argv[1])");
    };
    // APE items in mutagen's own mixed-case spelling, with a zero-padded track and a year under
    // Date.
    const QString ape = QStringLiteral("import sys; from mutagen.apev2 import APEv2; t = APEv2(); "
                                       "t['Title'] = 'Old Title'; t['Track'] = '01'; t['Date'] = '2010'; "
                                       "t.save(sys.argv[1])");
    // Adds a Xiph comment when the file has none, then a title and a zero-padded track number.
    const QString xiph = QStringLiteral("import sys, mutagen; f = mutagen.File(sys.argv[1]); f.add_tags() "
                                        "if f.tags is None else None; f.tags['TITLE'] = 'Old Title'; "
                                        "f.tags['TRACKNUMBER'] = '01'; f.save()");
    // TXXX descriptions spelled like roles and a TIPL producer must keep their names and values,
    // not be moved into other fields.
    QTest::newRow("mp3-txxx-named-like-roles")
        << "mp3"
        << id3("t.add(TXXX(encoding=3, desc='PRODUCER', text='Bob Producer')); "
               "t.add(TXXX(encoding=3, desc='Engineer', text='Eve Engineer')); "
               "t.add(TXXX(encoding=3, desc='MOOD', text='calm')); "
               "t.add(TIPL(encoding=3, people=[['producer', 'Pat']]))");
    // Frames ID3v2.3 does not define, as taggers leave them in ID3v2.3 tags:
    // TagLib drops them when it saves one.
    const QString id3v23 = QStringLiteral(
        "import struct, sys; p = sys.argv[1]; a = open(p, 'rb').read()\n"
        "def f(i, b): return i + struct.pack('>I', len(b)) + bytes(2) + b\n"
        "fr = f(b'TIT2', b'\\0Old Title') + f(b'TPE1', b'\\0Old Artist') + f(b'TMOO', b'\\0Calm') + "
        "f(b'TDRL', b'\\x002001') + f(b'RVA2', b'track\\0\\x01\\xf3\\x00\\x10\\x7f\\xff') + "
        "f(b'TSOP', b'\\0Artist, Old') + bytes(%1)\n"
        "n = len(fr); h = b'ID3\\x03\\0\\0' + bytes([n >> 21 & 127, n >> 14 & 127, n >> 7 & 127, n & 127])\n"
        "open(p, 'wb').write(h + fr + a)");
    // The script writes raw ID3v2.3: each frame is its ID, a plain big-endian 4-byte size and two
    // zero flag bytes; the header's size is synchsafe, 7 bits a byte, so a 200-byte body gives 0,
    // 0, 1, 72. The argument is the number of padding bytes.
    QTest::newRow("mp3-id3v23-frames-of-id3v24") << "mp3" << id3v23.arg(64);
    QTest::newRow("mp3-id3v23-frames-of-id3v24-no-padding") << "mp3" << id3v23.arg(0);
    // TagLib saves a TrueAudio file's tag as ID3v2.4 only.
    QTest::newRow("tta-id3v23") << "tta" << id3v23.arg(64);
    // Without track or disc frames, the write must not add TRCK or TPOS.
    QTest::newRow("mp3-no-numbers") << "mp3" << id3("pass");
    // A track stored as 01 must stay 01, not be rewritten as 1.
    QTest::newRow("mp3-padded-number") << "mp3" << id3("t.add(TRCK(encoding=3, text='01'))");
    // No setup: after stripping, the title is the only field the write may add.
    QTest::newRow("flac-untagged") << "flac" << QString();
    QTest::newRow("flac-padded-number") << "flac" << xiph;
    QTest::newRow("ogg-padded-number") << "ogg" << xiph;
    // TagLib drops fields without a value when it reads a comment, and
    // writes every name in upper case.
    const QString emptyFields =
        QStringLiteral("import sys, mutagen; f = mutagen.File(sys.argv[1]); f.add_tags() if f.tags is None "
                       "else None; f.tags['TITLE'] = 'Old Title'; "
                       "f.tags['DISCTOTAL'] = ''; f.tags['COMMENT'] = ''; f.tags['encoder'] = 'a tool'; "
                       "f.tags['Mood'] = 'calm'; f.save()");
    // Run for all three Xiph kinds: the empty DISCTOTAL and COMMENT, the lower-case encoder and
    // the mixed-case Mood must all keep their names and values.
    for (const char *kind : {"flac", "ogg", "opus"}) {
        QTest::addRow("%s-empty-fields-names-in-lower-case", kind) << kind << emptyFields;
    }
    // Each APE kind is tested bare and with mutagen's spelling of the items.
    for (const char *kind : {"ape", "wv", "mpc"}) {
        QTest::addRow("%s-untagged", kind) << kind << QString();
        QTest::addRow("%s-own-spelling", kind) << kind << ape;
    }
    // An MP4 without number atoms must not gain trkn or disk.
    QTest::newRow("m4a-no-numbers")
        << "m4a"
        << QStringLiteral("import sys; from mutagen.mp4 import MP4; f = MP4(sys.argv[1]); "
                          "f.add_tags() if f.tags is None else None; f.tags['\\xa9nam'] = ['Old Title']; "
                          "f.tags['\\xa9ART'] = ['Old Artist']; f.save()");
    // A free-form atom whose name holds a URL-like text and whose value is raw bytes must pass
    // through unchanged.
    QTest::newRow("m4a-unnamed-freeform")
        << "m4a"
        << QStringLiteral("import sys; from mutagen.mp4 import MP4, MP4FreeForm; f = MP4(sys.argv[1]); "
                          "f.add_tags() if f.tags is None else None; f.tags['\\xa9nam'] = ['Old Title']; "
                          "f.tags['----:com.apple.iTunes:UFIDhttp://www.cddb.com/id3/taginfo1.html'] = "
                          "[MP4FreeForm(b'3CD3N48Q26134818U12')]; f.save()");
    // A text with trailing NUL characters under a non-standard atom name must keep those
    // characters.
    QTest::newRow("m4a-text-with-nul")
        << "m4a"
        << QStringLiteral("import sys; from mutagen.mp4 import MP4, MP4FreeForm; f = MP4(sys.argv[1]); "
                          "f.add_tags() if f.tags is None else None; f.tags['\\xa9nam'] = ['Old Title']; "
                          "f.tags['gshh'] = ['hash\\0\\0']; f.save()");
    // The media data after the moov atom: its chunk offsets move with the tag.
    QTest::newRow("m4a-moov-first")
        << "m4a"
        << QStringLiteral("import os, subprocess, sys; from mutagen.mp4 import MP4, MP4FreeForm; "
                          "p = sys.argv[1]; t = p + '.tmp.m4a'; "
                          "subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', p, '-c', 'copy', "
                          "'-movflags', '+faststart', t], check=True); os.replace(t, p); f = MP4(p); "
                          "f.add_tags() if f.tags is None else None; f.tags['\\xa9nam'] = ['Old Title']; "
                          "f.tags['----:com.apple.iTunes:UFIDhttp://www.cddb.com/id3/taginfo1.html'] = "
                          "[MP4FreeForm(b'3CD3N48Q26134818U12')]; f.save()");
    // ASF content description texts besides the title must keep their values.
    QTest::newRow("wma-no-numbers")
        << "wma"
        << QStringLiteral("import sys; from mutagen.asf import ASF; f = ASF(sys.argv[1]); "
                          "f.tags['Title'] = ['Old Title']; f.tags['Author'] = ['Old Artist']; "
                          "f.tags['Description'] = ['Old comment']; f.save()");
}

// A fix that changes the title alone writes the title alone: no numbers,
// flag or empty field appear, every other field keeps its name and bytes,
// and a second write changes nothing.
void TestTagWriting::titleChangeTouchesTitleOnly()
{
    QFETCH(QString, kind);
    QFETCH(QString, setup);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    QString error;
    // Strips every tag first, so the file holds only what the setup script adds.
    QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(), qPrintable(error));
    // An empty setup leaves the file bare.
    if (!setup.isEmpty()) {
        QVERIFY2(!run(python(), {QStringLiteral("-c"), setup, path}, &error).isNull(), qPrintable(error));
    }
    const QJsonObject dumpBefore = dumpTags(path, &error);
    const QJsonObject before = dumpBefore.value(QStringLiteral("tags")).toObject();
    // run sets error only on failure, so an empty error means the dump ran.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString audioBefore = audioMd5(path);

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    const QJsonObject dumpAfter = dumpTags(path, &error);
    const QJsonObject after = dumpAfter.value(QStringLiteral("tags")).toObject();
    // An ID3v2.3 tag stays one.
    QCOMPARE(dumpAfter.value(QStringLiteral("id3version")), dumpBefore.value(QStringLiteral("id3version")));
    // The title's key in each family's dump; any other key after the write must have existed
    // before.
    const QSet<QString> titleKeys = {QStringLiteral("TIT2"), QStringLiteral("TITLE"), QStringLiteral("Title"),
                                     QStringLiteral("\u00a9nam")};
    bool titleFound = false;
    // The title must hold only the new title, and any key other than a title key must have been
    // there before.
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (titleKeys.contains(it.key())) {
            QCOMPARE(jsonStrings(it.value()), QStringList{kNewTitle});
            titleFound = true;
        } else {
            QVERIFY2(before.contains(it.key()),
                     qPrintable(QStringLiteral("new field %1 = %2").arg(it.key(), compactJson(it.value()))));
        }
    }
    QVERIFY(titleFound);
    // Files ffmpeg cannot decode skip the audio check.
    if (!audioBefore.isEmpty()) {
        QCOMPARE(audioMd5(path), audioBefore);
    }
    // Every key except the title must keep its value exactly.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!titleKeys.contains(it.key())) {
            QVERIFY2(
                after.value(it.key()) == it.value(),
                qPrintable(QStringLiteral("%1 was %2, is %3")
                               .arg(it.key(), compactJson(it.value()), compactJson(after.value(it.key())))));
        }
    }

    // A second write of the same Fix must leave the bytes as they are.
    const QByteArray once = fileBytes(path);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(once));
    // Read anew, the file holds what the fix asks for: nothing is written.
    Proposal again = proposalFor(path);
    again.fix->setTitle(kNewTitle);
    // A fresh Track and Fix, read from the written file, must find nothing left to change and
    // leave the bytes as the first write left them.
    QVERIFY(formatForFile(path)->write(path, again.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(once));
}

void TestTagWriting::riffFilesGetGenericEntries_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("options");
    // The tags also go into an ID3v2.3 chunk, which must stay one.
    QTest::addColumn<bool>("id3v23");
    // ffmpeg keeps WAV tags in a RIFF INFO list and AIFF tags in an ID3v2 chunk.
    QTest::newRow("wav-info") << "wav" << QStringList() << false;
    // -write_id3v2 1 makes ffmpeg put the AIFF tags into an ID3v2 chunk.
    QTest::newRow("aiff-id3v2") << "aiff" << QStringList{QStringLiteral("-write_id3v2"), QStringLiteral("1")}
                                << false;
    // These rows add an ID3v2.3 chunk to the ffmpeg output with mutagen.
    QTest::newRow("wav-info-id3v23") << "wav" << QStringList() << true;
    QTest::newRow("aiff-id3v23") << "aiff" << QStringList() << true;
}

namespace {

// The major version of a RIFF file's ID3v2 chunk by mutagen, 0 without one.
int riffId3v2Version(const QString &path)
{
    // Prints element 1 of mutagen's version tuple, or 0 without tags; an unparsable output also
    // becomes 0 through toInt.
    const QString out =
        run(python(), {QStringLiteral("-c"),
                       QStringLiteral("import sys, mutagen; f = mutagen.File(sys.argv[1]); "
                                      "print(f.tags.version[1] if f.tags is not None else 0)"),
                       path});
    return out.trimmed().toInt();
}

} // namespace

// Formats without a family writer of their own still take the generic entries.
void TestTagWriting::riffFilesGetGenericEntries()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, options);
    QFETCH(bool, id3v23);
    const QString source = copyFixture(QStringLiteral("flac"));
    QVERIFY(!source.isEmpty());
    const QString path = m_dir->filePath(QStringLiteral("riff.") + suffix);
    QString error;
    // Converts the flac fixture's audio into the row's format, dropping its metadata and setting
    // four fresh fields; options are the row's extra muxer arguments.
    QVERIFY2(!run(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                              QStringLiteral("-i"), source, QStringLiteral("-map"), QStringLiteral("0:a"),
                              QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                              QStringLiteral("-metadata"), QStringLiteral("title=Old Title"),
                              QStringLiteral("-metadata"), QStringLiteral("artist=Old Artist"),
                              QStringLiteral("-metadata"), QStringLiteral("comment=Old Comment"),
                              QStringLiteral("-metadata"), QStringLiteral("date=2010")} +
                      options + QStringList{path},
                  &error)
                  .isNull(),
             qPrintable(error));
    // For id3v23 rows mutagen adds or fills the ID3v2 chunk with UTF-16 title and artist and saves
    // it as version 3.
    if (id3v23) {
        QVERIFY2(
            !run(python(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, mutagen; from mutagen.id3 import TIT2, TPE1; "
                                 "f = mutagen.File(sys.argv[1]); f.add_tags() if f.tags is None else None; "
                                 "f.tags.add(TIT2(encoding=1, text='Old Title')); "
                                 "f.tags.add(TPE1(encoding=1, text='Old Artist')); f.save(v2_version=3)"),
                  path},
                 &error)
                 .isNull(),
            qPrintable(error));
        // The starting chunk must really be ID3v2.3 for the check after the write to mean
        // anything.
        QCOMPARE(riffId3v2Version(path), 3);
    }
    const QString audioBefore = audioMd5(path);
    QVERIFY(!audioBefore.isEmpty());

    Proposal proposal = proposalFor(path);
    QVERIFY(proposal.track->tags());
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // The write must keep the chunk as ID3v2.3.
    if (id3v23) {
        QCOMPARE(riffId3v2Version(path), 3);
    }

    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    const QMap<QString, QString> probed = ffprobeTags(path);
    QCOMPARE(probed.value(QStringLiteral("title")), kNewTitle);
    // Fields the Fix did not touch keep their values for ffprobe.
    QCOMPARE(probed.value(QStringLiteral("artist")), QStringLiteral("Old Artist"));
    QCOMPARE(probed.value(QStringLiteral("comment")), QStringLiteral("Old Comment"));
    // Only WAV rows without an ID3v2 chunk are checked for the chunk ID.
    if (suffix == QLatin1String("wav") && !id3v23) {
        // The change goes into the INFO list the file has; no ID3v2 chunk
        // is added with copies of its fields.
        QVERIFY(!fileBytes(path).contains("id3 "));
    }
    QCOMPARE(audioMd5(path), audioBefore);
}

void TestTagWriting::fileWithoutApeTagGetsNoExtras()
{
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(QStringLiteral("wv"));
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(), qPrintable(error));
    // Stripping must have left no tag item.
    QVERIFY(dumpTags(path).value(QStringLiteral("tags")).toObject().isEmpty());

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // The generic map still writes the title; no family item appears that
    // no change asks for.
    const QJsonObject tags =
        comparableKeys(QStringLiteral("ape"), dumpTags(path).value(QStringLiteral("tags")).toObject());
    // The only key left is TITLE, in whatever case the writer spelled it, since comparableKeys
    // folds APE keys to upper case.
    QCOMPARE(tags.keys(), QStringList{QStringLiteral("TITLE")});
    QCOMPARE(jsonStrings(tags.value(QStringLiteral("TITLE"))), QStringList{kNewTitle});
}

void TestTagWriting::apeFileWithoutTagTakesAllInOneWrite_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"ape", "wv", "mpc"}) {
        QTest::newRow(kind) << kind;
    }
}

// The APE tag made by the write takes the numbers and the cover as well: a
// second apply has nothing left to do.
void TestTagWriting::apeFileWithoutTagTakesAllInOneWrite()
{
    QFETCH(QString, kind);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(), qPrintable(error));
    // Confirms the strip removed the APE tag, so the write has to create one.
    QVERIFY(!fileBytes(path).contains("APETAGEX"));

    Proposal proposal = proposalFor(path);
    applyStandardProposal(proposal.fix, standardAlbum());
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QVERIFY(read);
    QCOMPARE(read->title(), kNewTitle);
    QCOMPARE(read->trackNumber(), kNewTrack);
    QCOMPARE(read->trackCount(), kNewTrackCount);
    QCOMPARE(read->diskNumber(), kNewDisk);
    QCOMPARE(read->diskCount(), kNewDiskCount);
    QCOMPARE(read->albumArtist(), kNewAlbumArtist);
    QCOMPARE(read->lyrics(), kNewLyrics);
    QCOMPARE(embeddedPictureData(path), m_newCover);

    // Read anew, the file holds what the proposal asks for.
    Proposal again = proposalFor(path);
    // A second Fix, given the same values without the count overrides, must see every field as
    // already written, counts read from the file included.
    again.fix->setAlbum(standardAlbum());
    again.fix->setTitle(kNewTitle);
    again.fix->setLyrics(kNewLyrics);
    again.fix->setTrackNumber(kNewTrack);
    again.fix->setDiskNumber(kNewDisk);
    // The failure message names the field that still counts as changed.
    for (const TagChange *change : again.fix->tagChanges()) {
        QVERIFY2(!change->isChanged(), qPrintable(change->definition()->name()));
    }
    const QByteArray once = fileBytes(path);
    // Writes the first Fix again; with every value already in place, the bytes must stay the same.
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(once));
}

void TestTagWriting::apeDateItemIsTheYear_data()
{
    QTest::addColumn<QString>("kind");
    // The year items the file has, as mutagen sets them.
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("yearRead");
    // The year item of the written file, in the file's spelling.
    QTest::addColumn<QString>("yearItem");
    // Each APE kind with a plain year and a full date under Date, both read as 2004 and rewritten
    // under Date.
    for (const char *kind : {"ape", "wv", "mpc"}) {
        QTest::addRow("%s-date", kind) << kind << "t['Date'] = '2004'" << 2004 << "Date";
        QTest::addRow("%s-full-date", kind) << kind << "t['Date'] = '2004-05-03'" << 2004 << "Date";
    }
    // Year alone is read and rewritten under Year.
    QTest::newRow("wv-year") << "wv"
                             << "t['Year'] = '2004'" << 2004 << "Year";
    // With both, the year is read from Year as 2003, but the new year goes to Date and Year is
    // gone, as the single expected line Date=1999 shows.
    QTest::newRow("wv-year-and-date") << "wv"
                                      << "t['Year'] = '2003'; t['Date'] = '2004-05-03'" << 2003 << "Date";
}

// A file that keeps its year under "Date" reads that year, and a new year
// goes there: read anew, the file holds what was written.
void TestTagWriting::apeDateItemIsTheYear()
{
    QFETCH(QString, kind);
    QFETCH(QString, items);
    QFETCH(int, yearRead);
    QFETCH(QString, yearItem);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(), qPrintable(error));
    // Writes a fresh APE tag with a title and the row's year items, in mutagen's spelling.
    QVERIFY2(!run(python(),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys; from mutagen.apev2 import APEv2; t = APEv2(); "
                                  "t['Title'] = 'Old Title'; %1; t.save(sys.argv[1])")
                       .arg(items),
                   path},
                  &error)
                  .isNull(),
             qPrintable(error));

    Proposal proposal = proposalFor(path);
    QCOMPARE(proposal.track->tags()->year(), yearRead);
    // An override of 1999 makes the year a change whatever the file held.
    proposal.fix->tagChange(QStringLiteral("year"))->setOverride(1999);
    QVERIFY(proposal.fix->tagChange(QStringLiteral("year"))->isChanged());
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    // Lists every item whose upper-cased key is YEAR or DATE as key=value joined by semicolons,
    // keeping the file's spelling of the key.
    const QString out =
        run(python(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys; from mutagen.apev2 import APEv2; t = APEv2(sys.argv[1]); "
                            "print(';'.join('%s=%s' % (k, t[k]) for k in t.keys() "
                            "if k.upper() in ('YEAR', 'DATE')))"),
             path},
            &error);
    // The file must hold exactly one year item, in the expected spelling, with the new year.
    QCOMPARE(out.trimmed(), yearItem + QStringLiteral("=1999"));
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->year(), 1999);
}

void TestTagWriting::mp4NumericGenre_data()
{
    QTest::addColumn<bool>("changeGenre");
    QTest::newRow("genre-unchanged") << false;
    QTest::newRow("genre-changed") << true;
}

// A genre stored as an ID3v1 number ("gnre") stays a number when the genre
// does not change, and a changed genre replaces it: a file never holds both.
void TestTagWriting::mp4NumericGenre()
{
    QFETCH(bool, changeGenre);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(QStringLiteral("m4a"));
    QVERIFY(!path.isEmpty());
    // mutagen writes genres as text only: a two-letter text genre becomes
    // the number 18 (Rock) in an atom of the same size.
    QString error;
    // Saves Ro as a text genre, then patches the file: the atom name becomes gnre, the data atom's
    // type field, checked to be 1, becomes 0, and the two text bytes become the big-endian number
    // 18, so the atom keeps its size.
    QVERIFY2(!run(python(),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys; from mutagen.mp4 import MP4; p = sys.argv[1]; f = MP4(p); "
                                  "f.add_tags() if f.tags is None else None; f.tags['\\xa9gen'] = ['Ro']; "
                                  "f.save(); d = open(p, 'rb').read(); i = d.index(b'\\xa9gen'); "
                                  "assert d[i + 8:i + 16] == b'data\\0\\0\\0\\1'; "
                                  "d = d[:i] + b'gnre' + d[i + 4:i + 12] + bytes(4) + d[i + 16:i + 20] + "
                                  "b'\\0\\x12' + d[i + 22:]; open(p, 'wb').write(d)"),
                   path},
                  &error)
                  .isNull(),
             qPrintable(error));
    // The text genre atom must be gone: the file now holds the genre only as a number.
    QVERIFY(!fileBytes(path).contains("\xa9gen"));

    Proposal proposal = proposalFor(path);
    // The reader maps the stored number to its name.
    QCOMPARE(proposal.track->tags()->genre(), QStringLiteral("Rock"));
    Album *album = standardAlbum();
    // With no album genres the Fix proposes none, so the genre counts as unchanged.
    album->setGenres(changeGenre ? QStringList{kNewGenre} : QStringList());
    proposal.fix->setAlbum(album);
    proposal.fix->setTitle(kNewTitle);
    // The genre change must follow the row exactly.
    QCOMPARE(proposal.fix->tagChange(QStringLiteral("genre"))->isChanged(), changeGenre);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    const QByteArray bytes = fileBytes(path);
    // Either atom, never both: the number stays only while the genre is unchanged.
    QCOMPARE(bytes.contains("gnre"), !changeGenre);
    QCOMPARE(bytes.contains("\xa9gen"), changeGenre);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    QCOMPARE(read->genre(), changeGenre ? kNewGenre : QStringLiteral("Rock"));
    // A second write of the same Fix must change no byte.
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(bytes));
}

namespace {

// The stored bytes of the first frame with that ID of an ID3v2.3 tag.
QByteArray id3v23FrameBytes(const QByteArray &file, const char *id)
{
    // Finds the first occurrence of the ID anywhere in the file and takes its 10-byte header plus
    // the body size read as a plain big-endian number, as ID3v2.3 stores frame sizes; an ID too
    // close to the end gives an empty array.
    const int at = file.indexOf(id);
    if (at < 0 || at + 10 > file.size()) {
        return QByteArray();
    }
    // The declared size is not checked against the end of the file.
    return file.mid(at, 10 + int(qFromBigEndian<quint32>(file.constData() + at + 4)));
}

} // namespace

void TestTagWriting::id3v23FramesKeepTheirBytes_data()
{
    QTest::addColumn<QString>("kind");
    // A frame as taggers store it in ID3v2.3 (mutagen's frame, saved as
    // ID3v2.3), which TagLib reads into another form.
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QByteArray>("frameId");
    // A UTF-16 genre with the number of the genre and its name.
    const QString genre = QStringLiteral("TCON(encoding=1, text='(3)Dance')");
    for (const char *kind : {"mp3", "wav", "aiff"}) {
        QTest::addRow("%s-genre", kind) << kind << genre << QByteArray("TCON");
    }
    // UTF-16 people and year, which TagLib reads as ID3v2.4 frames.
    QTest::newRow("mp3-people") << "mp3"
                                << "TIPL(encoding=1, people=[['producer', 'A Producer']])"
                                << QByteArray("IPLS");
    // update_to_v23 turns TIPL into IPLS and TDRC into TYER, so the stored bytes are looked for
    // under the v2.3 IDs.
    QTest::newRow("mp3-year") << "mp3"
                              << "TDRC(encoding=1, text='2001')" << QByteArray("TYER");
    QTest::newRow("wav-year") << "wav"
                              << "TDRC(encoding=1, text='2001')" << QByteArray("TYER");
}

// A frame no change touches keeps the bytes it had.
void TestTagWriting::id3v23FramesKeepTheirBytes()
{
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(QByteArray, frameId);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    QString error;
    QString path;
    // mp3 starts from the stripped fixture; wav and aiff are made by ffmpeg from the flac fixture
    // without its metadata.
    if (kind == QLatin1String("mp3")) {
        path = copyFixture(kind);
        QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(),
                 qPrintable(error));
    } else {
        path = m_dir->filePath(QStringLiteral("frames.") + kind);
        QVERIFY2(
            !run(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-i"), AudioFixtures::path(QStringLiteral("flac")), QStringLiteral("-map"),
                  QStringLiteral("0:a"), QStringLiteral("-map_metadata"), QStringLiteral("-1"), path},
                 &error)
                 .isNull(),
            qPrintable(error));
    }
    // Adds UTF-16 title and artist and the row's frame, converts the tag to v2.3 frames and saves
    // it as version 3.
    QVERIFY2(
        !run(python(),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, mutagen; from mutagen.id3 import TCON, TDRC, TIPL, TIT2, TPE1; "
                             "f = mutagen.File(sys.argv[1]); f.add_tags() if f.tags is None else None; "
                             "f.tags.add(TIT2(encoding=1, text='Old Title')); "
                             "f.tags.add(TPE1(encoding=1, text='Old Artist')); "
                             "f.tags.add(%1); f.tags.update_to_v23(); f.save(v2_version=3)")
                  .arg(frame),
              path},
             &error)
             .isNull(),
        qPrintable(error));
    // The frame as mutagen stored it, the reference for after the write.
    const QByteArray stored = id3v23FrameBytes(fileBytes(path), frameId.constData());
    QVERIFY(!stored.isEmpty());

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    const QByteArray once = fileBytes(path);
    // Compared as hex so that a failure prints the differing bytes readably.
    QCOMPARE(id3v23FrameBytes(once, frameId.constData()).toHex(), stored.toHex());
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    // Genre and year must read as before the write, not only keep their bytes.
    QCOMPARE(read->genre(), proposal.track->tags()->genre());
    QCOMPARE(read->year(), proposal.track->tags()->year());
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(once));
}

void TestTagWriting::asfEmptyDescriptionTextsKept_data()
{
    QTest::addColumn<QString>("setup");
    // The texts an independent reader finds after the write.
    QTest::addColumn<QString>("expected");
    // The sorted keys in the expected text are the empty texts the file stores, then the new
    // title.
    QTest::newRow("empty-texts-stored")
        << "f.tags['Author'] = ['']; f.tags['Copyright'] = ['']; f.tags['Description'] = ['']; "
           "f.tags['Rating'] = ['']"
        << "Author=;Copyright=;Description=;Rating=;Title=New Title";
    // A file storing only the title must come back with only the title.
    QTest::newRow("no-texts-stored") << "pass"
                                     << "Title=New Title";
}

// The texts of an ASF content description that the file stores empty stay
// there; TagLib's empty texts for those it does not store do not appear.
void TestTagWriting::asfEmptyDescriptionTextsKept()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    if (!hasMutagen()) {
        QSKIP("python3-mutagen is not installed");
    }
    const QString path = copyFixture(QStringLiteral("wma"));
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(!run(python(), {tagProbe(), QStringLiteral("strip"), path}, &error).isNull(), qPrintable(error));
    QVERIFY2(!run(python(),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys; from mutagen.asf import ASF; f = ASF(sys.argv[1]); "
                                  "f.tags['Title'] = ['Old Title']; %1; f.save()")
                       .arg(setup),
                   path},
                  &error)
                  .isNull(),
             qPrintable(error));

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // Prints the first value of each content description text the file holds, in sorted key order,
    // as key=value joined by semicolons.
    const QString texts =
        run(python(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys; from mutagen.asf import ASF; f = ASF(sys.argv[1]); "
                            "print(';'.join('%s=%s' % (k, f.tags[k][0]) for k in sorted(f.tags.keys()) "
                            "if k in ('Title', 'Author', 'Copyright', 'Description', 'Rating')))"),
             path},
            &error);
    // The listed texts must match exactly; an empty text shows as key with nothing after the
    // equals sign.
    QCOMPARE(texts.trimmed(), expected);
    // A second write must change no byte.
    const QByteArray once = fileBytes(path);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(once));
}

// ---------------------------------------------------------------- failures

namespace {

QByteArray id3v24Frame(const char *id, const QByteArray &body, int declared = -1)
{
    // A 4-byte ID, a synchsafe size and two flag bytes; a declared size, when not negative,
    // replaces the true one so a frame can claim more or fewer bytes than its body has.
    return QByteArray(id) + Id3Fixture::syncSafe(declared < 0 ? body.size() : declared) +
           QByteArray(2, '\0') + body;
}

QByteArray id3v24Text(const char *id, const char *text)
{
    // Text frames start with encoding byte 3, UTF-8 in ID3v2.4.
    return id3v24Frame(id, QByteArray(1, '\3') + text);
}

// An ID3v2.4 tag holding the frames, in front of the audio of the mp3 fixture.
QByteArray mp3WithId3v24(const QByteArray &frames)
{
    // 32 zero bytes of padding follow the frames; the header's size covers frames and padding.
    const QByteArray body = frames + QByteArray(32, '\0');
    // ID3v2.4.0 header without flags, then the fixture's audio from Id3Fixture::audioOf.
    return QByteArray("ID3\x04\x00\x00", 6) + Id3Fixture::syncSafe(body.size()) + body +
           Id3Fixture::audioOf(fileBytes(AudioFixtures::path(QStringLiteral("mp3"))));
}

QByteArray littleEndian(quint32 value)
{
    // Lowest byte first, as Vorbis comment lengths and counts are stored: 4 gives 04 00 00 00.
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.append(char((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

// The flac fixture with its stream info and one Vorbis comment block whose
// header declares cutBy bytes fewer than its fields take; the bytes are cut
// off too, or kept (and then read as audio).
QByteArray flacWithComment(int cutBy, bool keepContent)
{
    // Anything that does not start with the FLAC signature gives an empty array, which the test
    // then writes as the file.
    const QByteArray flac = fileBytes(AudioFixtures::path(QStringLiteral("flac")));
    if (!flac.startsWith("fLaC")) {
        return QByteArray();
    }
    // Metadata block headers start after the four signature bytes.
    int position = 4;
    QByteArray streamInfo;
    for (;;) {
        // The header's top bit marks the last block, the low 7 bits give its type, and the next
        // three bytes its size, big-endian.
        const bool last = (uchar(flac[position]) & 0x80) != 0;
        const int size =
            (uchar(flac[position + 1]) << 16) | (uchar(flac[position + 2]) << 8) | uchar(flac[position + 3]);
        // Type 0 is the stream info; its first byte is cleared so it is no longer marked last,
        // since the new comment block follows it.
        if ((flac[position] & 0x7f) == 0) {
            streamInfo = flac.mid(position, 4 + size);
            streamInfo[0] = 0;
        }
        // Every original block is skipped, so position ends at the first audio frame and only the
        // stream info is reused.
        position += 4 + size;
        if (last) {
            break;
        }
    }
    // The vendor text test, then the field count and each field with its length.
    QByteArray comment = littleEndian(4) + "test";
    const QList<QByteArray> fields = {"TITLE=Old Title", "ARTIST=Old Artist", "DATE=2001-05-03",
                                      "GENRE=Rock"};
    comment += littleEndian(quint32(fields.size()));
    for (const QByteArray &field : fields) {
        comment += littleEndian(quint32(field.size())) + field;
    }
    // The comment is 85 bytes: 4 and 4 for the vendor, 4 for the count, then fields of 15, 17, 15
    // and 10 bytes each with 4 for its length; cutting 6 declares 79.
    const int declared = comment.size() - cutBy;
    if (!keepContent) {
        comment.chop(cutBy);
    }
    QByteArray header;
    // 0x84 marks the last block, top bit set, of type 4, the Vorbis comment; its size follows in
    // three big-endian bytes.
    header.append(char(0x84)).append(char(declared >> 16)).append(char(declared >> 8)).append(char(declared));
    return QByteArray("fLaC") + streamInfo + header + comment + flac.mid(position);
}

// The fixture of an APE-tagged kind with its APE tag damaged: the first
// item's value declared longer than the whole tag, or an item count far
// beyond what the tag can hold.
QByteArray withDamagedApeTag(const QString &kind, bool itemPastTag)
{
    // Returns an empty array when the kind has no APE footer where it is looked for.
    QByteArray bytes = fileBytes(AudioFixtures::path(kind));
    int end = bytes.size();
    // An ID3v1 tag, 128 bytes starting with TAG, may follow the APE tag; the footer is looked for
    // in front of it.
    if (end >= 128 && bytes.mid(end - 128, 3) == "TAG") {
        end -= 128;
    }
    const int footer = end - 32;
    if (footer < 0 || bytes.mid(footer, 8) != "APETAGEX") {
        return QByteArray();
    }
    // The footer keeps the tag size, items plus footer, at offset 12 and the item count at offset
    // 16, both little-endian; items is where the first item starts.
    const quint32 tagSize = qFromLittleEndian<quint32>(bytes.constData() + footer + 12);
    const int items = end - int(tagSize);
    if (itemPastTag) {
        // Overwrites the first item's value length with the whole tag size, so that item alone
        // claims more bytes than the tag holds.
        qToLittleEndian<quint32>(tagSize, bytes.data() + items);
        return bytes;
    }
    // The count becomes one million in the footer, and in the header too when one sits 32 bytes
    // before the items, so both agree.
    qToLittleEndian<quint32>(1000000, bytes.data() + footer + 16);
    if (items >= 32 && bytes.mid(items - 32, 8) == "APETAGEX") {
        qToLittleEndian<quint32>(1000000, bytes.data() + items - 32 + 16);
    }
    return bytes;
}

} // namespace

void TestTagWriting::unreadTagRefusesWrite_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // Ordinary frames around the damaged one; the write would lose them if the tag were saved as
    // TagLib reads it.
    const QByteArray others = id3v24Text("TIT2", "Old Title") + id3v24Text("TPE1", "Old Artist") +
                              id3v24Text("TCOM", "Old Composer") + id3v24Text("TCON", "Rock") +
                              id3v24Text("TDRC", "2001-05-03");
    // A POPM body: an e-mail text with its terminating zero, a rating byte and a 4-byte counter, 9
    // bytes in all.
    const QByteArray popm = QByteArray("a@b\0", 4) + char(196) + QByteArray("\0\0\0\3", 4);
    // Too long: the frame claims 5000 bytes, far past the frames that follow.
    QTest::newRow("mp3-popm-too-long") << "bad.mp3" << mp3WithId3v24(id3v24Frame("POPM", popm, 5000) + others)
                                       << "a frame of the ID3v2 tag has a wrong size";
    // Too short: the declared 3 bytes end inside the body, before the TALB frame that follows.
    QTest::newRow("mp3-popm-too-short")
        << "bad.mp3" << mp3WithId3v24(others + id3v24Frame("POPM", popm, 3) + id3v24Text("TALB", "Old Album"))
        << "a frame of the ID3v2 tag has a wrong size";
    // Left-overs in the padding are no frames: nothing is lost, the write goes on.
    QTest::newRow("mp3-junk-in-padding")
        << "junk.mp3" << mp3WithId3v24(others + QByteArray(4, '\0') + "left over") << QString();
    // The same comment block with its bytes cut off, then with them kept past the declared end.
    QTest::newRow("flac-comment-cut")
        << "bad.flac" << flacWithComment(6, false) << "the FLAC comment block is shorter than its fields";
    QTest::newRow("flac-comment-declared-short")
        << "bad.flac" << flacWithComment(6, true) << "the FLAC comment block is shorter than its fields";
    // Both damages for each APE-tagged kind, each with its own reason.
    const QString itemPast = QStringLiteral("an item of the APE tag runs past the tag");
    const QString countBeyond = QStringLiteral("the APE tag declares more items than it can hold");
    for (const char *kind : {"ape", "wv", "mpc"}) {
        const QString fileName = QStringLiteral("bad.") + QLatin1String(kind);
        QTest::addRow("%s-ape-item-past-tag", kind) << fileName << withDamagedApeTag(kind, true) << itemPast;
        QTest::addRow("%s-ape-count-beyond-tag", kind)
            << fileName << withDamagedApeTag(kind, false) << countBeyond;
    }
}

// A tag that TagLib reads only in part would be saved as that part, so the
// write is refused and the file keeps every byte (rows without a reason are
// read whole and written).
void TestTagWriting::unreadTagRefusesWrite()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // Written under the row's file name, whose suffix picks the format.
    const QString path = m_dir->filePath(fileName);
    QVERIFY(writeFile(path, content));
    Track owner;
    owner.setTags(GenericFormat().read(path));
    auto *fix = new Fix(&owner);
    fix->setTitle(kNewTitle);
    // Rows without a reason must be written like any readable file.
    if (reason.isEmpty()) {
        QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Written);
        const std::unique_ptr<Tags> read(GenericFormat().read(path));
        QCOMPARE(read->title(), kNewTitle);
        return;
    }
    // The refusal warns with the file and the row's reason; ignoreMessage makes that warning
    // expected, so a different text fails the row.
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("Taglib cannot read the whole tag of %1: %2").arg(path, reason)));
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Failed);
    // Not a byte may have changed.
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(content));
}

namespace {

// The CRC of an Ogg page, its own CRC field taken as zero.
quint32 oggCrc(QByteArray page)
{
    // Computed bit by bit, most significant bit first, with no initial or final inversion, over
    // the whole page with its checksum field zeroed.
    page.replace(22, 4, QByteArray(4, '\0'));
    quint32 crc = 0;
    for (const char c : qAsConst(page)) {
        crc ^= quint32(uchar(c)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
    }
    return crc;
}

QList<QByteArray> oggPages(const QByteArray &file)
{
    QList<QByteArray> pages;
    int position = 0;
    // A page is its 27-byte header, a lacing table with as many bytes as byte 26 says, and a body
    // whose size is the sum of the lacing values; parsing stops where no OggS begins.
    while (position + 27 <= file.size() && file.mid(position, 4) == "OggS") {
        const int segments = uchar(file[position + 26]);
        int size = 27 + segments;
        for (int i = 0; i < segments; ++i) {
            size += uchar(file[position + 27 + i]);
        }
        pages.append(file.mid(position, size));
        position += size;
    }
    return pages;
}

// The Ogg file with its second page (the comment header) and its third
// (the first audio) made one page, as some muxers lay them out.
QByteArray withCommentPageHoldingAudio(const QByteArray &file)
{
    // Files with fewer than three pages give an empty array, which the test refuses.
    QList<QByteArray> pages = oggPages(file);
    if (pages.size() < 3) {
        return QByteArray();
    }
    const QByteArray comment = pages.at(1);
    const QByteArray audio = pages.at(2);
    const int commentSegments = uchar(comment[26]);
    const int audioSegments = uchar(audio[26]);
    // A page holds at most 255 lacing values, so both tables must fit in one.
    if (commentSegments + audioSegments > 255) {
        return QByteArray();
    }
    QByteArray merged = comment.left(27);
    // Bytes 6 to 13 hold the granule position; the merged page ends with the audio packet, so it
    // takes the audio page's.
    merged.replace(6, 8, audio.mid(6, 8));
    merged[26] = char(commentSegments + audioSegments);
    // Both lacing tables come first, then both bodies, in the same order.
    merged += comment.mid(27, commentSegments) + audio.mid(27, audioSegments) +
              comment.mid(27 + commentSegments) + audio.mid(27 + audioSegments);
    // The checksum is stored little-endian at byte 22.
    qToLittleEndian<quint32>(oggCrc(merged), merged.data() + 22);
    QByteArray result = pages.at(0) + merged;
    for (int i = 3; i < pages.size(); ++i) {
        QByteArray page = pages.at(i);
        // Bytes 18 to 21 hold the page sequence number; with one page fewer, each later page's
        // number drops by one and its checksum is recomputed.
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(page.constData() + 18) - 1, page.data() + 18);
        qToLittleEndian<quint32>(oggCrc(page), page.data() + 22);
        result += page;
    }
    return result;
}

} // namespace

void TestTagWriting::oggCommentTagLibCannotWriteAloneRefused_data()
{
    QTest::addColumn<QString>("fileName");
    // ffmpeg's arguments after two inputs of the same audio.
    QTest::addColumn<QStringList>("encode");
    // A second stream of the same kind, encoded alone and appended.
    QTest::addColumn<bool>("chained");
    // The comment's page made one with the first page of audio.
    QTest::addColumn<bool>("audioOnCommentPage");
    QTest::addColumn<QString>("reason");
    // Mono 16 kHz Speex and Vorbis, each from the first input only.
    const QStringList speex = {"-map", "0:a", "-ac", "1", "-ar", "16000", "-c:a", "libspeex"};
    const QStringList vorbis = {"-map", "0:a", "-c:a", "libvorbis"};
    const QString multiplexed = QStringLiteral("the Ogg file holds more than one logical stream");
    // A single stream of either codec must be written.
    QTest::newRow("speex-alone") << "alone.spx" << speex << false << false << QString();
    QTest::newRow("vorbis-alone") << "alone.ogg" << vorbis << false << false << QString();
    QTest::newRow("speex-multiplexed-with-vorbis")
        << "multiplexed.spx" << QStringList{"-map",    "0:a",   "-map",    "1:a", "-c:a:0", "libspeex",
                                            "-ar:a:0", "16000", "-ac:a:0", "1",   "-c:a:1", "libvorbis"}
        << false << false << multiplexed;
    // A second stream of the same codec appended after the first.
    QTest::newRow("speex-chained") << "chained.spx" << speex << true << false << multiplexed;
    QTest::newRow("vorbis-chained") << "chained.ogg" << vorbis << true << false << multiplexed;
    // Comment header and first audio packet on one page.
    QTest::newRow("speex-audio-on-comment-page")
        << "shared.spx" << speex << false << true
        << QStringLiteral("the Ogg comment header shares its pages with audio");
}

// TagLib takes the second packet of an Ogg file for the comment header,
// whatever stream it belongs to: a file with more than one stream would get
// its comment written over another stream's packet. Such a write is refused
// and the file keeps every byte.
void TestTagWriting::oggCommentTagLibCannotWriteAloneRefused()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, encode);
    QFETCH(bool, chained);
    QFETCH(bool, audioOnCommentPage);
    QFETCH(QString, reason);
    const QString source = AudioFixtures::path(QStringLiteral("flac"));
    QVERIFY(!source.isEmpty());
    const QString path = m_dir->filePath(fileName);
    // Two inputs of the same source let the multiplexed row map a second stream; -y overwrites the
    // target, and all source metadata is dropped except a new title.
    const auto make = [&](const QString &target, QString *error) {
        return !run(QStringLiteral("ffmpeg"),
                    QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                                QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-i"),
                                source, QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                                QStringLiteral("-metadata"), QStringLiteral("title=Old Title")} +
                        encode + QStringList{target},
                    error)
                    .isNull();
    };
    QString error;
    QVERIFY2(make(path, &error), qPrintable(error));
    if (chained) {
        const QString second = m_dir->filePath(QStringLiteral("second-") + fileName);
        QVERIFY2(make(second, &error), qPrintable(error));
        // Appending raw bytes chains a second complete Ogg stream after the first.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(fileBytes(second));
    }
    // The merge runs after any chaining, on the file as it then is.
    if (audioOnCommentPage) {
        const QByteArray merged = withCommentPageHoldingAudio(fileBytes(path));
        QVERIFY(!merged.isEmpty());
        QVERIFY(writeFile(path, merged));
    }
    // The reference for the byte check after a refused write.
    const QByteArray before = fileBytes(path);
    Proposal proposal = proposalFor(path);
    QVERIFY(proposal.track->tags());
    proposal.fix->setTitle(kNewTitle);
    if (reason.isEmpty()) {
        // Written rows must also keep the decoded audio.
        const QString audioBefore = audioMd5(path);
        QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
        const std::unique_ptr<Tags> read(GenericFormat().read(path));
        QCOMPARE(read->title(), kNewTitle);
        QCOMPARE(audioMd5(path), audioBefore);
        return;
    }
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("Taglib cannot read the whole tag of %1: %2").arg(path, reason)));
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Failed);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(before));
}

void TestTagWriting::unopenableFileFails_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileName");
    // missing uses a null array, so no file is written; zero-bytes uses a non-null empty array, so
    // an empty file exists.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("missing.mp3");
    QTest::newRow("random-bytes") << QByteArray(4096, '\x5a') << QStringLiteral("noise.flac");
    // A suffix with no readable content behind it.
    QTest::newRow("zero-bytes") << QByteArray("") << QStringLiteral("empty.ogg");
}

void TestTagWriting::unopenableFileFails()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    const QString path = m_dir->filePath(fileName);
    // Only a non-null content creates the file.
    if (!content.isNull()) {
        QVERIFY(writeFile(path, content));
    }
    Track owner;
    owner.setTags(new Tags);
    auto *fix = new Fix(&owner);
    fix->setTitle(kNewTitle);
    // The cannot-read warning is expected only when a file exists.
    if (!content.isNull()) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Taglib cannot read ") + path));
    }
    QVERIFY(formatForFile(path)->write(path, fix) == WriteResult::Failed);
    // The failing write must neither create a missing file nor delete an existing one.
    QCOMPARE(QFileInfo::exists(path), !content.isNull());
    if (!content.isNull()) {
        QCOMPARE(fileBytes(path), content);
    }
}

// Writes a fix into a file this process cannot write: the write must fail,
// warn and leave every byte in place.
static void checkFailedSave(const QString &path)
{
    // Called by the test itself when not root and by the unprivileged child otherwise.
    const QByteArray bytesBefore = fileBytes(path);
    QVERIFY(!bytesBefore.isEmpty());
    Proposal proposal = proposalFor(path);
    QVERIFY(proposal.track->tags());
    proposal.fix->setTitle(kNewTitle);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Taglib cannot save ") + path));
    // The warning names the file; any other warning text fails the row.
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Failed);
    QCOMPARE(fileBytes(path), bytesBefore);
}

void TestTagWriting::failedSaveLeavesFileAsItWas()
{
    const QString path = copyFixture(QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    // The file becomes read-only for everyone.
    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Without root, the permission bits stop the save in this process.
    if (geteuid() != 0) {
        checkFailedSave(path);
        return;
    }
    // Root writes through any permission bits: the write runs in a child
    // process as the unprivileged user "nobody".
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther));
    const QByteArray bytesBefore = fileBytes(path);
    QString output;
    // Others may list and enter the folder and read the file but write neither, so the child can
    // open the file yet cannot save it or create a copy beside it; the path reaches the child
    // through the environment variable.
    const UnprivilegedRun run = runTestFunctionAsNobody(
        QStringLiteral("failedSaveChild"), QStringLiteral("CORVALEN_FAILED_SAVE_FILE"), path, &output);
    // Without a way to run as nobody the row skips, showing why.
    if (run == UnprivilegedRun::Unavailable) {
        QSKIP(qPrintable(output));
    }
    QVERIFY2(run == UnprivilegedRun::Passed, qPrintable(output));
    // The file must keep every byte after the child's attempt.
    QCOMPARE(fileBytes(path), bytesBefore);
}

void TestTagWriting::failedSaveChild()
{
    // The path comes from the parent; without it this function is being run directly and skips.
    const QString path = QString::fromLocal8Bit(qgetenv("CORVALEN_FAILED_SAVE_FILE"));
    if (path.isEmpty()) {
        QSKIP("the unprivileged half of failedSaveLeavesFileAsItWas");
    }
    // As root the save would succeed, so the child must really have dropped root.
    QVERIFY(geteuid() != 0);
    checkFailedSave(path);
}

void TestTagWriting::saveFailingHalfWayLeavesFileAsItWas_data()
{
    QTest::addColumn<QString>("kind");
    // A second hard link keeps the file from being replaced by a copy: it is
    // rewritten in place behind a journal of its old bytes.
    QTest::addColumn<bool>("linked");
    for (const char *kind : {"mp3", "flac", "ogg", "m4a", "wv", "wma"}) {
        QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
        QTest::addRow("%s-linked", kind) << QString::fromLatin1(kind) << true;
    }
}

// A file size limit makes every write past it fail, as a full disk would,
// while the file is being rewritten with a larger tag.
void TestTagWriting::saveFailingHalfWayLeavesFileAsItWas()
{
    QFETCH(QString, kind);
    QFETCH(bool, linked);
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    if (linked) {
        const QString second = m_dir->filePath(QStringLiteral("second-name"));
        // A second hard link to the same file.
        QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    }
    const QByteArray bytesBefore = fileBytes(path);
    Proposal proposal = proposalFor(path);
    Album *album = standardAlbum();
    // The noise cover makes the tag grow past the file's room, so the file has to be rewritten.
    album->setCoverArtData(noisePngBytes(256));
    applyStandardProposal(proposal.fix, album);
    QVERIFY(proposal.fix->tagChange(QStringLiteral("coverArt"))->isChanged());

    // The limit is the current size plus 4096 bytes, below what the noise cover needs.
    struct rlimit limit;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(bytesBefore.size() + 4096);
    // Ignoring SIGXFSZ turns the signal, which would end the process, into a write error with
    // EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The warning says why.
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("Taglib cannot save %1: %2").arg(path, std::strerror(EFBIG))));
    const bool failed = formatForFile(path)->write(path, proposal.fix) == WriteResult::Failed;
    // Limit and handler are restored before any check, since a failing QVERIFY returns at once and
    // would leave the limit on for later rows.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Only checked after the limit is gone.
    QVERIFY(failed);
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(bytesBefore));
    // Nothing left behind beside it either.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), linked ? 2 : 1);

    // Without the limit the same write goes through.
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // With the limit lifted, the same Fix goes through and the noise cover is embedded.
    QCOMPARE(embeddedPictureData(path), album->coverArtData());
}

void TestTagWriting::writesThroughLinkKeepingOwnerAndMode()
{
    const QString path = copyFixture(QStringLiteral("flac"));
    QVERIFY(!path.isEmpty());
    const QByteArray encoded = QFile::encodeName(path);
    // Mode 0640, to be compared after the write.
    QCOMPARE(chmod(encoded.constData(), 0640), 0);
    if (geteuid() == 0) {
        // Root can hand the file to someone else; the write must not take it back.
        QCOMPARE(chown(encoded.constData(), 65534, 65534), 0);
    }
    struct stat before;
    // The target's mode and owner before the write.
    QCOMPARE(stat(encoded.constData(), &before), 0);
    const QString link = m_dir->filePath(QStringLiteral("link.flac"));
    // The symlink is the path handed to the reader and the writer.
    QVERIFY(QFile::link(path, link));

    Proposal proposal = proposalFor(link);
    proposal.fix->setTitle(kNewTitle);
    QVERIFY(formatForFile(link)->write(link, proposal.fix) == WriteResult::Written);

    // The link must still be a link to the same target: a write that replaced it with a regular
    // file would fail here.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QCOMPARE(read->title(), kNewTitle);
    struct stat after;
    QCOMPARE(stat(encoded.constData(), &after), 0);
    // Mode, owner and group of the target stay as they were.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TestTagWriting::hardLinkedFileStaysOneFile_data()
{
    // The new tag fits the old one's room, or the file must grow.
    QTest::addColumn<bool>("grows");
    QTest::newRow("fits") << false;
    QTest::newRow("grows") << true;
}

void TestTagWriting::hardLinkedFileStaysOneFile()
{
    QFETCH(bool, grows);
    const QString path = copyFixture(QStringLiteral("mp3"));
    QVERIFY(!path.isEmpty());
    const QString second = m_dir->filePath(QStringLiteral("second name.mp3"));
    QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
    // The size before the write, to tell whether the file grew.
    const qint64 sizeBefore = QFileInfo(path).size();

    Proposal proposal = proposalFor(path);
    proposal.fix->setTitle(kNewTitle);
    if (grows) {
        Album *album = standardAlbum();
        album->setCoverArtData(noisePngBytes(256));
        applyStandardProposal(proposal.fix, album);
    }
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);
    // The file grows only in the grows row; in fits the new title fits the existing room.
    QCOMPARE(QFileInfo(path).size() > sizeBefore, grows);
    // Only the two names remain in the folder: no temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Both names still show one file, with the new title.
    const std::unique_ptr<Tags> read(GenericFormat().read(second));
    QCOMPARE(read->title(), kNewTitle);
    // Both names show the same bytes.
    QCOMPARE(fileBytes(second), fileBytes(path));
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
    // Still two links to one inode: the write did not split the names into two files.
    QCOMPARE(status.st_nlink, nlink_t(2));
}

void TestTagWriting::grownFileReplacedByWrittenCopy_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"mp3", "flac", "ogg", "m4a", "wv", "ape", "mpc", "wma", "tta"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind);
    }
}

// A cover that does not fit the file's room for tags: the new content goes
// into a copy beside the file that is renamed over it, with the owner and
// mode of the file and nothing left behind.
void TestTagWriting::grownFileReplacedByWrittenCopy()
{
    QFETCH(QString, kind);
    const QString path = copyFixture(kind);
    QVERIFY(!path.isEmpty());
    const QByteArray encoded = QFile::encodeName(path);
    // Mode 0604, to be compared after the file is replaced.
    QCOMPARE(chmod(encoded.constData(), 0604), 0);
    struct stat before;
    QCOMPARE(stat(encoded.constData(), &before), 0);
    // Empty for kinds ffmpeg cannot decode, which skip the audio check.
    const QString audioBefore = audioMd5(path);
    const QByteArray cover = noisePngBytes(256);

    Proposal proposal = proposalFor(path);
    Album *album = standardAlbum();
    album->setCoverArtData(cover);
    applyStandardProposal(proposal.fix, album);
    QVERIFY(formatForFile(path)->write(path, proposal.fix) == WriteResult::Written);

    struct stat after;
    QCOMPARE(stat(encoded.constData(), &after), 0);
    // A new inode shows the file was replaced by a renamed copy.
    QVERIFY(after.st_ino != before.st_ino);
    QVERIFY(after.st_size > before.st_size);
    // The replacement took the file's mode.
    QCOMPARE(after.st_mode, before.st_mode);
    // The renamed copy is the only file left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    const std::unique_ptr<Tags> read(GenericFormat().read(path));
    QVERIFY(read);
    QCOMPARE(read->title(), kNewTitle);
    QCOMPARE(read->trackNumber(), kNewTrack);
    QCOMPARE(embeddedPictureData(path), cover);
    // Kinds ffmpeg can decode must keep their audio.
    if (!audioBefore.isEmpty()) {
        QCOMPARE(audioMd5(path), audioBefore);
    }

    // The same bytes as a hard-linked file gets, rewritten in place.
    const QString linked =
        AudioFixtures::copyTo(m_dir->path(), kind, QStringLiteral("linked.") + QFileInfo(path).suffix());
    // A second hard link keeps this copy from being replaced, so it is rewritten in place.
    const QString second = m_dir->filePath(QStringLiteral("second-name"));
    QCOMPARE(link(QFile::encodeName(linked).constData(), QFile::encodeName(second).constData()), 0);
    struct stat linkedBefore;
    QCOMPARE(stat(QFile::encodeName(linked).constData(), &linkedBefore), 0);
    Proposal again = proposalFor(linked);
    Album *sameAlbum = standardAlbum();
    sameAlbum->setCoverArtData(cover);
    applyStandardProposal(again.fix, sameAlbum);
    QVERIFY(formatForFile(linked)->write(linked, again.fix) == WriteResult::Written);
    struct stat linkedAfter;
    QCOMPARE(stat(QFile::encodeName(linked).constData(), &linkedAfter), 0);
    // The hard-linked file keeps its inode, since replacing it would split it from its second
    // name.
    QCOMPARE(linkedAfter.st_ino, linkedBefore.st_ino);
    // Rewriting in place and replacing by a copy must produce the same bytes.
    QCOMPARE(md5Hex(fileBytes(path)), md5Hex(fileBytes(linked)));
}

// Builds main around a QCoreApplication, since the tests need no GUI.
QTEST_GUILESS_MAIN(TestTagWriting)
#include "tst_tagwriting.moc"
