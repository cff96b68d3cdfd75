#include "app/workerview.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "kit/piechart.h"
#include "model/appconstants.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"
#include "platform/extra.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

WorkerView::WorkerFactory &workerFactory()
{
    static WorkerView::WorkerFactory factory;
    return factory;
}

// The page is 640 pixels wide when it is made; the bar takes half of it.
constexpr int kProgressBarWidth = 320;

} // namespace

WorkerView::WorkerView(QWidget *parent)
    : ViewWidget(parent), m_toolBar(new QToolBar(this)), m_progressBar(new QProgressBar),
      m_stepBar(new MessageBar(QString())), m_pie(new PieChart), m_slices(m_pie), m_statusLabel(new QLabel)
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &WorkerView::start);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(30);
    // Closing the bar only hides it; the page shows it again for the next step.
    m_stepBar->setAttribute(Qt::WA_DeleteOnClose, false);
    m_stepBar->hide();
    layout->addWidget(m_stepBar);
    layout->addStretch();
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(30, 30, 30, 30);
    inner->setSpacing(30);
    // Full width: the chart centres its square in whatever width it gets.
    inner->addWidget(m_pie);
    m_statusLabel->setProperty("msg", true);
    m_statusLabel->setFont(mediumFont());
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setTextFormat(Qt::PlainText);
    inner->addWidget(m_statusLabel);
    layout->addLayout(inner);
    layout->addStretch();

    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    m_backAction = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    connect(m_backAction, &QAction::triggered, this, &WorkerView::stop);
    bar->addLeftAction(m_backAction);
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(8);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumHeight(14);
    m_progressBar->setMinimumWidth(kProgressBarWidth);
    centreLayout->addWidget(m_progressBar, 0, Qt::AlignVCenter);
    m_pauseAction = new QAction(iconByName(QStringLiteral("media-playback-pause")), tr("Pause"), this);
    m_pauseAction->setCheckable(true);
    QToolButton *pauseButton = bar->createToolButton(m_pauseAction);
    pauseButton->setIconSize(QSize(12, 12));
    centreLayout->addWidget(pauseButton, 0, Qt::AlignVCenter);
    connect(m_pauseAction, &QAction::toggled, this, &WorkerView::togglePause);
    connect(m_pauseAction, &QAction::toggled, this, &WorkerView::showPauseState);
    bar->setCenterWidget(centre);
    m_toolBar->addWidget(bar);
    // The main window takes it over and shows it with the page.
    m_toolBar->hide();

    connect(Core::instance(), &Core::statusChanged, this, &WorkerView::updatePie);

    // Escape abandons the run, as Back does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_backAction, &QAction::trigger);
}

// While paused the control offers to resume.
void WorkerView::showPauseState()
{
    const bool paused = m_pauseAction->isChecked();
    m_pauseAction->setIcon(
        iconByName(paused ? QStringLiteral("play") : QStringLiteral("media-playback-pause")));
    m_pauseAction->setText(paused ? tr("Resume") : tr("Pause"));
}

WorkerView::~WorkerView()
{
    shutdown();
}

void WorkerView::setWorkerFactory(const WorkerFactory &factory)
{
    workerFactory() = factory;
}

QString WorkerView::title() const
{
    return tr("Processing");
}

QToolBar *WorkerView::toolBar()
{
    return m_toolBar;
}

void WorkerView::disappear()
{
    m_startTimer.stop();
}

void WorkerView::scheduleStart(int milliseconds)
{
    m_startTimer.start(milliseconds);
}

void WorkerView::start()
{
    m_startTimer.stop();
    // A start that comes after the user has gone back starts nothing.
    if (!isVisible() || !workerFactory()) {
        return;
    }
    endWorker();
    QObject *worker = workerFactory()();
    if (!worker) {
        return;
    }
    m_worker = worker;
    m_running = true;
    connect(worker, SIGNAL(progress(int)), this, SLOT(setProgress(int)), Qt::QueuedConnection);
    connect(worker, SIGNAL(etaChanged(uint)), this, SLOT(setEta(uint)), Qt::QueuedConnection);
    connect(worker, SIGNAL(finished()), this, SLOT(workerFinished()), Qt::QueuedConnection);
    connect(worker, SIGNAL(error(QString)), this, SLOT(handleError(QString)), Qt::QueuedConnection);
    connect(worker, SIGNAL(message(QString)), this, SLOT(setMessage(QString)), Qt::QueuedConnection);

    m_progressBar->setValue(0);
    m_pie->clearValues();
    QTimer::singleShot(0, worker, SLOT(start()));

    const StepsState steps = Core::instance()->stepsState();
    m_continuedStep = steps.steps > 1 && steps.current > 1;
    if (steps.steps < 2) {
        m_stepBar->hide();
    } else {
        // Files of other steps are not compared: a copy whose original lies in another step is not
        // found.
        const QString within = tr("Duplicates are looked for within each step.");
        if (steps.current == 1) {
            m_stepBar->setMessage(tr("%1 will process %n track(s) in %2 steps.", nullptr, steps.totalFiles)
                                      .arg(AppConstants::name())
                                      .arg(steps.steps) +
                                  QLatin1Char(' ') + within);
        } else {
            m_stepBar->setMessage(tr("Step %1 of %2.").arg(steps.current).arg(steps.steps) +
                                  QLatin1Char(' ') + within);
        }
        m_stepBar->show();
    }
}

