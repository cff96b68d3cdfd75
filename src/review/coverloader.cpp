#include "review/coverloader.h"

#include "model/album.h"
#include "model/option.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>
#include <QVariant>

namespace {

constexpr int kBatch = 16;

QImage readScaled(const QString &path, const QSize &pixels)
{
    QImageReader reader(path);
    if (!reader.canRead()) {
        return QImage();
    }
    reader.setScaledSize(pixels);
    QImage image = reader.read();
    if (!image.isNull() && image.size() != pixels) {
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace

CoverLoader::CoverLoader(const QByteArray &property, QObject *parent)
    : QObject(parent), m_property(property), m_pool(new QThreadPool(this)),
      m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    // Leaves the rest of the machine to the run's other work.
    m_pool->setMaxThreadCount(2);
}

CoverLoader::~CoverLoader()
{
    cancel();
    m_pool->waitForDone();
}

void CoverLoader::cancel()
{
    m_cancelled->store(true);
    m_pool->clear();
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
}

void CoverLoader::load(const QList<Album *> &albums, const QSize &size, qreal ratio)
{
    cancel();
    const Option *albumArt = Option::forKey(QStringLiteral("albumart"));
    if (!albumArt || !albumArt->value()) {
        return;
    }
    struct Job
    {
        QPointer<Album> album;
        QString path;
    };
    // Paths are taken here, on the albums' thread; the workers touch no album.
    QList<Job> jobs;
    for (Album *album : albums) {
        if (album && !album->property(m_property.constData()).isValid()) {
            jobs.append({QPointer<Album>(album), album->coverArtPath()});
        }
    }
    const QSize pixels = size * ratio;
    const std::shared_ptr<std::atomic<bool>> cancelled = m_cancelled;
    const QPointer<CoverLoader> self(this);
    const QByteArray property = m_property;
    for (int first = 0; first < jobs.size(); first += kBatch) {
        const QList<Job> batch = jobs.mid(first, kBatch);
        m_pool->start([batch, pixels, ratio, cancelled, self, property] {
            QList<QImage> images;
            for (const Job &job : batch) {
                if (cancelled->load()) {
                    return;
                }
                images.append(readScaled(job.path, pixels));
            }
            // Pictures become pixmaps, and albums are touched, on the application's thread only.
            QMetaObject::invokeMethod(
                qApp,
                [batch, images, ratio, cancelled, self, property] {
                    if (cancelled->load() || !self) {
                        return;
                    }
                    for (int i = 0; i < batch.size(); ++i) {
                        Album *album = batch.at(i).album.data();
                        if (!album || album->property(property.constData()).isValid()) {
                            continue;
                        }
                        QPixmap pixmap = QPixmap::fromImage(images.at(i));
                        pixmap.setDevicePixelRatio(ratio);
                        album->setProperty(property.constData(), QVariant::fromValue(pixmap));
                    }
                    emit self->loaded();
                },
                Qt::QueuedConnection);
        });
    }
}
