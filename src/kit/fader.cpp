/*
 * Covers a widget with a picture of its old look, repainted at falling opacity over 250 ms; when
 * the time line finishes, the fader closes, which deletes it.
 */
#include "kit/fader.h"

#include "kit/animations.h"

#include <QPainter>
#include <QTimeLine>

Fader::Fader(QWidget *parent, const QPixmap &snapshot)
    : QWidget(parent), m_timeLine(new QTimeLine(250, this)), m_snapshot(snapshot)
{
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(parent->width(), parent->height());
    m_timeLine->setEasingCurve(QEasingCurve::Linear);
    // Frames count down from 14 to 1, so opacity falls from 14/15 to 1/15 before the close.
    m_timeLine->setFrameRange(14, 1);
    // With transitions off, the fader hides and deletes itself without painting.
    if (!transitionsEnabled()) {
        hide();
        deleteLater();
        return;
    }
    connect(m_timeLine, &QTimeLine::frameChanged, this, qOverload<>(&QWidget::update));
    connect(m_timeLine, &QTimeLine::finished, this, &QWidget::close);
    m_timeLine->start();
    show();
}

void Fader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_timeLine->currentFrame() / 15.0);
    painter.drawPixmap(0, 0, m_snapshot);
}

void fadeOutWidgetOver(QWidget *source, QWidget *target)
{
    // The fader is a child of target and deletes itself, so the pointer is not kept.
    new Fader(target, source->grab());
}
