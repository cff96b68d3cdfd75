/*
 * Default page behaviour: an empty title and description, nothing done on appearing or
 * disappearing, and no tool bar.
 */
#include "kit/viewwidget.h"

ViewWidget::ViewWidget(QWidget *parent) : QWidget(parent)
{
}

QString ViewWidget::title() const
{
    return QString();
}

QString ViewWidget::description() const
{
    return QString();
}

void ViewWidget::appear()
{
}

void ViewWidget::disappear()
{
}

QToolBar *ViewWidget::toolBar()
{
    return nullptr;
}
