#pragma once

#include "kit/viewwidget.h"
#include "review/statusslices.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class MessageBar;
class PieChart;
class QAction;
class QLabel;
class QProgressBar;
class QToolBar;
struct PieSlice;

// The page shown while a run is processed: follows the Worker's progress,
// remaining time and messages, and draws the tracks by status as a pie.
//
// The Worker is reached through its meta-object only (signals progress(int),
// etaChanged(uint), message(QString), error(QString), finished(); slots start(),
// stop(), pause(), resume()), so that the page needs nothing else of it.
class WorkerView : public ViewWidget
{
    Q_OBJECT

public:
    using WorkerFactory = std::function<QObject *()>;

    explicit WorkerView(QWidget *parent = nullptr);
    // Stops a run still going and waits for its thread.
    ~WorkerView() override;

    // Makes the run's Worker: a new QObject without parent on the calling thread.
    static void setWorkerFactory(const WorkerFactory &factory);

    QString title() const override;
    void disappear() override;
    QToolBar *toolBar() override;

    // start() after the main window's delay; stop() and going back cancel it.
    void scheduleStart(int milliseconds = 500);
    bool isStartPending() const { return m_startTimer.isActive(); }
    // Whether the last run continued a multi-step job: going back from it leads
    // to the start page, never to the previous step's results.
    bool isContinuedStep() const { return m_continuedStep; }
    bool isRunning() const { return m_worker && m_running; }
    // For quitting: stops the run, waits for its thread and deletes the Worker.
    void shutdown();

    QString statusText() const;
    static QString etaText(uint seconds);

signals:
    void stopped();
    void finished();

public slots:
    void start();
    void stop();
    void togglePause(bool enable);
    void setProgress(int value);
    void setEta(uint eta);
    void setMessage(const QString &message);
    void workerFinished();
    void handleError(const QString &message);
    void updatePie();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void resetPage();
    void showPauseState();
    void rebuildStatus();
    void detachWorker();
    // Stops the Worker if its thread still runs, waits for that thread and deletes it.
    void endWorker();
    void deleteWorker();

    QPointer<QObject> m_worker;
    bool m_running = false;
    bool m_continuedStep = false;
    QTimer m_startTimer;
    QToolBar *m_toolBar;
    QAction *m_backAction;
    QAction *m_pauseAction;
    QProgressBar *m_progressBar;
    MessageBar *m_stepBar;
    PieChart *m_pie;
    StatusSlices m_slices;
    QLabel *m_statusLabel;
    QString m_message;
    QString m_eta;
};
