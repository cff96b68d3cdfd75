#pragma once

#include <QPixmap>
#include <QWidget>

class QTimeLine;

// A snapshot of the page that left, sliding off the page that arrived; deletes itself.
class SlideTransition : public QWidget
{
    Q_OBJECT

public:
    SlideTransition(QWidget *parent, const QPixmap &snapshot, bool back);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimeLine *m_timeLine;
    QPixmap m_snapshot;
    int m_direction;
};
