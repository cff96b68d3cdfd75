/*
 * An overlay that covers its parent and slides a snapshot of the previous page off over 350 ms. It
 * runs 24 frames on an ease-out curve and repaints on each frame. When the time line finishes it
 * closes, and WA_DeleteOnClose then deletes it. With transitions disabled it hides and deletes
 * itself at once, without starting.
 */
#include "kit/slidetransition.h"

#include "kit/animations.h"

#include <QPainter>
#include <QTimeLine>

SlideTransition::SlideTransition(QWidget *parent, const QPixmap &snapshot, bool back)
    : QWidget(parent), m_timeLine(new QTimeLine(350, this)), m_snapshot(snapshot), m_direction(back ? -1 : 1)
{
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(parent->width(), parent->height());
    m_timeLine->setEasingCurve(QEasingCurve::OutCurve);
    m_timeLine->setFrameRange(1, 24);
    if (!transitionsEnabled()) {
        hide();
        deleteLater();
        return;
    }
    connect(m_timeLine, &QTimeLine::frameChanged, this, qOverload<>(&QWidget::update));
    connect(m_timeLine, &QTimeLine::finished, this, &QWidget::close);
    // Shown only once the time line changes state, so the overlay appears together with its first
    // frame.
    connect(m_timeLine, &QTimeLine::stateChanged, this, &QWidget::show);
    m_timeLine->start();
}

void SlideTransition::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // At frame f the snapshot has moved f/25 of its width: leftward going forward, rightward going
    // back. Example: for width 800, frame 12 shifts it by 384. Frame 24 still leaves 1/25 of it in
    // view when the overlay closes.
    const double shift = m_timeLine->currentFrame() / 25.0 * -m_snapshot.width() * m_direction;
    // The snapshot's width is in device pixels; the offset is in logical ones.
    const int x = static_cast<int>(shift / m_snapshot.devicePixelRatio());
    painter.drawPixmap(x, 0, m_snapshot);
}
