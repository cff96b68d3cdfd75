#include "kit/navigationbar.h"

#include "kit/keyboardbutton.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

NavigationBar::NavigationBar(QWidget *parent) : QWidget(parent), m_barLayout(new QHBoxLayout(this))
{
    m_barLayout->setContentsMargins(4, 4, 4, 4);
    m_barLayout->setSpacing(0);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

void NavigationBar::addLeftAction(QAction *action)
{
    m_leftWidget = createToolButton(action);
    m_barLayout->insertWidget(0, m_leftWidget, 0, Qt::AlignLeft);
}

void NavigationBar::addRightAction(QAction *action)
{
    addRightWidget(createToolButton(action));
}

void NavigationBar::addRightWidget(QWidget *widget)
{
    m_rightWidget = widget;
    m_barLayout->insertWidget(m_barLayout->count() > 0 ? 1 : 0, widget, 0, Qt::AlignRight);
}

void NavigationBar::setCenterWidget(QWidget *widget)
{
    m_centerWidget = widget;
    widget->setParent(this);
    widget->resize(widget->sizeHint());
    centerCenterWidget();
    widget->show();
}

void NavigationBar::setCenterAction(QAction *action)
{
    setCenterWidget(createToolButton(action));
}

QToolButton *NavigationBar::createToolButton(QAction *action)
{
    auto *button = new QToolButton;
    button->setDefaultAction(action);
    button->setIconSize(m_iconSize);
    button->setAutoRaise(true);
    // Reached with Tab; the style sheet marks the one that has the focus.
    makeKeyboardButton(button);
    connect(action, &QAction::changed, this, &NavigationBar::updateGeometries);
    return button;
}

void NavigationBar::updateGeometries()
{
    if (m_leftWidget) {
        m_leftWidget->updateGeometry();
    }
    if (m_centerWidget) {
        m_centerWidget->resize(m_centerWidget->sizeHint());
        centerCenterWidget();
    }
    if (m_rightWidget) {
        m_rightWidget->updateGeometry();
    }
    update();
}

QSize NavigationBar::sizeHint() const
{
    const QSize layoutHint = m_barLayout->sizeHint();
    if (!m_centerWidget) {
        return layoutHint;
    }
    const QSize centerHint = m_centerWidget->sizeHint();
    return QSize(centerHint.width() + layoutHint.width() + 50,
                 qMax(centerHint.height(), layoutHint.height()));
}

void NavigationBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_centerWidget) {
        centerCenterWidget();
    }
}

// Centred in the bar's own coordinates, which is where the child lives; the
// bar spans its tool bar, so this is also the tool bar's centre.
void NavigationBar::centerCenterWidget()
{
    if (!m_centerWidget) {
        return;
    }
    m_centerWidget->move((width() - m_centerWidget->width()) / 2, (height() - m_centerWidget->height()) / 2);
}

// A decorated window belongs to the window manager; only a frameless one is
// moved by its bar.
bool NavigationBar::dragsWindow() const
{
    const QWidget *top = window();
    return top->isWindow() && (top->windowFlags() & Qt::FramelessWindowHint);
}

void NavigationBar::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    m_dragging = false;
    if (event->button() != Qt::LeftButton || !dragsWindow()) {
        return;
    }
    QWindow *handle = window()->windowHandle();
    // Where the platform can move the window itself (Wayland ignores move()), let it.
    if (handle && handle->startSystemMove()) {
        event->accept();
        return;
    }
    m_dragOffset = event->globalPos() - window()->frameGeometry().topLeft();
    m_dragging = true;
    event->accept();
}

void NavigationBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    window()->move(event->globalPos() - m_dragOffset);
    event->accept();
}
