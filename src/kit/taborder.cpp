// Tab through a panel that lives inside another widget: its own stops first, then on past its host.

#include "kit/taborder.h"

#include <QApplication>
#include <QWidget>

bool takesTab(const QWidget *widget)
{
    // Visibility is judged against the window rather than the screen, so widgets count as stops
    // even before their window is shown.
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(widget->window()) &&
           widget->isEnabled();
}

QList<QWidget *> tabStopsWithin(const QWidget *container)
{
    QList<QWidget *> stops;
    QWidget *top = container->window();
    // Walking the focus chain from the window back round to it visits each widget in the chain
    // once, in tab order.
    for (QWidget *w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        if (w != container && container->isAncestorOf(w) && takesTab(w)) {
            stops.append(w);
        }
    }
    return stops;
}

void chainAfter(QWidget *before, QWidget *container)
{
    QList<QWidget *> inside;
    QWidget *compound = nullptr;
    QWidget *top = container->window();
    for (QWidget *w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        // Unlike takesTab, any focus policy but NoFocus counts here, visible or not and enabled or
        // not, so hidden and disabled widgets are ordered too.
        if (w == container || !container->isAncestorOf(w) || w->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        // A widget whose focus proxy, followed to its end, is one of its own descendants is placed
        // alone. Its descendants that come right after it in the chain are not placed separately.
        if (compound && compound->isAncestorOf(w)) {
            continue;
        }
        inside.append(w);
        QWidget *proxy = w->focusProxy();
        while (proxy && proxy->focusProxy()) {
            proxy = proxy->focusProxy();
        }
        compound = proxy && w->isAncestorOf(proxy) ? w : nullptr;
    }
    // The container goes right after before, then each collected widget right after the one before
    // it, so the descendants form one run after the container. With no before, the container keeps
    // its place and only its descendants move.
    QWidget *previous = container;
    if (before) {
        QWidget::setTabOrder(before, container);
    }
    for (QWidget *w : qAsConst(inside)) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

bool focusNextPrevWithin(QWidget *container, bool next)
{
    const QList<QWidget *> inside = tabStopsWithin(container);
    QWidget *focus = QApplication::focusWidget();
    const int at = inside.indexOf(focus);
    // Example with three stops and the focus on the second: next gives the third and previous the
    // first. With the focus on the third, next gives 3, which is out of range, so it returns
    // false. An empty list returns false either way.
    const int to = at < 0 ? (next ? 0 : inside.size() - 1) : at + (next ? 1 : -1);
    if (to >= 0 && to < inside.size()) {
        inside.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

bool focusFirstAfter(QWidget *area)
{
    // The walk starts at the area itself and ends on returning to it, so the area's own
    // descendants are passed over.
    for (QWidget *w = area->nextInFocusChain(); w != area; w = w->nextInFocusChain()) {
        if (!area->isAncestorOf(w) && takesTab(w)) {
            w->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

bool focusLastBefore(QWidget *area)
{
    for (QWidget *w = area->previousInFocusChain(); w != area; w = w->previousInFocusChain()) {
        if (!area->isAncestorOf(w) && takesTab(w)) {
            w->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}
