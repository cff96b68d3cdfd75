/*
 * Checks picture bytes before they become a cover, and reads, writes and removes cover files
 * through the cache's relative-path layer. checked() looks up a SHA-1 digest among the eight
 * latest verdicts and otherwise runs check(). check() takes JPEG and PNG by their signature, sizes
 * the picture from its header, decodes it in full and converts any other raster format to JPEG.
 * The file functions all go through relativePath(), so a path outside the cover folder does
 * nothing and reads as empty. readFile() and fileIdentity() describe a file by the same device,
 * inode, size and time string, so their results can be compared.
 */
#include "model/coverfile.h"

#include "model/artist.h"
#include "model/cachefile.h"
#include "model/fileidentity.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>

#include <deque>
#include <mutex>

namespace Cover {

namespace {

// Decoders fill a cut-off picture with grey and still succeed, so the end marker of each format is
// looked for as well.
bool looksComplete(const QByteArray &bytes, const QByteArray &format)
{
    // A JPEG counts as whole only when the last occurrence of the first marker has the second
    // marker somewhere after it; searching from the last one keeps an earlier pair from vouching
    // for a cut-off tail.
    if (format == "jpeg") {
        const int scan = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
        return scan >= 0 && bytes.indexOf(QByteArrayLiteral("\xFF\xD9"), scan) > scan;
    }
    // A PNG needs only the closing chunk name somewhere in its bytes.
    if (format == "png") {
        return bytes.contains(QByteArrayLiteral("IEND"));
    }
    // Formats without a known end marker pass, including the empty format that check() gives a
    // picture it converts.
    return true;
}

// Vector pictures carry scripts and reach for other files: never a cover.
bool isVector(const QByteArray &bytes)
{
    // Only the first 4096 bytes are searched, lowercased, so the tests ignore case and a large
    // raster file costs little.
    const QByteArray head = bytes.left(4096).toLower();
    return head.contains("<svg") || head.startsWith("%pdf") || head.startsWith("%!");
}

Picture refused(const QString &problem)
{
    Picture picture;
    picture.problem = problem;
    return picture;
}

// Absolute cover path to the cache-relative one; empty when it is not below the cover folder.
QString relativePath(const QString &path)
{
    const QString root = cacheLocation() + QLatin1Char('/');
    // Both prefixes are required: the cover folder, and the cache root with its slash, since the
    // relative part is cut right after that root.
    if (!path.startsWith(coverArtCacheDir()) || !path.startsWith(root)) {
        return QString();
    }
    const QString relative = path.mid(root.size());
    // Example: the root plus "art/a.jpg" gives "art/a.jpg"; a relative part that CacheFile refuses
    // gives empty as well.
    return CacheFile::isSafeRelativePath(relative) ? relative : QString();
}

} // namespace

QByteArray mimeTypeOf(const QByteArray &bytes)
{
    // Only the leading signature is looked at; a match says nothing of whether the rest decodes.
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return QByteArrayLiteral("image/jpeg");
    }
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        return QByteArrayLiteral("image/png");
    }
    return QByteArray();
}

namespace {

Picture check(const QByteArray &bytes);

// What the last pictures checked came to, by their digest, so that the tracks of an album (and the
// album art queue before them) decode its cover once, not once each.
struct Verdicts
{
    struct Verdict
    {
        QByteArray digest;
        QByteArray mimeType;
        QByteArray converted; // only when the picture became JPEG
        QString problem;
    };
    std::mutex mutex;
    std::deque<Verdict> recent;
};

Verdicts &verdicts()
{
    // Allocated once and never deleted, so it stays usable while other statics are destroyed.
    static Verdicts *const instance = new Verdicts;
    return *instance;
}

} // namespace

Picture checked(const QByteArray &bytes)
{
    // Empty and oversized bytes are refused by check() without hashing and are not remembered.
    if (bytes.isEmpty() || bytes.size() > kMaxBytes) {
        return check(bytes);
    }
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    Verdicts &known = verdicts();
    {
        const std::lock_guard<std::mutex> locker(known.mutex);
        // A hit rebuilds the Picture: the caller's bytes when no conversion was kept, else the
        // converted JPEG; a refusal carries only its problem.
        for (const Verdicts::Verdict &verdict : known.recent) {
            if (verdict.digest == digest) {
                Picture picture;
                picture.problem = verdict.problem;
                if (verdict.problem.isEmpty()) {
                    picture.bytes = verdict.converted.isEmpty() ? bytes : verdict.converted;
                    picture.mimeType = verdict.mimeType;
                }
                return picture;
            }
        }
    }
    // Decoding runs outside the lock, so two threads with the same new bytes may both decode and
    // both record a verdict; a later lookup finds the newer one first.
    const Picture picture = check(bytes);
    Verdicts::Verdict verdict;
    verdict.digest = digest;
    verdict.mimeType = picture.mimeType;
    verdict.problem = picture.problem;
    // Only a conversion is stored; JPEG and PNG kept as given reuse the caller's bytes on a hit,
    // which the matching digest vouches for.
    if (!picture.isNull() && picture.bytes != bytes) {
        verdict.converted = picture.bytes;
    }
    const std::lock_guard<std::mutex> locker(known.mutex);
    known.recent.push_front(verdict);
    // At most eight verdicts are kept, newest first: a ninth pushes out the oldest.
    while (known.recent.size() > 8) {
        known.recent.pop_back();
    }
    return picture;
}

