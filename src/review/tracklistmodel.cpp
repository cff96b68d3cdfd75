/*
 * Serves album header objects and track objects to a view, one row each, in the order given.
 * Beside the raw pointers it keeps a guarded pointer per row, so a row whose object was deleted
 * reads as null instead of dangling. Roles carry the row kind and the guarded pointer, and album
 * rows get no flags, so they can't be selected or edited. setList replaces everything with a model
 * reset, while moveRowsTo reaches a new order one row at a time. m_rows and m_guards must keep the
 * same length and order, so every change touches both.
 */
#include "review/tracklistmodel.h"

#include "model/album.h"
#include "model/track.h"
#include "pipeline/itempointers.h"

#include <QSet>

TrackListModel::TrackListModel(QObject *parent) : QAbstractListModel(parent)
{
    registerItemPointerTypes();
}

int TrackListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

bool TrackListModel::isAlbumRow(int row) const
{
    // A deleted object reads as null here, so its row counts as a track row; the class name must
    // match "Album" exactly.
    const QObject *object = m_guards.at(row).data();
    return object && qstrcmp(object->metaObject()->className(), "Album") == 0;
}

QVariant TrackListModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_rows.size()) {
        return QVariant();
    }
    if (role == Qt::UserRole) {
        return isAlbumRow(row);
    }
    if (role == Qt::UserRole + 1) {
        QObject *object = m_guards.at(row).data();
        if (isAlbumRow(row)) {
            // For a deleted object both casts get null, so callers receive an empty pointer and
            // must check it.
            return QVariant::fromValue(AlbumPointer(qobject_cast<Album *>(object)));
        }
        return QVariant::fromValue(TrackPointer(qobject_cast<Track *>(object)));
    }
    // Why a track could not be identified or written; a row without a reason has no tooltip.
    if (role == Qt::ToolTipRole && !isAlbumRow(row)) {
        if (const auto *track = qobject_cast<const Track *>(m_guards.at(row).data())) {
            const QString reason = track->statusMessage();
            return reason.isEmpty() ? QVariant() : QVariant(reason);
        }
    }
    return QVariant();
}

Qt::ItemFlags TrackListModel::flags(const QModelIndex &index) const
{
    const int row = index.row();
    if (index.isValid() && row >= 0 && row < m_rows.size() && isAlbumRow(row)) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

void TrackListModel::setList(const QList<QObject *> &rows)
{
    beginResetModel();
    m_rows = rows;
    m_guards.clear();
    m_guards.reserve(rows.size());
    for (QObject *object : rows) {
        m_guards.append(QPointer<QObject>(object));
    }
    endResetModel();
}

void TrackListModel::moveRowsTo(const QList<QObject *> &rows)
{
    const QSet<QObject *> wanted(rows.cbegin(), rows.cend());
    // Walking from the end means a removal never shifts a row that has yet to be visited.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (!wanted.contains(m_rows.at(row))) {
            beginRemoveRows(QModelIndex(), row, row);
            m_rows.removeAt(row);
            m_guards.removeAt(row);
            endRemoveRows();
        }
    }
    // After the removals every remaining row is wanted, and rows before `row` already match the
    // target.
    for (int row = 0; row < rows.size(); ++row) {
        QObject *object = rows.at(row);
        if (row < m_rows.size() && m_rows.at(row) == object) {
            continue;
        }
        // The search starts at `row`, so any hit lies below it and the move is always upward,
        // which beginMoveRows accepts with `row` as destination. Example: [A,B,C] to [C,A,B]: C is
        // found at 2 and moved to 0, after which rows 1 and 2 already match.
        const int from = m_rows.indexOf(object, row);
        if (from < 0) {
            beginInsertRows(QModelIndex(), row, row);
            m_rows.insert(row, object);
            m_guards.insert(row, QPointer<QObject>(object));
            endInsertRows();
        } else {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
            m_rows.move(from, row);
            m_guards.move(from, row);
            endMoveRows();
        }
    }
}

void TrackListModel::emitDataChanged(const QModelIndex &index)
{
    emit dataChanged(index, index);
}

void TrackListModel::emitDataChanged(int row)
{
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

void TrackListModel::emitLayoutChanged()
{
    // Nothing changes between the two signals; views re-query row sizes and repaint without any
    // index moving.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
