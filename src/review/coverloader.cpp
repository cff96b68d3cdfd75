#include "review/coverloader.h"

#include "model/album.h"
#include "model/coverfile.h"
#include "model/option.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

constexpr int kThreads = 2;

QImage readScaled(const QString &path, const QSize &pixels)
{
    // Through the cover file rules: a FIFO or a link there must not hold a reader (and the window
    // that joins it) for good.
    QImage image = Cover::decode(Cover::readFile(path), pixels);
    if (!image.isNull() && image.size() != pixels) {
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace

// What one load shares between the application's thread and the readers. The
// readers see only the paths and the results, under the mutex; the albums and
// the loader are touched on the application's thread alone.
struct CoverLoader::Inbox
{
    std::mutex mutex;
    std::atomic<bool> stopped{false};
    QStringList paths;
    int next = 0;
    QList<QPair<int, QImage>> results;
    QSize pixels;

    // Application's thread only.
    QList<QPointer<Album>> albums;
    QPointer<CoverLoader> owner;
    QByteArray property;
    qreal ratio = 1;
};

CoverLoader::CoverLoader(const QByteArray &property, QObject *parent) : QObject(parent), m_property(property)
{}

CoverLoader::~CoverLoader()
{
    stop();
}

void CoverLoader::stop()
{
    if (m_inbox) {
        m_inbox->stopped.store(true);
    }
    for (std::thread &thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
    m_inbox.reset();
}

void CoverLoader::load(const QList<Album *> &albums, const QSize &size, qreal ratio)
{
    stop();
    const Option *albumArt = Option::forKey(QStringLiteral("albumart"));
    if (!albumArt || !albumArt->value()) {
        return;
    }
    auto inbox = std::make_shared<Inbox>();
    inbox->pixels = size * ratio;
    inbox->owner = this;
    inbox->property = m_property;
    inbox->ratio = ratio;
    for (Album *album : albums) {
        if (album && !album->property(m_property.constData()).isValid()) {
            inbox->albums.append(QPointer<Album>(album));
            inbox->paths.append(album->coverArtPath());
        }
    }
    if (inbox->paths.isEmpty()) {
        return;
    }
    m_inbox = inbox;

    const auto deliver = [inbox] {
        QList<QPair<int, QImage>> results;
        {
            std::lock_guard<std::mutex> lock(inbox->mutex);
            results.swap(inbox->results);
        }
        CoverLoader *owner = inbox->owner.data();
        if (!owner || inbox->stopped.load()) {
            return;
        }
        for (QPair<int, QImage> &result : results) {
            Album *album = inbox->albums.at(result.first).data();
            if (!album || album->property(inbox->property.constData()).isValid()) {
                continue;
            }
            // Pixmaps belong to the application's thread. The pixmap takes the reader's pixels
            // over: a copy would be fresh memory written on this thread, cover after cover.
            QPixmap pixmap = QPixmap::fromImage(std::move(result.second));
            pixmap.setDevicePixelRatio(inbox->ratio);
            album->setProperty(inbox->property.constData(), QVariant::fromValue(pixmap));
        }
        emit owner->loaded();
    };
    const auto read = [inbox, deliver] {
        for (;;) {
            QString path;
            QSize pixels;
            int index = 0;
            {
                std::lock_guard<std::mutex> lock(inbox->mutex);
                if (inbox->stopped.load() || inbox->next >= inbox->paths.size()) {
                    return;
                }
                index = inbox->next++;
                path = inbox->paths.at(index);
                pixels = inbox->pixels;
            }
            QImage image = readScaled(path, pixels);
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(inbox->mutex);
                first = inbox->results.isEmpty();
                inbox->results.append(qMakePair(index, image));
            }
            // One posted call takes every result that waits.
            if (first) {
                QMetaObject::invokeMethod(qApp, deliver, Qt::QueuedConnection);
            }
        }
    };
    for (int i = 0; i < kThreads; ++i) {
        m_threads.emplace_back(read);
    }
}
