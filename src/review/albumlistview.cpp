/*
 * Shows albums as a wrapping grid of uniform tiles drawn by AlbumItemDelegate, with no selection.
 * After each model reset, covers are loaded into the album property that the delegate reads, and
 * the viewport repaints as they arrive. A click or Space on a tile's tick box toggles the album's
 * fix and repaints that tile. Return emits clicked(), and other clicks and keys go to the base
 * view.
 */
#include "review/albumlistview.h"

#include "kit/painting.h"
#include "model/album.h"
#include "model/trackstatusinfo.h"
#include "pipeline/itempointers.h"
#include "review/albumitemdelegate.h"
#include "review/albumlistmodel.h"
#include "review/coverloader.h"

#include <QKeyEvent>
#include <QMouseEvent>

AlbumListView::AlbumListView(QWidget *parent) : BaseListView(parent), m_model(new AlbumListModel(this))
{
    setModel(m_model);
    m_delegate = new AlbumItemDelegate(this);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSpacing(10);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    // Mouse tracking lets mouseMoveEvent() set the hand cursor over tiles without a button held
    // down.
    setAttribute(Qt::WA_MouseTracking);

    auto *loader = new CoverLoader(QByteArrayLiteral("gridPixmap"), this);
    connect(m_model, &QAbstractItemModel::modelReset, loader,
            [this, loader] { loader->load(m_model->albums(), QSize(150, 150), devicePixelRatioF()); });
    connect(loader, &CoverLoader::loaded, viewport(), qOverload<>(&QWidget::update));
}

bool AlbumListView::isInCheckZone(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    const Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
    // Only where a box is drawn: a Mixed album's corner is part of its tile.
    if (!album || !m_delegate->tickBoxesShown() || !AlbumItemDelegate::showsTickBox(album)) {
        return false;
    }
    const QRect r = visualRect(index);
    // The zone is a 30 by 30 corner, larger than the 20-pixel box, so a near miss still toggles.
    return pos.x() - r.left() < 30 && pos.y() - r.top() < 30;
}

void AlbumListView::setTickBoxesShown(bool shown)
{
    m_delegate->setTickBoxesShown(shown);
    viewport()->update();
}

void AlbumListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isInCheckZone(event->pos())) {
        // Press and double-click in the zone are kept from the base view, so toggling on release
        // is a click's only effect there.
        event->ignore();
        return;
    }
    BaseListView::mousePressEvent(event);
}

void AlbumListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isInCheckZone(event->pos())) {
        const QModelIndex index = indexAt(event->pos());
        if (Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data()) {
            album->toggleFix();
            // The model's list is unchanged, so dataChanged is emitted by hand to repaint the
            // tile.
            emit m_model->dataChanged(index, index);
            event->ignore();
            return;
        }
    }
    BaseListView::mouseReleaseEvent(event);
}

void AlbumListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        m_delegate->tickBoxesShown()) {
        const QModelIndex index = currentIndex();
        Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
        if (album && AlbumItemDelegate::showsTickBox(album)) {
            album->toggleFix();
            emit m_model->dataChanged(index, index);
        }
        // Space is consumed whenever tick boxes are shown, even on a tile without one.
        return;
    }
    // Any modifier other than the keypad's blocks this, so keypad Enter counts and Shift+Return
    // does not.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier) && currentIndex().isValid()) {
        // Return on a tile is a click on it (not an activation, which some styles give a
        // single click as well).
        emit clicked(currentIndex());
        return;
    }
    BaseListView::keyPressEvent(event);
}

void AlbumListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isInCheckZone(event->pos())) {
        event->ignore();
        return;
    }
    BaseListView::mouseDoubleClickEvent(event);
}

void AlbumListView::mouseMoveEvent(QMouseEvent *event)
{
    BaseListView::mouseMoveEvent(event);
    if (indexAt(event->pos()).isValid()) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void AlbumListView::paintEvent(QPaintEvent *event)
{
    // An empty grid shows a message in place of the base view's painting.
    if (m_model->rowCount() == 0) {
        drawEmptyMessage(tr("No Albums"), viewport());
        return;
    }
    BaseListView::paintEvent(event);
}
