#pragma once

#include <QList>
#include <QWidget>

class QTimeLine;
struct PieSlice;

// An animated pie of track counts; the owner fills slices and total, then calls animate().
class PieChart : public QWidget
{
    Q_OBJECT

public:
    explicit PieChart(QWidget *parent = nullptr);

    // Drawing order; not owned.
    QList<PieSlice *> slices;
    // What a full circle stands for; nothing is painted while it is 0.
    int total = 0;

    void animate();
    bool isAnimating() const;
    void clearValues();

    PieSlice *sliceAt(const QPoint &pos) const;
    PieSlice *hovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void startPendingAnimation();
    void showToolTip(PieSlice *slice, const QPoint &globalPos);

    PieSlice *m_hovered = nullptr;
    QTimeLine *m_timeLine;
    bool m_animationPending = false;
};
