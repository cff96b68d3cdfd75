/*
 * Draws a pie of counts and animates its changes. The owner sets slices and total, and animate()
 * gathers requests into one run of a 300 ms time line of 15 frames. Each frame's paint blends
 * every slice from its shownSpan to its current target span. When no run is in progress, paint
 * stores the target as shownSpan, which is where the next run starts. sliceAt maps a point to a
 * slice by its angle, and the hovered slice is drawn more opaque and named in a tool tip.
 */
#include "kit/piechart.h"

#include "kit/pieslice.h"

#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimeLine>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace {

// Qt's pie angles are in sixteenths of a degree, so 360 × 16.
constexpr int kFullCircle = 5760;

} // namespace

PieChart::PieChart(QWidget *parent) : QWidget(parent), m_timeLine(new QTimeLine(300, this))
{
    m_timeLine->setEasingCurve(QEasingCurve::Linear);
    m_timeLine->setFrameRange(1, 15);
    // Each frame only repaints, and paintEvent reads the current frame number back.
    connect(m_timeLine, &QTimeLine::frameChanged, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Move events then arrive with no button held, which hover highlighting needs.
    setAttribute(Qt::WA_MouseTracking);
}

// Value changes come in bursts (one per track moved between statuses); they
// are gathered into one start on the next turn of the event loop instead of
// letting events run from here, which would re-enter the caller once per change.
void PieChart::animate()
{
    if (m_animationPending) {
        return;
    }
    m_animationPending = true;
    QTimer::singleShot(0, this, &PieChart::startPendingAnimation);
}

void PieChart::startPendingAnimation()
{
    m_animationPending = false;
    // A running time line is not restarted; its remaining frames already head for the new targets,
    // since paint recomputes them each frame.
    if (m_timeLine->state() != QTimeLine::Running) {
        m_timeLine->start();
    }
}

bool PieChart::isAnimating() const
{
    return m_timeLine->state() == QTimeLine::Running;
}

void PieChart::clearValues()
{
    for (PieSlice *slice : qAsConst(slices)) {
        slice->value = 0;
    }
    update();
}

QSize PieChart::sizeHint() const
{
    return QSize(300, 300);
}

PieSlice *PieChart::sliceAt(const QPoint &pos) const
{
    if (total == 0) {
        return nullptr;
    }
    const int dx = pos.x() - width() / 2;
    // The y axis is flipped so angles grow counter-clockwise from three o'clock, as drawPie's do.
    const int dy = height() / 2 - pos.y();
    const double r = std::sqrt(double(dx) * dx + double(dy) * dy);
    // Only the disc of radius height()/2 counts, matching the square the pie is painted in.
    if (r == 0.0 || r > height() / 2) {
        return nullptr;
    }
    // acos gives 0 to 180, and points below the centre are mirrored: dx 0 and dy −10 give 90, then
    // 270.
    double angle = std::acos(dx / r) * 180.0 / M_PI;
    if (dy < 0) {
        angle = 360.0 - angle;
    }
    int start = 0;
    for (PieSlice *slice : slices) {
        if (slice->value == 0) {
            continue;
        }
        // Whole degrees, truncated: a value of 1 out of a total of 3 gives 120.
        const int width = slice->value * 360 / total;
        if (angle >= start && angle < start + width) {
            return slice;
        }
        start += width;
    }
    return nullptr;
}

void PieChart::showToolTip(PieSlice *slice, const QPoint &globalPos)
{
    QToolTip::showText(globalPos, tr("%1: %n track(s)", nullptr, slice->value).arg(slice->name), this);
}

bool PieChart::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    auto *help = static_cast<QHelpEvent *>(event);
    m_hovered = sliceAt(help->pos());
    if (m_hovered) {
        showToolTip(m_hovered, help->globalPos());
    } else {
        QToolTip::showText(help->globalPos(), QString(), this);
        // The empty text hides any tool tip left over from a slice.
        event->ignore();
    }
    return true;
}

void PieChart::mouseMoveEvent(QMouseEvent *event)
{
    PieSlice *slice = sliceAt(event->pos());
    if (slice != m_hovered) {
        m_hovered = slice;
        update();
    }
}

void PieChart::mouseReleaseEvent(QMouseEvent *event)
{
    m_hovered = sliceAt(event->pos());
    if (m_hovered) {
        showToolTip(m_hovered, event->globalPos());
    }
}

void PieChart::leaveEvent(QEvent *)
{
    m_hovered = nullptr;
    update();
}

void PieChart::paintEvent(QPaintEvent *)
{
    if (total == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::lightGray, 1));
    // Centres a height-sized square across the width, so the pie's diameter follows the height.
    painter.translate((width() - height()) / 2, 0);
    const QRect square(0, 0, height(), height());
    const bool running = isAnimating();
    // The share of the run done, from 1/15 at the first frame to 1 at the last.
    const double t = double(m_timeLine->currentFrame()) / m_timeLine->endFrame();
    int start = 0;
    for (PieSlice *slice : qAsConst(slices)) {
        const int target = static_cast<int>(double(slice->value) / total * kFullCircle);
        int span;
        if (running) {
            // Blends linearly: from 1920 toward 2880 at t = 0.5, the slice draws 2400.
            span = static_cast<int>(slice->shownSpan * (1.0 - t) + t * target);
        } else {
            span = target;
            slice->shownSpan = target;
        }
        if (span == 0) {
            continue;
        }
        slice->color.setAlphaF(slice == m_hovered ? 0.8 : 0.6);
        painter.setBrush(slice->color);
        if (span >= kFullCircle) {
            // A whole circle has no edges: a pie would draw its two radii as a seam.
            painter.drawEllipse(square);
        } else {
            painter.drawPie(square, start, span);
        }
        start += span;
    }
    // Keeps an open tool tip's count current while the values change.
    if (m_hovered && QToolTip::isVisible()) {
        showToolTip(m_hovered, QCursor::pos());
    }
}
