/*
 * A horizontal bar that splits its width evenly among checkable actions and keeps at most one of
 * them checked. setCheckedAction unchecks the previous action itself, so the actions need no
 * action group. The mouse drives three pointers kept in Private. Hovering sets hovered and shows
 * the action's status tip when the window is a main window. A left press copies hovered into
 * pressed. The release checks and triggers the hovered action if it is not already checked.
 * Painting lays a dark gradient, then for each segment its checked glow, its hover or press tint,
 * a border and a shadowed label.
 */
#include "kit/segmentedcontrol.h"

#include "kit/fonts.h"

#include <QAction>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>

struct SegmentedControl::Private
{
    QList<QAction *> actions;
    // The one checked segment or null. hovered and pressed only hold while the pointer is over the
    // bar, because leaveEvent clears both.
    QAction *checked = nullptr;
    QAction *hovered = nullptr;
    QAction *pressed = nullptr;
};

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent), d(std::make_unique<Private>())
{
    setMouseTracking(true);
}

SegmentedControl::~SegmentedControl() = default;

QAction *SegmentedControl::addAction(QAction *action)
{
    QWidget::addAction(action);
    action->setCheckable(true);
    d->actions.append(action);
    updateGeometry();
    update();
    return action;
}

void SegmentedControl::setCheckedAction(QAction *action)
{
    // Setting the checked action again does nothing and emits nothing. Passing null unchecks the
    // old action, but the signal is only emitted for a non-null action.
    if (d->checked == action) {
        return;
    }
    if (d->checked) {
        d->checked->setChecked(false);
    }
    d->checked = action;
    if (action) {
        action->setChecked(true);
    }
    update();
    if (action) {
        emit checkedActionChanged(*action);
    }
}

void SegmentedControl::setCheckedAction(int index)
{
    // Any out-of-range index, negative or past the end, clears the checked segment.
    setCheckedAction(index < 0 || index >= d->actions.size() ? nullptr : d->actions.at(index));
}

QAction *SegmentedControl::checkedAction() const
{
    return d->checked;
}

QAction *SegmentedControl::hoveredAction() const
{
    return d->hovered;
}

QAction *SegmentedControl::pressedAction() const
{
    return d->pressed;
}

QList<QAction *> SegmentedControl::segments() const
{
    return d->actions;
}

QRect SegmentedControl::segmentRect(int index) const
{
    const int count = d->actions.size();
    if (count == 0 || index < 0 || index >= count) {
        return QRect();
    }
    // Integer division leaves a remainder, and the last segment absorbs it. Example: a width of
    // 100 with 3 actions gives segments 33, 33 and 34 wide.
    const int share = width() / count;
    const int left = share * index;
    const int segmentWidth = index == count - 1 ? width() - left : share;
    return QRect(left, 0, segmentWidth, height());
}

QSize SegmentedControl::minimumSizeHint() const
{
    // The width is the widest label times the number of segments plus 20 percent, so every segment
    // can hold the widest label. Example: a widest label of 50 with 3 actions gives 180. The
    // height is 1.9 lines of the small bold font.
    const QFontMetrics metrics(smallBoldFont());
    int widest = 0;
    for (QAction *action : d->actions) {
        widest = qMax(widest, metrics.horizontalAdvance(action->text()));
    }
    return QSize(int(widest * d->actions.size() * 1.2), int(metrics.height() * 1.9));
}

QSize SegmentedControl::sizeHint() const
{
    return minimumSizeHint();
}

QAction *SegmentedControl::segmentAt(const QPoint &pos) const
{
    // The outer one-pixel border belongs to no segment.
    if (!rect().adjusted(1, 1, -1, -1).contains(pos)) {
        return nullptr;
    }
    for (int i = 0; i < d->actions.size(); ++i) {
        if (segmentRect(i).contains(pos)) {
            return d->actions.at(i);
        }
    }
    return nullptr;
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor(38, 38, 38));
    background.setColorAt(1, QColor(60, 60, 60));
    painter.fillRect(rect(), background);
    painter.setFont(smallBoldFont());
    for (int i = 0; i < d->actions.size(); ++i) {
        paintSegment(painter, d->actions.at(i), segmentRect(i));
    }
}

void SegmentedControl::paintSegment(QPainter &painter, QAction *action, const QRect &rect) const
{
    if (action == d->checked) {
        // The glow is centred at the segment's top middle and fades to black over one segment
        // width.
        QRadialGradient glow(rect.center().x(), rect.top(), rect.width(), rect.center().x(), rect.top());
        glow.setColorAt(0, QColor(51, 51, 51));
        glow.setColorAt(1, Qt::black);
        painter.fillRect(rect, glow);
    }
    if (action == d->hovered || action == d->pressed) {
        // A press darkens with black and a hover lightens with white; when both hold, the press
        // wins. The tint runs from alpha 16 at the top to 0 at the bottom.
        const QColor tint = action == d->pressed ? Qt::black : Qt::white;
        QLinearGradient light(0, rect.top(), 0, rect.bottom());
        QColor top = tint;
        top.setAlpha(16);
        QColor bottom = tint;
        bottom.setAlpha(0);
        light.setColorAt(0, top);
        light.setColorAt(1, bottom);
        painter.fillRect(rect, light);
    }
    painter.setPen(QColor(38, 38, 38));
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    QColor shadow = Qt::black;
    shadow.setAlpha(128);
    painter.setPen(shadow);
    // The label is drawn twice: half-transparent black one pixel higher, then white on top.
    painter.drawText(rect.translated(0, -1), Qt::AlignCenter, action->text());
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, action->text());
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    QAction *action = segmentAt(event->pos());
    // Only entering a different segment has an effect. Moving within the hovered segment, or onto
    // the border where segmentAt gives null, keeps the last hovered action and sends no new Hover
    // activation.
    if (action && action != d->hovered) {
        d->hovered = action;
        action->activate(QAction::Hover);
        update();
        if (auto *mainWindow = qobject_cast<QMainWindow *>(window())) {
            mainWindow->statusBar()->showMessage(action->statusTip());
        }
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The press records whatever is hovered, possibly null. Nothing is checked until the
        // release.
        d->pressed = d->hovered;
        update();
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    d->pressed = nullptr;
    // The release acts on the segment under the pointer now, not necessarily the pressed one.
    // Clicking the already checked segment triggers nothing.
    QAction *action = d->hovered;
    if (action && action != d->checked) {
        setCheckedAction(action);
        // checkedActionChanged has already been emitted inside setCheckedAction, before the
        // action's own triggered signal.
        action->trigger();
    }
    update();
}

void SegmentedControl::leaveEvent(QEvent *)
{
    d->hovered = nullptr;
    d->pressed = nullptr;
    update();
}
