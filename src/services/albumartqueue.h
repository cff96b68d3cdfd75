#pragma once

#include "model/coverfile.h"
#include "pipeline/albumqueue.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>

class ServiceOutage;

// Downloads the cover at each album's cover address and keeps it as the
// album's cover file, once it is known to be a picture. A cover file left by
// an earlier run passes the same checks before it is taken.
class AlbumArtQueue : public AlbumQueue
{
    Q_OBJECT

public:
    explicit AlbumArtQueue(QObject *parent = nullptr);

    static constexpr qint64 kMaxCoverBytes = Cover::kMaxBytes;

    // Empty when bytes are acceptable as a cover file, else why not.
    static QString coverProblem(const QByteArray &bytes);

    // The longest a picture may take to be checked; it is checked on a thread
    // of the pool, so the queue's own thread stays free meanwhile.
    int checkTimeout() const { return m_checkTimeout; }
    void setCheckTimeout(int milliseconds) { m_checkTimeout = milliseconds; }

public slots:
    void imageDownloaded(const QByteArray &bytes);
    void imageDownloadError(const QString &message);

protected:
    void processAlbum(Album *album) override;

private:
    ServiceOutage *const m_outage;
    void download(Album *album);
    // Runs Cover::checked off this thread and calls done on this thread, or
    // done with a problem once checkTimeout() has passed.
    void checkLater(const QByteArray &bytes, const std::function<void(const Cover::Picture &)> &done);

    int m_checkTimeout = 20000;
};
