#pragma once

#include "kit/viewwidget.h"

class QLabel;
class QToolBar;

// The fix options as check boxes; each change is stored at once. While a run
// is working the options cannot be changed: they decide what it proposes.
class PreferencesView : public ViewWidget
{
    Q_OBJECT

public:
    explicit PreferencesView(QWidget *parent = nullptr);

    void appear() override;
    QToolBar *toolBar() override;

signals:
    void done();

public slots:
    void resetButtonClicked();

private:
    void setRunWorking(bool working);

    QToolBar *m_toolBar;
    QList<QWidget *> m_controls;
    QLabel *m_runNote = nullptr;
    // While a finished run's results are open: they keep the options they were made with.
    QLabel *m_resultsNote = nullptr;
};
