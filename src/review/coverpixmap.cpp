#include "review/coverpixmap.h"

#include "model/album.h"
#include "model/option.h"

#include <QImage>
#include <QImageReader>

QPixmap scaledCoverPixmap(const Album *album, const QSize &size, qreal ratio)
{
    const Option *albumArt = Option::forKey(QStringLiteral("albumart"));
    if (!album || !albumArt || !albumArt->value()) {
        return QPixmap();
    }
    QImageReader reader(album->coverArtPath());
    if (!reader.canRead()) {
        return QPixmap();
    }
    const QSize pixels = size * ratio;
    reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (image.isNull()) {
        return QPixmap();
    }
    if (image.size() != pixels) {
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}
