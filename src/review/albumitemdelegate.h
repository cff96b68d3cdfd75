#pragma once

#include <QStyledItemDelegate>

class Album;

// One album tile: cover, title, tick box and the identified-tracks badge.
class AlbumItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit AlbumItemDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The album's tracks are all to be fixed or all left alone.
    static bool showsTickBox(const Album *album);
};
