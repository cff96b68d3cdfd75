#pragma once

#include "pipeline/albumqueue.h"

#include <QByteArray>
#include <QString>

// Downloads the cover at each album's cover address and keeps it as the
// album's cover file, once it is known to be a picture.
class AlbumArtQueue : public AlbumQueue
{
    Q_OBJECT

public:
    explicit AlbumArtQueue(QObject *parent = nullptr);

    static constexpr qint64 kMaxCoverBytes = 20 * 1024 * 1024;

    // Empty when bytes are acceptable as a cover file, else why not.
    static QString coverProblem(const QByteArray &bytes);

public slots:
    void imageDownloaded(const QByteArray &bytes);
    void imageDownloadError(const QString &message);

protected:
    void processAlbum(Album *album) override;
};