void WorkerView::stop()
{
    m_startTimer.stop();
    if (m_worker) {
        QTimer::singleShot(0, m_worker.data(), SLOT(stop()));
    }
    // Nothing of the abandoned run may reach the page or the next run: no late
    // finished(), and no resume() scheduled by unchecking Pause.
    detachWorker();
    {
        const QSignalBlocker blocker(m_pauseAction);
        m_pauseAction->setChecked(false);
    }
    emit stopped();
    resetPage();
}

void WorkerView::detachWorker()
{
    if (m_worker) {
        disconnect(m_worker.data(), nullptr, this, nullptr);
    }
    m_running = false;
}

void WorkerView::togglePause(bool enable)
{
    if (!m_worker || !m_running) {
        return;
    }
    QTimer::singleShot(0, m_worker.data(), enable ? SLOT(pause()) : SLOT(resume()));
}

void WorkerView::resetPage()
{
    m_pauseAction->setChecked(false);
    showPauseState();
    m_progressBar->setValue(0);
    m_statusLabel->clear();
    m_message.clear();
    m_eta.clear();
    m_pie->clearValues();
}

void WorkerView::setProgress(int value)
{
    const int shown = qBound(0, value, 100);
    if (shown != m_progressBar->value()) {
        m_progressBar->setValue(shown);
        rebuildStatus();
    }
}

void WorkerView::setMessage(const QString &message)
{
    m_message = message;
    rebuildStatus();
}

QString WorkerView::etaText(uint seconds)
{
    if (seconds < 60) {
        return tr("Less than one minute");
    }
    if (seconds < 120) {
        return tr("1 minute");
    }
    if (seconds < 3600) {
        return tr("%1 minutes").arg(seconds / 60);
    }
    if (seconds < 7200) {
        return tr("1 hour");
    }
    return tr("%1 hours").arg(seconds / 3600);
}

void WorkerView::setEta(uint eta)
{
    m_eta = etaText(eta);
    rebuildStatus();
}

QString WorkerView::statusText() const
{
    return m_statusLabel->text();
}

void WorkerView::rebuildStatus()
{
    QString text = m_message;
    if (m_progressBar->value() > 0) {
        text += QStringLiteral(", ") + tr("%1% Complete").arg(m_progressBar->value());
    }
    // The page's own Pause state, so that nothing is read across into the Worker thread.
    if (!m_eta.isEmpty() && !m_pauseAction->isChecked()) {
        text += QStringLiteral(" - ") + m_eta;
    }
    m_statusLabel->setText(text);
}

void WorkerView::handleError(const QString &)
{
    // Run errors reach the user through the log.
}

void WorkerView::updatePie()
{
    if (m_pie->isAnimating()) {
        return;
    }
    m_slices.updateFromCore();
    m_pie->animate();
}

void WorkerView::workerFinished()
{
    m_running = false;
    Extra::notify(tr("%1 is ready to fix your music files").arg(AppConstants::name()), QString(), QString());
    QApplication::alert(this);
    resetPage();
    emit finished();
}

void WorkerView::shutdown()
{
    m_startTimer.stop();
    endWorker();
}

void WorkerView::endWorker()
{
    // Also after finished(): the thread may still be on its way out.
    if (m_worker && m_worker->thread() != thread() && m_worker->thread()->isRunning()) {
        QTimer::singleShot(0, m_worker.data(), SLOT(stop()));
    }
    detachWorker();
    deleteWorker();
}

void WorkerView::deleteWorker()
{
    if (!m_worker) {
        return;
    }
    QObject *worker = m_worker.data();
    // The run's Worker hands its run back from its own thread, still at work
    // after that thread reports isFinished(): it is deleted only once it says
    // the hand-back is through. Anything else goes once its thread has ended.
    if (worker->metaObject()->indexOfMethod("waitForEnd()") >= 0) {
        QMetaObject::invokeMethod(worker, "waitForEnd", Qt::DirectConnection);
    } else if (QThread *workerThread = worker->thread(); workerThread && workerThread != thread()) {
        workerThread->wait();
    }
    delete worker;
}

// Without this a plain QWidget subclass ignores the style sheet's page background.
void WorkerView::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
