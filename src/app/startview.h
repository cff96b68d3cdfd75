#pragma once

#include "kit/viewwidget.h"

#include <QString>

class MessageBar;
class QFrame;
class QLabel;
class QPushButton;
class QToolBar;

// The first page: greets the user and offers the music locations, or the
// next step of a saved multi-step job.
class StartView : public ViewWidget
{
    Q_OBJECT

public:
    explicit StartView(QWidget *parent = nullptr);

    void appear() override;
    QToolBar *toolBar() override;

    // Where the folder dialog opens: the last chosen folder, else the home folder.
    QString dialogStartFolder() const;
    // The system music folder, cleaned and absolute; empty when the page offers none.
    QString systemMusicFolder() const { return m_systemFolder; }
    // A strip at the top of the page, e.g. why a location handed to the program was not taken.
    void showNotice(const QString &text);
    // The notice shown, or empty when none is.
    QString notice() const;

signals:
    void directoryChosen(const QString &dir);
    void iTunesChosen();
    void showPreferences();
    void stepChanged(bool value);

public slots:
    void chooseFolder();
    void systemDirChosen();
    void continueStep();
    void cancelStep();
    void folderChosen(const QString &folder);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateStepWidgets(bool pending);
    void refusedFolder(const QString &folder);

    QToolBar *m_toolBar;
    QLabel *m_stepLabel;
    QWidget *m_stepRow;
    QPushButton *m_continueButton;
    QFrame *m_line;
    QLabel *m_guideLabel;
    QPushButton *m_choiceOr;
    // Null when the system music folder is missing or is the home folder.
    QPushButton *m_systemButton = nullptr;
    QPushButton *m_chooseButton;
    QString m_systemFolder;
    MessageBar *m_notice = nullptr;
};
