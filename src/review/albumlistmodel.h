#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

class Album;

// The albums of a grid. Owns none of them.
class AlbumListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit AlbumListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::UserRole: the row's guarded album pointer.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setAlbums(const QList<Album *> &albums);
    const QList<Album *> &albums() const { return m_albums; }

private:
    QList<Album *> m_albums;
    // An album may be deleted while the grid shows it.
    QList<QPointer<Album>> m_guards;
};
