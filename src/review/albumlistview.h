#pragma once

#include "review/baselistview.h"

class AlbumItemDelegate;
class AlbumListModel;

// Albums as cover tiles; the tick box in a tile's corner turns its fixes on or off.
class AlbumListView : public BaseListView
{
    Q_OBJECT

public:
    explicit AlbumListView(QWidget *parent = nullptr);

    AlbumListModel *model() const { return m_model; }

    // Over a drawn tick box: a tile's top-left 30 x 30 pixels, when its album shows one.
    bool isInCheckZone(const QPoint &pos) const;
    // Without tick boxes a click anywhere on a tile is a click on the album.
    void setTickBoxesShown(bool shown);

protected:
    // Space ticks or unticks the current album, as a click on its box does; Return clicks it.
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    AlbumListModel *m_model;
    AlbumItemDelegate *m_delegate;
};
