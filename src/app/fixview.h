#pragma once

#include "kit/viewwidget.h"
#include "review/statusslices.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <vector>

class Fixer;
class PieChart;
class QAction;
class QLabel;
class QListView;
class QProgressBar;
class QStandardItemModel;
class QPushButton;
class QThread;
class QToolBar;
struct PieSlice;

// The page shown while the accepted changes are written, with a summary at the end.
class FixView : public ViewWidget
{
    Q_OBJECT

public:
    explicit FixView(QWidget *parent = nullptr);
    // Stops an apply still going (after its current file) and waits for its thread.
    ~FixView() override;

    void appear() override;
    void disappear() override;
    QToolBar *toolBar() override;

    // start() after the main window's delay; "Back" and leaving the page cancel it.
    void scheduleStart(int milliseconds = 500);
    bool isStartPending() const { return m_startTimer.isActive(); }
    bool isFixing() const;
    // For quitting: lets the current file be finished, then ends the apply and its thread.
    void shutdown();

    QString titleText() const;
    QString messageText() const;

signals:
    void stopped();
    void continueStep();
    // The apply has ended and its summary shows.
    void finished();

public slots:
    void start();
    void stop();
    void setProgress(int value);
    void updatePie();
    void finish();
    void showRemovedFolder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void endThread();
    void fitFailureList();

    Fixer *m_fixer = nullptr;
    QPointer<QThread> m_thread;
    // Set by the Fixer thread as the last thing it does, read after the join:
    // the hand-back of the Fixer and its lists as the thread checker sees it.
    std::atomic<bool> m_threadEnded{false};
    QTimer m_startTimer;
    QToolBar *m_toolBar;
    QAction *m_backAction;
    QProgressBar *m_progressBar;
    PieChart *m_pie;
    StatusSlices m_slices;
    QLabel *m_titleLabel;
    QLabel *m_messageLabel;
    // The files the apply could not write or move, each with its reason.
    QListView *m_failureList;
    QStandardItemModel *m_failures;
    QPushButton *m_continueButton;
};
