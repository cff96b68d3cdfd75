#include "app/fixview.h"

#include "kit/fader.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/navigationbar.h"
#include "kit/piechart.h"
#include "model/appconstants.h"
#include "model/track.h"
#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "platform/extra.h"
#include "run/fixer.h"
#include "run/runoutcomes.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kProgressBarWidth = 320;
constexpr int kFailureRows = 6;
constexpr int kFailureLines = 8;
constexpr int kFixed = static_cast<int>(TrackStatus::Fixed);
constexpr int kRemoved = static_cast<int>(TrackStatus::Removed);
constexpr int kErrorFixing = static_cast<int>(TrackStatus::ErrorFixing);

// Sizes a row wrapped at the width of the list's viewport: the options a view passes when it asks
// for the height of a row may carry no rectangle, and the style wraps only within one.
class WrappedRowDelegate : public QStyledItemDelegate
{
public:
    explicit WrappedRowDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem wrapped(option);
        wrapped.rect.setSize(QSize(m_view->viewport()->width(), QWIDGETSIZE_MAX));
        return QStyledItemDelegate::sizeHint(wrapped, index);
    }

private:
    QAbstractItemView *m_view;
};

} // namespace

FixView::FixView(QWidget *parent)
    : ViewWidget(parent), m_toolBar(new QToolBar(this)), m_progressBar(new QProgressBar), m_pie(new PieChart),
      m_slices(m_pie), m_titleLabel(new QLabel), m_messageLabel(new QLabel), m_failureList(new QListView),
      m_failures(new QStandardItemModel(this)), m_continueButton(new QPushButton(tr("Continue")))
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &FixView::start);

    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(0, 0, 0, 30);
    layout->setSpacing(30);
    m_titleLabel->setFont(mediumFont());
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setTextFormat(Qt::RichText);
    m_titleLabel->hide();
    layout->addWidget(m_titleLabel);
    // Full width: the chart centres its square in whatever width it gets.
    layout->addWidget(m_pie);
    m_messageLabel->setProperty("msg", true);
    m_messageLabel->setFont(mediumFont());
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setTextFormat(Qt::RichText);
    // The summary can run to several sentences: it wraps rather than widen the window, inside the
    // margins of the list below.
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setContentsMargins(30, 0, 30, 0);
    layout->addWidget(m_messageLabel);
    // Made once, so that a click opens the folder once however many applies the page has seen.
    connect(m_messageLabel, &QLabel::linkActivated, this, &FixView::showRemovedFolder);
    m_failureList->setModel(m_failures);
    m_failureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_failureList->setSelectionMode(QAbstractItemView::NoSelection);
    // Wrapped, so that a long reason is read whole by keys too, where no tooltip comes up;
    // the list's height follows its width (fitFailureList()).
    m_failureList->setWordWrap(true);
    m_failureList->setItemDelegate(new WrappedRowDelegate(m_failureList));
    m_failureList->setUniformItemSizes(false);
    m_failureList->setResizeMode(QListView::Adjust);
    m_failureList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_failureList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_failureList->viewport()->installEventFilter(this);
    m_failureList->hide();
    auto *failureRow = new QHBoxLayout;
    failureRow->setContentsMargins(30, 0, 30, 0);
    failureRow->addWidget(m_failureList);
    layout->addLayout(failureRow);
    m_continueButton->setProperty("custom", true);
    m_continueButton->setDefault(true);
    m_continueButton->setAutoDefault(true);
    m_continueButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_continueButton->hide();
    layout->addWidget(m_continueButton, 0, Qt::AlignHCenter);
    connect(m_continueButton, &QPushButton::clicked, this, &FixView::continueStep);

    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    m_backAction = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    connect(m_backAction, &QAction::triggered, this, &FixView::stop);
    bar->addLeftAction(m_backAction);
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    m_progressBar->setMinimumWidth(kProgressBarWidth);
    centreLayout->addWidget(m_progressBar, 0, Qt::AlignVCenter);
    bar->setCenterWidget(centre);
    m_toolBar->addWidget(bar);
    // The main window takes it over and shows it with the page.
    m_toolBar->hide();
}

FixView::~FixView()
{
    shutdown();
    delete m_fixer;
}

QToolBar *FixView::toolBar()
{
    return m_toolBar;
}

void FixView::appear()
{
    connect(Core::instance(), &Core::statusChanged, this, &FixView::updatePie, Qt::UniqueConnection);
}

void FixView::disappear()
{
    m_startTimer.stop();
    disconnect(Core::instance(), nullptr, this, nullptr);
}

void FixView::scheduleStart(int milliseconds)
{
    m_startTimer.start(milliseconds);
}

bool FixView::isFixing() const
{
    return m_fixer && !m_fixer->hasEnded();
}