namespace {

Picture check(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return refused(QStringLiteral("Cover art download is empty"));
    }
    if (bytes.size() > kMaxBytes) {
        return refused(QStringLiteral("Cover art is larger than 20 MB"));
    }
    const QByteArray mimeType = mimeTypeOf(bytes);
    // Vector data is refused here only when no JPEG or PNG signature was found; a signature
    // decides first.
    if (mimeType.isEmpty() && isVector(bytes)) {
        return refused(QStringLiteral("Cover art is not a JPEG or PNG picture"));
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // By the signature: JPEG and PNG are told by it, and nothing else may pass for them.
    const QByteArray format = mimeType == "image/jpeg"  ? QByteArrayLiteral("jpeg")
                              : mimeType == "image/png" ? QByteArrayLiteral("png")
                                                        : QByteArray();
    if (!format.isEmpty()) {
        reader.setFormat(format);
        // With the format pinned, bytes that start like JPEG or PNG but hold something else fail
        // to decode instead of being read as another format.
        reader.setDecideFormatFromContent(false);
    } else {
        reader.setDecideFormatFromContent(true);
        const QByteArray found = reader.format().toLower();
        if (found.isEmpty() || !reader.canRead()) {
            return refused(QStringLiteral("Cover art is not an image"));
        }
        if (found == "svg" || found == "svgz" || found == "pdf") {
            return refused(QStringLiteral("Cover art is not a JPEG or PNG picture"));
        }
    }
    // From the header, before a single pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return refused(QStringLiteral("Cover art is not an image"));
    }
    // The product is taken in 64 bits: 50000 × 50000 = 2.5e9 would not fit an int but is still
    // compared correctly against kMaxPixels.
    if (qint64(size.width()) * size.height() > kMaxPixels) {
        return refused(QStringLiteral("Cover art is too large to decode"));
    }
    const QImage image = reader.read();
    // A decode whose size differs from what the header promised, or a JPEG or PNG without its end
    // marker, counts as no image.
    if (image.isNull() || image.size() != size || !looksComplete(bytes, format)) {
        return refused(QStringLiteral("Cover art is not an image"));
    }
    Picture picture;
    if (!format.isEmpty()) {
        // JPEG and PNG keep their exact bytes; nothing is re-encoded.
        picture.bytes = bytes;
        picture.mimeType = mimeType;
        return picture;
    }
    // GIF, BMP and the like: players and tag readers expect JPEG or PNG.
    QBuffer out(&picture.bytes);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    // JPEG holds no alpha, so a picture with an alpha channel is converted to RGB32 before it is
    // written at quality 90.
    QImage opaque = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    // An empty buffer after a reported success is refused too.
    if (!writer.write(opaque) || picture.bytes.isEmpty()) {
        return refused(QStringLiteral("Cover art is not an image"));
    }
    picture.mimeType = QByteArrayLiteral("image/jpeg");
    return picture;
}

} // namespace

namespace {

QByteArray identityOf(const struct stat &info)
{
    const FileIdentity file = FileIdentity::of(info);
    // Example: device 2049, inode 12, size 5000 and a time of 7 ns give "2049:12:5000:7".
    return QByteArray::number(file.device) + ':' + QByteArray::number(file.inode) + ':' +
           QByteArray::number(file.size) + ':' + QByteArray::number(file.modifiedNs);
}

} // namespace

QByteArray readFile(const QString &path, QByteArray *identity)
{
    const QString relative = relativePath(path);
    QByteArray bytes;
    struct stat info;
    if (relative.isEmpty() ||
        CacheFile::read(relative, kMaxBytes, &bytes, &info) != CacheFile::ReadResult::Read) {
        return QByteArray();
    }
    if (identity) {
        *identity = identityOf(info);
    }
    return bytes;
}

QByteArray fileIdentity(const QString &path)
{
    const QString relative = relativePath(path);
    struct stat info;
    CacheFile::Fd file(relative.isEmpty() ? -1 : CacheFile::openRegular(relative, &info));
    // The same bounds as fileExists(): a refused path passes -1 as the descriptor, and empty or
    // oversized files have no identity.
    if (file.fd < 0 || info.st_size <= 0 || info.st_size > kMaxBytes) {
        return QByteArray();
    }
    return identityOf(info);
}

bool fileExists(const QString &path)
{
    const QString relative = relativePath(path);
    struct stat info;
    CacheFile::Fd file(relative.isEmpty() ? -1 : CacheFile::openRegular(relative, &info));
    // An empty file is no cover, and a larger one is never read.
    return file.fd >= 0 && info.st_size > 0 && info.st_size <= kMaxBytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    const QString relative = relativePath(path);
    // A path outside the cover folder writes nothing and gives false; removeFile() behaves the
    // same way.
    return !relative.isEmpty() && CacheFile::write(relative, bytes);
}

bool removeFile(const QString &path)
{
    const QString relative = relativePath(path);
    return !relative.isEmpty() && CacheFile::remove(relative);
}

QImage decode(const QByteArray &bytes, const QSize &size)
{
    if (bytes.isEmpty()) {
        return QImage();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Unlike check(), the format comes from the content alone, with no signature pinning and no
    // end-marker test; only the header's pixel bound is applied before decoding.
    reader.setDecideFormatFromContent(true);
    const QSize full = reader.size();
    if (!full.isValid() || qint64(full.width()) * full.height() > kMaxPixels) {
        return QImage();
    }
    if (size.isValid() && !size.isEmpty()) {
        // The scaled size is used as given, so a size with another aspect ratio than the picture's
        // stretches it.
        reader.setScaledSize(size);
    }
    return reader.read();
}

} // namespace Cover
