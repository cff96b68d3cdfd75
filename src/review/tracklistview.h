#pragma once

#include "review/baselistview.h"

#include <QItemSelection>

class QTimeLine;
class TrackListModel;

// The track rows under their album headers; a click on a row opens the
// track editor inside it, a click in the tick zone toggles the track's fix.
class TrackListView : public BaseListView
{
    Q_OBJECT

public:
    explicit TrackListView(QWidget *parent = nullptr);

    TrackListModel *model() const { return m_model; }
    QTimeLine *timeLine() const { return m_timeLine; }

    void openEditor(const QModelIndex &index);
    // The left 30 pixels of a row, where its tick box is drawn.
    bool isInCheckZone(QMouseEvent *event) const;

public slots:
    void startAnimation();
    void itemClicked(const QModelIndex &index);
    void handleSelectionChange(const QItemSelection &selected, const QItemSelection &deselected);
    void animationFrame();
    void animationFinished();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    TrackListModel *m_model;
    QTimeLine *m_timeLine;
};
