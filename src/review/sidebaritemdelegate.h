/*
 * Declares the sidebar's delegate. It takes over the base class's constructors, sets row heights
 * through sizeHint and divides painting between a private header path and a private item path.
 */
#pragma once

#include <QStyledItemDelegate>

// Paints the sidebar's section headers and its items with their count badges.
class SidebarItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintItem(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
};
