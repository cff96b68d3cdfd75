/*
 * Shows the folders as a left-to-right wrapping grid of same-sized items drawn by the folder
 * delegate, where each click toggles an item's selection.
 */
#include "app/folderlistview.h"

#include "app/folderitemdelegate.h"

#include <QFontMetrics>

FolderListView::FolderListView(QWidget *parent) : BaseListView(parent)
{
    setSpacing(15);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::MultiSelection);
    setItemDelegate(new FolderItemDelegate(this));
    // The minimum size follows the font: 50 by 30 widths of "m".
    const int m = fontMetrics().horizontalAdvance(QLatin1Char('m'));
    setMinimumSize(50 * m, 30 * m);
}
