#pragma once

#include <QToolBar>

class QAction;

// A black bar with Back followed by the path of where the user went.
class BreadcrumbWidget : public QToolBar
{
    Q_OBJECT

public:
    explicit BreadcrumbWidget(QWidget *parent = nullptr);

    QAction *backAction() const { return m_backAction; }
    void addItem(const QString &text);
    void goBack();
    // Leaves only Back.
    void clear();

signals:
    void goneBack();

private:
    QAction *m_backAction;
};
