#pragma once

#include "kit/viewwidget.h"

class QLabel;
class QLineEdit;
class QToolBar;

// The fix options as check boxes and the program's web-service keys as fields; each change is
// stored at once. While a run is working neither can be changed: they decide what it proposes.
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
    QWidget *keyRows();
    // Each field shows the credential in force: the setting, or else the build's own value.
    void showKeys();

    QToolBar *m_toolBar;
    QList<QWidget *> m_controls;
    // One field a credential, named after its setting, and what it reads the credential in force with.
    struct KeyField
    {
        QLineEdit *field;
        QString (*value)();
    };
    QList<KeyField> m_keyFields;
    QLabel *m_runNote = nullptr;
    // While a finished run's results are open: they keep the options they were made with.
    QLabel *m_resultsNote = nullptr;
};
