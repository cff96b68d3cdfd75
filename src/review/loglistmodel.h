#pragma once

#include <QAbstractListModel>

// A read-only view of the run's log entries; it reads Core's list whenever the view asks.
class LogListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit LogListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The message as display text and the entry as a LogPointer under Qt::UserRole.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
