#include "services/albumartqueue.h"

#include "http/http.h"
#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "pipeline/itempointers.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QUrl>

namespace {

std::atomic<int> s_counter{0};

// Decoders fill a cut-off picture with grey and still succeed, so the end
// marker of the formats that have one is looked for as well.
bool looksComplete(const QByteArray &bytes, const QByteArray &format)
{
    if (format == "jpeg" || format == "jpg") {
        const int scan = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
        return scan >= 0 && bytes.indexOf(QByteArrayLiteral("\xFF\xD9"), scan) > scan;
    }
    if (format == "png") {
        return bytes.contains(QByteArrayLiteral("IEND"));
    }
    return true;
}

// Far beyond any cover, and a bound on what a small compressed file can make
// the decoder allocate.
constexpr qint64 kMaxPixels = 10000LL * 10000LL;

} // namespace

AlbumArtQueue::AlbumArtQueue(QObject *parent) : AlbumQueue(parent)
{
    setNumberedObjectName(this, s_counter);
}

QString AlbumArtQueue::coverProblem(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return QStringLiteral("Cover art download is empty");
    }
    if (bytes.size() > kMaxCoverBytes) {
        return QStringLiteral("Cover art is larger than 20 MB");
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !reader.canRead()) {
        return QStringLiteral("Cover art is not an image");
    }
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
        return QStringLiteral("Cover art is too large to decode");
    }
    const QImage image = reader.read();
    if (image.isNull() || !looksComplete(bytes, format)) {
        return QStringLiteral("Cover art is not an image");
    }
    return QString();
}

void AlbumArtQueue::processAlbum(Album *album)
{
    if (album->hasCoverArt()) {
        emit processed(album);
        return;
    }
    const QString address = album->coverArtUrl();
    if (address.isEmpty()) {
        emit error(album, QStringLiteral("No cover art"));
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid()) {
        emit error(album, QStringLiteral("Invalid cover art URL :") + address);
        return;
    }
    QObject *reply = Http::instance()->get(url);
    reply->setProperty("album", QVariant::fromValue(AlbumPointer(album)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(imageDownloaded(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(imageDownloadError(QString)));
}

void AlbumArtQueue::imageDownloaded(const QByteArray &bytes)
{
    Album *album = itemProperty<Album>(sender(), "album");
    const QString problem = coverProblem(bytes);
    if (!problem.isEmpty()) {
        emit error(album, problem);
        return;
    }
    if (album) {
        album->setCoverArtData(bytes);
    }
    emit processed(album);
}

void AlbumArtQueue::imageDownloadError(const QString &message)
{
    emit error(itemProperty<Album>(sender(), "album"), message);
}
