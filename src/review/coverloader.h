#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>

class Album;
class QThreadPool;

// Reads the covers of a view's albums on threads of its own, ahead of
// painting, and keeps each under the album's property as the view's delegate
// does; scrolling to an album then finds its picture ready. The delegate still
// reads a cover itself when it gets there first.
class CoverLoader : public QObject
{
    Q_OBJECT

public:
    CoverLoader(const QByteArray &property, QObject *parent);
    ~CoverLoader() override;

    // Starts over with these albums; covers already kept are skipped.
    void load(const QList<Album *> &albums, const QSize &size, qreal ratio);

signals:
    void loaded();

private:
    void cancel();

    const QByteArray m_property;
    QThreadPool *m_pool;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};
