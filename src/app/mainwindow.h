#pragma once

#include "app/updatechecker.h"
#include "services/webservicechecker.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QVector>

class AboutView;
class FixView;
class FolderSelectionView;
class PreferencesView;
class QAction;
class QLabel;
class ResultsView;
class StartView;
class UpdateChecker;
class WorkerView;
class QStackedWidget;
class QToolBar;
class ViewWidget;

// The application's one window: a stack of pages with a history, the named
// actions and menus, and the flow of a run from the start page to the results.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window of the process, created on the first call and never deleted.
    static MainWindow *instance();
    // The program has one window, through instance(); tests make windows of their own.
    MainWindow();

    static void printHelp();
    // Why a location given on the command line cannot be taken (no such folder, a file that is
    // neither a folder nor a list); empty when it can, and for options and an empty argument.
    static QString locationProblem(const QString &argument);

    // The page switch: `page` must already be in the stack.
    void showView(ViewWidget *page, bool transition, bool back);
    void showMessageBox(const QString &text);

    QStackedWidget *views() const { return m_views; }
    QVector<ViewWidget *> history() const { return m_history; }
    QAction *action(const QString &key) const { return m_actions.value(key); }
    WebServiceChecker *webServiceChecker() const { return m_webServiceChecker; }
    // Why closing or quitting waits, while it does; else empty.
    QString endingNotice() const;

    void readSettings();
    void writeSettings();
    // Whether messageReceived() acts on the message now: a folder or a list
    // only while the start page is showing and usable.
    bool acceptsMessage(const QString &message) const;

public slots:
    void showStartView(bool transition = true);
    void showPreferencesView(bool transition = true);
    void showResultsView(bool transition = true);
    void showFixView(bool transition = true);
    void showFolderSelectionView(bool transition = true);
    void showWorkerView();
    void about();
    void goBack();
    void musicLocationChosen();
    void servicesChecked();
    void messageReceived(const QString &message);
    void lazyInit();
    void checkForUpdate();
    // `now` in seconds since the epoch, so the once-a-day rule does not depend on when this runs.
    void checkForUpdate(qint64 now);
    void gotNewVersion(const QString &version);
    void reportIssue();
    void quit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createMenus();
    void addView(ViewWidget *page);
    void startWebServiceCheck();
    // After a failed choice or continue: the start page, usable again, offers the saved step.
    void returnToStart();

    bool isFixing() const;
    // Closing and quitting: refused while the files are written (the program then ends when
    // they are), and asked on the results page, whose manual changes would be lost.
    bool mayEnd();
    void fixFinished();
    // The processing page's Back: a continued step has no earlier page to return to.
    void workerStopped();
    // Before the process ends: a run or an apply is stopped and its thread waited for.
    void stopWork();

    QStackedWidget *m_views;
    QVector<ViewWidget *> m_history;
    StartView *m_startView = nullptr;
    PreferencesView *m_preferencesView = nullptr;
    AboutView *m_aboutView = nullptr;
    WorkerView *m_workerView = nullptr;
    ResultsView *m_resultsView = nullptr;
    FixView *m_fixView = nullptr;
    FolderSelectionView *m_folderSelectionView = nullptr;
    QHash<QString, QAction *> m_actions;
    QAction *m_quitAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QToolBar *m_toolBar = nullptr;
    QLabel *m_endingNotice = nullptr;
    bool m_endWhenFixed = false;
    // Released with deleteLater: the old one may be inside its own signal.
    QPointer<WebServiceChecker> m_webServiceChecker;
    QPointer<UpdateChecker> m_updateChecker;
};
