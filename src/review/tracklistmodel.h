#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

// Album header rows and track rows, in display order. Owns none of them.
class TrackListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TrackListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::UserRole: the row is an album header; Qt::UserRole + 1: its guarded pointer.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setList(const QList<QObject *> &rows);
    // Turns the list into `rows` by removing, inserting and moving single rows, so that
    // views keep their editors, selection and current row on the same objects.
    void moveRowsTo(const QList<QObject *> &rows);
    const QList<QObject *> &list() const { return m_rows; }

public slots:
    void emitDataChanged(const QModelIndex &index);
    void emitDataChanged(int row);
    void emitLayoutChanged();

private:
    bool isAlbumRow(int row) const;

    QList<QObject *> m_rows;
    // Kept beside the rows: an entry may be deleted while the list shows it.
    QList<QPointer<QObject>> m_guards;
};
