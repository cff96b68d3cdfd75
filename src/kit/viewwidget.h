#pragma once

#include <QWidget>

class QToolBar;

// The base of every main-window page; the page switch calls these in this order of declaration.
class ViewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ViewWidget(QWidget *parent = nullptr);

    virtual QString title() const;
    // No page overrides it and nothing calls it; kept for the page interface.
    virtual QString description() const;
    // Called after the page has become the current page.
    virtual void appear();
    // Called on the current page when another is about to replace it.
    virtual void disappear();
    // The page's own tool bar, or null.
    virtual QToolBar *toolBar();
};
