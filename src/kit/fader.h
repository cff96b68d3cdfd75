#pragma once

#include <QPixmap>
#include <QWidget>

class QTimeLine;

// A picture of a widget's previous look fading out over it; deletes itself.
class Fader : public QWidget
{
    Q_OBJECT

public:
    Fader(QWidget *parent, const QPixmap &snapshot);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimeLine *m_timeLine;
    QPixmap m_snapshot;
};

// Fades a picture of the source's present look out over the target.
void fadeOutWidgetOver(QWidget *source, QWidget *target);
