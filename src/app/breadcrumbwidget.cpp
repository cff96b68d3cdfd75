/*
 * Keeps a tool bar of crumbs behind a fixed Back action. addItem() appends crumbs, goBack() drops
 * the last crumb and emits goneBack(), and clear() removes every crumb but Back. Each crumb the
 * bar removes is also deleted.
 */
#include "app/breadcrumbwidget.h"

#include "app/icons.h"

#include <QAction>

BreadcrumbWidget::BreadcrumbWidget(QWidget *parent)
    : QToolBar(parent), m_backAction(new QAction(iconByName(QStringLiteral("go-previous")), tr("&Back"), this))
{
    setIconSize(QSize(16, 16));
    m_backAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_backAction->setStatusTip(tr("Go back") + QLatin1String(" (") +
                               m_backAction->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
    connect(m_backAction, &QAction::triggered, this, &BreadcrumbWidget::goBack);
    addAction(m_backAction);
    setStyleSheet(QStringLiteral("QToolButton { color:white } QToolBar { background: black; border:0 }"));
}

void BreadcrumbWidget::addItem(const QString &text)
{
    QAction *crumb = addAction(text);
    // Disabled so that a crumb reads as a label and cannot be clicked.
    crumb->setEnabled(false);
}

void BreadcrumbWidget::goBack()
{
    const QList<QAction *> all = actions();
    // Back is always the first action, so two or more actions means at least one crumb. With only
    // Back present, nothing is removed but goneBack() is still emitted.
    if (all.size() >= 2) {
        QAction *last = all.last();
        removeAction(last);
        delete last;
    }
    emit goneBack();
}

void BreadcrumbWidget::clear()
{
    const QList<QAction *> all = actions();
    for (QAction *action : all) {
        if (action != m_backAction) {
            removeAction(action);
            delete action;
        }
    }
}
