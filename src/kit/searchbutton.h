#pragma once

#include <QAbstractButton>

class QMenu;

// The magnifying glass at the left end of a search field; with a menu, a press opens it.
class SearchButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SearchButton(QWidget *parent = nullptr);

    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QMenu *m_menu = nullptr;
};
