#pragma once

#include "review/baselistview.h"

#include <QItemSelection>

class QTimeLine;
class TrackItemDelegate;
class TrackListModel;

// The track rows under their album headers; a click on a row opens the
// track editor inside it, a click in the tick zone toggles the track's fix.
class TrackListView : public BaseListView
{
    Q_OBJECT

public:
    explicit TrackListView(QWidget *parent = nullptr);
    ~TrackListView() override;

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

signals:
    // The rows were put under their albums again after a pick.
    void regrouped();

public slots:
    // Puts every track row under its album's header again, keeping open editors on their tracks.
    void regroup();

protected slots:
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    TrackListModel *m_model;
    TrackItemDelegate *m_delegate;
    QTimeLine *m_timeLine;
};
