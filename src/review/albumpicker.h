#pragma once

#include <QDialog>
#include <QPointer>

class Album;
class AlbumListView;
class Fix;
class QAction;
class QModelIndex;
class QTabBar;

// "Pick an Album": the run's incomplete albums a track can be moved to,
// those of the track album's artist first.
class AlbumPicker : public QDialog
{
    Q_OBJECT

public:
    explicit AlbumPicker(QWidget *parent = nullptr);

    void loadAlbums(Fix *fix);
    bool eventFilter(QObject *object, QEvent *event) override;

    QTabBar *tabBar() const { return m_tabBar; }
    AlbumListView *albumListView() const { return m_albumListView; }

signals:
    void albumPicked(Album *album);

public slots:
    void tabChanged(int index);
    void itemActivated(const QModelIndex &index);

private:
    QPointer<Fix> m_fix;
    QTabBar *m_tabBar;
    QAction *m_tabAction;
    AlbumListView *m_albumListView;
    bool m_picked = false;
};
