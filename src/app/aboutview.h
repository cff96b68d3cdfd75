#pragma once

#include "kit/viewwidget.h"

class QToolBar;

// The application's picture, name, version and product page.
class AboutView : public ViewWidget
{
    Q_OBJECT

public:
    explicit AboutView(QWidget *parent = nullptr);

    QToolBar *toolBar() override;
    QString text() const;

signals:
    void done();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolBar *m_toolBar;
    class QLabel *m_label;
};