void FixView::start()
{
    m_startTimer.stop();
    // An apply is never started behind the user's back: after going back the page is hidden.
    if (!isVisible() || isFixing()) {
        return;
    }
    m_backAction->setEnabled(false);
    m_titleLabel->hide();
    m_messageLabel->setText(tr("Applying Changes..."));
    m_messageLabel->show();
    m_continueButton->hide();
    m_failures->clear();
    m_failureList->hide();
    m_progressBar->setValue(0);

    endThread();
    delete m_fixer;
    m_fixer = new Fixer;
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("Fixer thread"));
    m_fixer->moveToThread(thread);
    m_thread = thread;
    connect(m_fixer, &Fixer::finished, this, &FixView::finish);
    // Direct: quit() is thread-safe, and a window that waits for the thread at
    // quitting must not depend on its own event loop to deliver it.
    connect(m_fixer, &Fixer::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(m_fixer, &Fixer::progress, this, &FixView::setProgress);
    // The thread is deleted here after the join (endThread()), never on its own:
    // that would free the connection above while the Fixer thread may read it.
    m_threadEnded.store(false);
    connect(
        thread, &QThread::finished, thread, [this] { m_threadEnded.store(true, std::memory_order_release); },
        Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
    QTimer::singleShot(0, m_fixer, &Fixer::start);
}

void FixView::stop()
{
    m_startTimer.stop();
    if (m_fixer && m_thread && m_thread->isRunning()) {
        QTimer::singleShot(0, m_fixer, &Fixer::stop);
    }
    emit stopped();
}

void FixView::setProgress(int value)
{
    const int shown = qBound(0, value, 100);
    if (shown != m_progressBar->value()) {
        m_progressBar->setValue(shown);
    }
}

void FixView::updatePie()
{
    m_slices.updateFromCore();
    m_pie->animate();
}

void FixView::finish()
{
    m_backAction->setEnabled(true);
    Core *core = Core::instance();
    const StepsState steps = core->stepsState();
    // A write or move that failed leaves its track Error Fixing with its reason; a duplicate
    // knows what it duplicates. The page outlives the results, so the reasons are listed here.
    int unwritten = 0;
    int unmoved = 0;
    m_failures->clear();
    for (const Track *track : core->tracksWithStatus(kErrorFixing)) {
        ++(track->duplicateOf() ? unmoved : unwritten);
        auto *item = new QStandardItem(track->statusMessage());
        item->setToolTip(track->statusMessage());
        m_failures->appendRow(item);
    }
    const bool failed = unwritten + unmoved > 0;
    QString title;
    if (steps.steps < 2 || steps.current == steps.steps) {
        title = failed ? tr("Some changes could not be applied") : tr("Done!");
        m_continueButton->hide();
    } else {
        title =
            failed
                ? tr("Step %1 of %2: some changes could not be applied").arg(steps.current).arg(steps.steps)
                : tr("Step %1 of %2 completed!").arg(steps.current).arg(steps.steps);
        m_continueButton->show();
        m_continueButton->setFocus(Qt::NoFocusReason);
    }
    m_titleLabel->setText(QStringLiteral("<h1 style='font-weight:100'>") + title + QStringLiteral("</h1>"));
    m_titleLabel->show();

    // Counted from the statuses the apply left.
    const int fixed = core->countWithStatus(kFixed);
    const int removed = core->countWithStatus(kRemoved);
    const QString fixedText =
        fixed > 0 ? tr("%1 fixed %n song(s) for you.", nullptr, fixed).arg(AppConstants::name()) : QString();
    QString message = fixedText;
    if (removed > 0) {
        if (!message.isEmpty()) {
            message += QLatin1Char(' ');
        }
        message += QStringLiteral("<a href='removed' style='color:palette(text)'>") +
                   tr("%n duplicate song(s) were removed.", nullptr, removed) + QStringLiteral("</a>");
    }
    // Fixed all the same, but another program wrote to those files too.
    for (const QString &line : RunOutcomes::applySummary(core->tracksWithStatus(kFixed))) {
        if (!message.isEmpty()) {
            message += QLatin1Char(' ');
        }
        message += line.toHtmlEscaped();
    }
    QStringList failures;
    if (unwritten > 0) {
        failures << tr("%n file(s) could not be written.", nullptr, unwritten);
    }
    if (unmoved > 0) {
        failures << tr("%n duplicate(s) could not be moved.", nullptr, unmoved);
    }
    for (const QString &failure : qAsConst(failures)) {
        if (!message.isEmpty()) {
            message += QLatin1Char(' ');
        }
        message += failure;
    }
    m_messageLabel->setText(message);
    m_messageLabel->setVisible(!message.isEmpty());
    m_failureList->setVisible(m_failures->rowCount() > 0);
    fitFailureList();
    if (!fixedText.isEmpty()) {
        Extra::notify(fixedText, QString(), QString());
    }
    QApplication::alert(this);
    fadeOutWidgetOver(this, this);
    emit finished();
}

bool FixView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_failureList->viewport() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(event)->size().width() !=
            static_cast<QResizeEvent *>(event)->oldSize().width()) {
        fitFailureList();
    }
    return ViewWidget::eventFilter(watched, event);
}

// The rows wrap at the list's width, so its height is known only once the width is.
void FixView::fitFailureList()
{
    if (m_failures->rowCount() == 0) {
        return;
    }
    // At most a few rows and lines high: the rest scrolls, and the summary above and the button
    // below keep their room in the smallest window.
    const int rows = qMin(m_failures->rowCount(), kFailureRows);
    int height = 0;
    for (int row = 0; row < rows; ++row) {
        height += m_failureList->sizeHintForRow(row);
    }
    height = qMin(height, kFailureLines * m_failureList->fontMetrics().lineSpacing());
    m_failureList->setFixedHeight(height + 2 * m_failureList->frameWidth());
}

void FixView::showRemovedFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(removedFolderPath()));
}

QString FixView::titleText() const
{
    return m_titleLabel->isVisibleTo(const_cast<FixView *>(this)) ? m_titleLabel->text() : QString();
}

QString FixView::messageText() const
{
    return m_messageLabel->isVisibleTo(const_cast<FixView *>(this)) ? m_messageLabel->text() : QString();
}

void FixView::shutdown()
{
    m_startTimer.stop();
    if (m_fixer && m_thread && m_thread->isRunning()) {
        // Posted, so that it comes after a start still pending and between two files.
        QTimer::singleShot(0, m_fixer, &Fixer::stop);
    }
    endThread();
}

void FixView::endThread()
{
    if (!m_thread) {
        return;
    }
    m_thread->wait();
    m_threadEnded.load(std::memory_order_acquire);
    delete m_thread.data();
}

// Drawn like the processing page, so that the style sheet's page background applies.
void FixView::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
