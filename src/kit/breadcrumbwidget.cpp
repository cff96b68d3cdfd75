/*
 * Builds the navigation bar: a Back action first, then one disabled action per place added. goBack
 * removes the last crumb and emits goneBack; clear removes all crumbs except Back.
 */
#include "kit/breadcrumbwidget.h"

#include "kit/icons.h"

#include <QAction>
#include <QPainter>

namespace {

// The theme's arrow is dark; on the black bar it is drawn white.
QIcon whiteIcon(const QIcon &icon)
{
    QIcon white;
    for (const int side : {16, 32}) {
        QPixmap pixmap = icon.pixmap(QSize(side, side));
        // Sizes the icon cannot supply are left out of the white copy.
        if (pixmap.isNull()) {
            continue;
        }
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha but takes the fill colour, so the arrow keeps its
        // shape and turns white.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), Qt::white);
        painter.end();
        white.addPixmap(pixmap);
    }
    return white;
}

} // namespace

BreadcrumbWidget::BreadcrumbWidget(QWidget *parent)
    : QToolBar(parent),
      m_backAction(new QAction(whiteIcon(iconByName(QStringLiteral("go-previous"))), tr("&Back"), this))
{
    setIconSize(QSize(16, 16));
    m_backAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_backAction->setStatusTip(tr("Go back") + QLatin1String(" (") +
                               m_backAction->shortcut().toString(QKeySequence::NativeText) +
                               QLatin1Char(')'));
    connect(m_backAction, &QAction::triggered, this, &BreadcrumbWidget::goBack);
    addAction(m_backAction);
    setStyleSheet(QStringLiteral("QToolButton { color:white } QToolBar { background: black; border:0 }"));
}

void BreadcrumbWidget::addItem(const QString &text)
{
    QAction *crumb = addAction(text);
    // Crumbs are disabled, so they show the path but cannot be clicked.
    crumb->setEnabled(false);
}

void BreadcrumbWidget::goBack()
{
    const QList<QAction *> all = actions();
    // Back is always first, so a count of two or more means at least one crumb to remove; with
    // none, goneBack still fires.
    if (all.size() >= 2) {
        QAction *last = all.last();
        removeAction(last);
        // removeAction only detaches the action, so it is deleted here.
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
