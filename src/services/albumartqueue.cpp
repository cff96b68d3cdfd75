#include "services/albumartqueue.h"

#include "http/http.h"
#include "model/album.h"
#include "model/release.h" // album.h's inline accessors need the complete type
#include "pipeline/itempointers.h"
#include "services/serviceoutage.h"

#include <QFutureInterface>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <memory>
#include <mutex>

namespace {

std::atomic<int> s_counter{0};

// Debian's Qt is not instrumented, so neither the pool's queue nor a future's result store is a
// hand-over that a thread checker sees: a check reaches its pool thread through this lock (the task
// is made under it and takes it before anything else), and its picture comes back under the
// check's own lock; the future only tells that it is there.
std::mutex s_handOver;

struct Check
{
    std::mutex mutex;
    Cover::Picture picture;
};

} // namespace

AlbumArtQueue::AlbumArtQueue(QObject *parent)
    : AlbumQueue(parent), m_outage(new ServiceOutage(QStringLiteral("The cover art service"),
                                                     ServiceOutage::kFailuresInARow, this))
{
    setNumberedObjectName(this, s_counter);
}

QString AlbumArtQueue::coverProblem(const QByteArray &bytes)
{
    return Cover::checked(bytes).problem;
}

void AlbumArtQueue::checkLater(const QByteArray &bytes,
                               const std::function<void(const Cover::Picture &)> &done)
{
    auto check = std::make_shared<Check>();
    auto *watcher = new QFutureWatcher<void>(this);
    auto *timer = new QTimer(watcher);
    timer->setSingleShot(true);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done, check] {
        watcher->deleteLater();
        Cover::Picture picture;
        {
            const std::lock_guard<std::mutex> lock(check->mutex);
            picture = check->picture;
        }
        done(picture);
    });
    connect(timer, &QTimer::timeout, this, [watcher, done] {
        // The decode goes on to its end on the pool, bounded by the pixel limit; its result is dropped.
        watcher->disconnect();
        watcher->deleteLater();
        Cover::Picture late;
        late.problem = QStringLiteral("Cover art took too long to decode");
        done(late);
    });
    QFutureInterface<void> finished;
    finished.reportStarted();
    watcher->setFuture(finished.future());
    timer->start(m_checkTimeout);
    std::function<void()> task;
    {
        const std::lock_guard<std::mutex> lock(s_handOver);
        task = [check, bytes, finished]() mutable {
            {
                const std::lock_guard<std::mutex> lock(s_handOver);
            }
            Cover::Picture picture = Cover::checked(bytes);
            {
                const std::lock_guard<std::mutex> lock(check->mutex);
                check->picture = std::move(picture);
            }
            finished.reportFinished();
        };
    }
    QThreadPool::globalInstance()->start(std::move(task));
}

void AlbumArtQueue::processAlbum(Album *album)
{
    if (!album->hasCoverArt()) {
        download(album);
        return;
    }
    const QString path = album->coverArtPath();
    const QByteArray bytes = Cover::readFile(path);
    const AlbumPointer guard(album);
    checkLater(bytes, [this, guard, path](const Cover::Picture &picture) {
        Album *album = guard.data();
        if (!album) {
            emit processed(nullptr);
            return;
        }
        if (!picture.isNull()) {
            emit processed(album);
            return;
        }
        // Left by an earlier run, or put there: it is fetched anew.
        qWarning().noquote() << "Removing cover file" << path << "of" << album->toString() << ":"
                             << picture.problem;
        Cover::removeFile(path);
        download(album);
    });
}

void AlbumArtQueue::download(Album *album)
{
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
    if (m_outage->isDown()) {
        emit error(album, m_outage->endedLookupError());
        return;
    }
    QObject *reply = Http::instance()->get(url);
    m_outage->watch(reply);
    reply->setProperty("album", QVariant::fromValue(AlbumPointer(album)));
    connect(reply, SIGNAL(data(QByteArray)), this, SLOT(imageDownloaded(QByteArray)));
    connect(reply, SIGNAL(error(QString)), this, SLOT(imageDownloadError(QString)));
}

void AlbumArtQueue::imageDownloaded(const QByteArray &bytes)
{
    const AlbumPointer guard(itemProperty<Album>(sender(), "album"));
    checkLater(bytes, [this, guard](const Cover::Picture &picture) {
        Album *album = guard.data();
        if (picture.isNull()) {
            emit error(album, picture.problem);
            return;
        }
        if (album && !album->setCoverArtData(picture.bytes)) {
            emit warning(album, QStringLiteral("The cover of %1 could not be written to %2")
                                    .arg(album->toString(), album->coverArtPath()));
        }
        emit processed(album);
    });
}

void AlbumArtQueue::imageDownloadError(const QString &message)
{
    emit error(itemProperty<Album>(sender(), "album"), message);
}
