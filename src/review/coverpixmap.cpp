/*
 * Reads an album's cover and decodes it straight at its shown pixel size, rescaling afterwards
 * only when the decoder could not reach that size exactly.
 */
#include "review/coverpixmap.h"

#include "model/album.h"
#include "model/coverfile.h"
#include "model/option.h"

#include <QImage>
#include <QImageReader>

#include <utility>

QPixmap scaledCoverPixmap(const Album *album, const QSize &size, qreal ratio)
{
    const Option *albumArt = Option::forKey(QStringLiteral("albumart"));
    if (!album || !albumArt || !albumArt->value()) {
        return QPixmap();
    }
    // The logical size times the density: a 100 x 100 tile at ratio 2 asks for 200 x 200 pixels.
    const QSize pixels = size * ratio;
    QImage image = Cover::decode(Cover::readFile(album->coverArtPath()), pixels);
    if (image.isNull()) {
        return QPixmap();
    }
    if (image.size() != pixels) {
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The pixmap takes the decoded pixels over rather than a copy of them.
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}
