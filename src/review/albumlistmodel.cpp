/*
 * A flat list model of albums that answers only Qt::UserRole, with one guarded pointer per row.
 * Each pointer is built from a QPointer that becomes null once its album is deleted.
 */
#include "review/albumlistmodel.h"

#include "model/album.h"
#include "pipeline/itempointers.h"

AlbumListModel::AlbumListModel(QObject *parent) : QAbstractListModel(parent)
{
    registerItemPointerTypes();
}

int AlbumListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_albums.size();
}

QVariant AlbumListModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || role != Qt::UserRole || row < 0 || row >= m_albums.size()) {
        return QVariant();
    }
    return QVariant::fromValue(AlbumPointer(m_guards.at(row)));
}

void AlbumListModel::setAlbums(const QList<Album *> &albums)
{
    beginResetModel();
    m_albums = albums;
    // The guards are rebuilt in the same order as m_albums, so a row indexes both lists alike.
    m_guards.clear();
    m_guards.reserve(albums.size());
    for (Album *album : albums) {
        m_guards.append(QPointer<Album>(album));
    }
    endResetModel();
}
