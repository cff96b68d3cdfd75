#pragma once

#include "app/viewwidget.h"

class QToolBar;

// The fix options as check boxes; each change is stored at once.
class PreferencesView : public ViewWidget
{
    Q_OBJECT

public:
    explicit PreferencesView(QWidget *parent = nullptr);

    QToolBar *toolBar() override;

signals:
    void done();

public slots:
    void resetButtonClicked();

private:
    QToolBar *m_toolBar;
};
