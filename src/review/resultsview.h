#pragma once

#include "kit/viewwidget.h"

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QVector>

class Album;
class MessageBar;
class CoalescedCall;
class NavigationBar;
class QAction;
class QActionGroup;
class QPushButton;
class QStackedWidget;
class QToolBar;
class Sidebar;

// The review of a finished run: the sidebar's buckets on the left, one
// sub-page at a time on the right, and the decision to apply, to go on to the
// next step or to go back.
class ResultsView : public ViewWidget
{
    Q_OBJECT

public:
    explicit ResultsView(QWidget *parent = nullptr);
    ~ResultsView() override;

    QString title() const override;
    void appear() override;
    void disappear() override;
    QToolBar *toolBar() override;

    // Asks before manual changes are thrown away; true when the user agreed.
    bool confirmDiscardChanges(bool quitting);

    Sidebar *sidebar() const { return m_sidebar; }
    QPushButton *applyButton() const { return m_applyButton; }
    QAction *tracksAction() const { return m_tracksAction; }
    QAction *albumsAction() const { return m_albumsAction; }
    QActionGroup *viewActionGroup() const { return m_viewActionGroup; }
    QWidget *currentPage() const;
    const QVector<QWidget *> &pageHistory() const { return m_pageHistory; }

signals:
    void cancel();
    void apply();
    void continueStep();

public slots:
    void cancelClicked();
    void applyClicked();
    void goToNextStep();
    void finishSteps();
    void goBack();
    void sidebarItemChanged();
    void showTracksWithStatus(int trackStatusBitmask);
    void showIncompleteAlbums();
    void showAlbumsWithoutCover();
    void viewActionTracks();
    void viewActionAlbums();
    void albumActivated(const QModelIndex &index);
    void updateApplyButton();

private:
    void showLogs();
    void showStatistics();
    void setCurrentPage(QWidget *page, bool reset);
    void clearPages();
    void disposePage(QWidget *page);
    QWidget *newTrackList(const QList<QObject *> &rows);
    QWidget *newAlbumGrid(const QList<Album *> &albums);
    void setViewActionsShown(bool shown);
    void setViewActionChecked(QAction *action);

    QList<Album *> m_albums;
    QList<QObject *> m_rows;
    QVector<QWidget *> m_pageHistory;
    // Guarded: the main window adopts the bar while the page shows and may delete it first.
    QPointer<QToolBar> m_pageToolBar;
    Sidebar *m_sidebar;
    QStackedWidget *m_pageStack;
    QActionGroup *m_viewActionGroup;
    QAction *m_tracksAction;
    QAction *m_albumsAction;
    NavigationBar *m_navigationBar;
    QPushButton *m_applyButton;
    // What went wrong in the run as a whole, said once above the sub-pages.
    MessageBar *m_summaryBar;

    // Status changes come one per track; the button follows once per turn of the event loop.
    CoalescedCall *m_applyButtonUpdate;
    // Set while a status list checks its view action, so that the check builds no second page.
    bool m_checkingViewAction = false;
    // Proceeding or finishing has run: the button stays off until the page appears again,
    // so that a second click can neither save an unprocessed step as done nor restart the job.
    bool m_stepActed = false;
};
