#include "review/trackeditor.h"

#include "kit/captionlabel.h"
#include "kit/elidinglabel.h"
#include "kit/icons.h"
#include "kit/keyboardbutton.h"
#include "kit/taborder.h"
#include "model/fix.h"
#include "model/tagchange.h"
#include "model/tagdefinition.h"
#include "model/tags.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/imagelabel.h"
#include "review/tageditor.h"

#include <QAction>
#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QModelIndex>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Narrow panels shorten the values to this many letters before anything is cut.
constexpr int kValueLetters = 6;

} // namespace

QString formatDuration(int seconds)
{
    // A day or more keeps its full hours.
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    const int rest = seconds % 60;
    if (hours != 0) {
        return QString::asprintf("%d:%02d:%02d", hours, minutes, rest);
    }
    return QString::asprintf("%d:%02d", minutes, rest);
}

QString formatFileSize(qint64 bytes)
{
    static const char *const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    float number = float(bytes);
    int unit = 0;
    while (number >= 1024 && unit < 4) {
        number /= 1024;
        ++unit;
    }
    return QLocale::system().toString(number, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

const QBrush &TrackEditor::windowBrush()
{
    static QBrush brush;
    brush = QGuiApplication::palette().brush(QPalette::Window);
    return brush;
}

TrackEditor::TrackEditor(QWidget *parent) : QWidget(parent), m_contentRow(new QHBoxLayout)
{
    setAutoFillBackground(true);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, windowBrush());
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::white));
    setPalette(palette);
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QToolBar *toolBar = createToolBar();
    layout->addWidget(toolBar, 0, Qt::AlignTop);
    toolBar->setFocus(Qt::OtherFocusReason);
    m_contentRow->setContentsMargins(0, 0, 0, 0);
    m_contentRow->setSpacing(0);
    layout->addLayout(m_contentRow);
    layout->addSpacing(toolBar->sizeHint().height());
}

TrackEditor::~TrackEditor()
{
    // An edited track joins the tracks to be written (the overrides promote
    // it when they are set already; this covers any other way in).
    Track *track = m_editedTrack.data();
    if (!track || track->status() == static_cast<int>(TrackStatus::ReadyToFix) || !track->fix()) {
        return;
    }
    for (const TagChange *change : track->fix()->tagChanges()) {
        if (change->hasOverride()) {
            track->setStatus(TrackStatus::ReadyToFix);
            break;
        }
    }
}

QToolBar *TrackEditor::createToolBar()
{
    auto *toolBar = new QToolBar;
    toolBar->setIconSize(QSize(16, 16));
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    spacer->setEnabled(false);
    toolBar->addWidget(spacer);

    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    const auto addView = [&](const QString &text, const QString &icon, void (TrackEditor::*slot)()) {
        auto *action = new QAction(resourceIcon(icon), text, this);
        action->setCheckable(true);
        setupAction(action);
        group->addAction(action);
        toolBar->addAction(action);
        connect(action, &QAction::toggled, this, slot);
        return action;
    };
    m_changesAction = addView(tr("Changes"), QStringLiteral("changes"), &TrackEditor::showChanges);
    m_allTagsAction = addView(tr("All Tags"), QStringLiteral("tags"), &TrackEditor::showAll);
    m_infoAction = addView(tr("File information"), QStringLiteral("info"), &TrackEditor::showInfo);
    m_separator = toolBar->addSeparator();

    auto *play = new QAction(resourceIcon(QStringLiteral("play")), tr("Play"), this);
    setupAction(play);
    connect(play, &QAction::triggered, this, &TrackEditor::playTrack);
    toolBar->addAction(play);
    auto *folder = new QAction(resourceIcon(QStringLiteral("folder-open")), tr("Show Parent Folder"), this);
    setupAction(folder);
    connect(folder, &QAction::triggered, this, &TrackEditor::showFolder);
    toolBar->addAction(folder);
    m_closeAction = new QAction(resourceIcon(QStringLiteral("close")), tr("Close"), this);
    setupAction(m_closeAction);
    connect(m_closeAction, &QAction::triggered, this, &TrackEditor::requestClose);
    toolBar->addAction(m_closeAction);
    for (QAction *action : toolBar->actions()) {
        makeKeyboardButton(qobject_cast<QToolButton *>(toolBar->widgetForAction(action)));
    }
    return toolBar;
}

Track *TrackEditor::editedTrack() const
{
    return m_editedTrack.data();
}

void TrackEditor::setTrack(const QModelIndex &index)
{
    setTrack(index.data(Qt::UserRole + 1).value<TrackPointer>().data());
}

void TrackEditor::setTrack(Track *track)
{
    // The view hands the data again on every change of the row.
    if (!track || track == m_editedTrack) {
        return;
    }
    m_editedTrack = track;
    track->setEditor(this);

    const int status = track->status();
    const bool cannotFix = status == static_cast<int>(TrackStatus::CannotFix);
    const bool duplicate = status == static_cast<int>(TrackStatus::Duplicate);
    if (cannotFix || duplicate) {
        m_changesAction->setVisible(false);
        m_allTagsAction->setVisible(false);
        m_separator->setVisible(false);
    }
    if (track->fix()) {
        if (cannotFix) {
            m_allTagsAction->setChecked(true);
        } else if (duplicate) {
            showFileInfo();
        } else {
            m_changesAction->setChecked(true);
        }
        return;
    }
    // A fix is a child of its track; the run hands its objects to this thread
    // when it completes, and one that did not cannot be given a fix here.
    if (track->thread() != QThread::currentThread()) {
        qWarning("TrackEditor: the track lives on another thread; no fix made for it");
        showFileInfo();
        return;
    }
    auto *fix = new Fix(track);
    fix->makeLocal();
    track->addFix(fix);
    track->setFix(fix);
    m_allTagsAction->setChecked(true);
}

void TrackEditor::beginRows()
{
    setUpdatesEnabled(false);
    clearGrid();
}

void TrackEditor::endRows(bool empty)
{
    m_noChanges = empty;
    placeInTabChain();
    if (!m_focusTag.isEmpty()) {
        QWidget *field = m_focusField ? m_focusField.data() : this;
        if (auto *tagEditor = qobject_cast<TagEditor *>(field)) {
            field = tagEditor->displayWidget() ? tagEditor->displayWidget() : tagEditor->editWidget();
        }
        if (field) {
            // Shown now, not at the layout's next turn: a window activated before then (the
            // picker has just gone) gives the keys to its first button when the widget it should
            // give them to is hidden.
            showRows();
            field->setFocus(Qt::OtherFocusReason);
        }
        m_focusField = nullptr;
    }
    shareWidth();
    emit sizeChanged();
    // The new rows show only once control is back in the event loop, and only then count
    // in the size hint: the list is told again then, so the row grows to the whole panel.
    QMetaObject::invokeMethod(this, &TrackEditor::sizeChanged, Qt::QueuedConnection);
    setUpdatesEnabled(true);
    update();
}

void TrackEditor::showChanges()
{
    Track *track = m_editedTrack.data();
    if (!track || !track->fix()) {
        return;
    }
    beginRows();
    int rows = 0;
    for (TagChange *change : track->fix()->tagChanges()) {
        if (change->isChanged()) {
            addTagRow(change);
            ++rows;
        }
    }
    endRows(rows == 0);
}

void TrackEditor::showAll()
{
    Track *track = m_editedTrack.data();
    if (!track || !track->fix()) {
        return;
    }
    beginRows();
    const QList<TagChange *> &changes = track->fix()->tagChanges();
    for (TagChange *change : changes) {
        addTagRow(change);
    }
    endRows(changes.isEmpty());
}

void TrackEditor::showChangedTags()
{
    // The tool bar says what the panel shows.
    if (m_changesAction->isChecked()) {
        showChanges();
    } else {
        m_changesAction->setChecked(true);
    }
}

void TrackEditor::showInfo()
{
    if (m_editedTrack) {
        showFileInfo();
    }
}

void TrackEditor::showFileInfo()
{
    Track *track = m_editedTrack.data();
    if (!track) {
        return;
    }
    beginRows();
    const QString path = track->tags() ? track->tags()->path() : QString();
    auto *location = new ElidingLabel;
    location->setText(Core::instance()->pathBelowMusicFolder(path), Qt::ElideLeft);
    addInfoRow(tr("Location"), location);
    // Why the track could not be identified or written.
    if (!track->statusMessage().isEmpty()) {
        auto *reason = new ElidingLabel;
        reason->setText(track->statusMessage(), Qt::ElideRight);
        addInfoRow(tr("Reason"), reason);
    }
    if (track->status() == static_cast<int>(TrackStatus::Duplicate) && track->duplicateOf()) {
        const Track *original = track->duplicateOf();
        auto *label = new ElidingLabel;
        label->setText(
            Core::instance()->pathBelowMusicFolder(original->tags() ? original->tags()->path() : QString()),
            Qt::ElideLeft);
        addInfoRow(tr("Duplicate of"), label);
    }
    const QFileInfo info(path);
    addInfoRow(tr("Size"), new QLabel(formatFileSize(info.size())));
    addInfoRow(tr("Date modified"),
               new QLabel(QLocale().toString(info.lastModified(), QLocale::ShortFormat)));
    addInfoRow(tr("Duration"), new QLabel(formatDuration(track->tags() ? track->tags()->length() : 0)));
    endRows(false);
}

void TrackEditor::clearGrid()
{
    // Widgets go by deleteLater: a rebuild may be asked for from inside one of
    // them (an album picked in a tag editor).
    const auto discard = [](QLayoutItem *item) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    };
    if (m_grid) {
        while (QLayoutItem *item = m_grid->takeAt(0)) {
            discard(item);
        }
        m_contentRow->removeItem(m_grid);
        delete m_grid;
        m_grid = nullptr;
    }
    while (QLayoutItem *item = m_contentRow->takeAt(0)) {
        discard(item);
    }
    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(5);
    m_contentRow->addStretch();
    m_contentRow->addLayout(m_grid);
    m_contentRow->addStretch();
}

void TrackEditor::showRows()
{
    for (int i = 0; i < m_grid->count(); ++i) {
        QWidget *widget = m_grid->itemAt(i)->widget();
        if (widget && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            widget->show();
        }
    }
}

void TrackEditor::addTagRow(TagChange *change)
{
    const int row = m_grid->rowCount() + 1;
    auto *caption = new CaptionLabel(change->definition()->label());
    caption->setProperty("property", true);
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    caption->setAlignment(Qt::AlignRight);
    m_grid->addWidget(caption, row, 0);

    QWidget *old = createOldValueWidget(change->fileValue());
    if (old) {
        old->setProperty("old", true);
    } else {
        old = new QWidget;
    }
    m_grid->addWidget(old, row, 1);

    auto *marker = new QLabel;
    marker->setProperty("arrow", true);
    marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    marker->setAlignment(Qt::AlignRight);
    switch (change->state()) {
    case TagChangeState::Modified:
        marker->setText(QStringLiteral("\u2192"));
        marker->setProperty("changed", true);
        break;
    case TagChangeState::Added:
        marker->setText(QStringLiteral("+"));
        marker->setProperty("added", true);
        break;
    case TagChangeState::Empty:
        marker->setText(QStringLiteral("="));
        marker->setProperty("inherited", true);
        break;
    default:
        marker->setText(QStringLiteral("="));
        marker->setProperty("unchanged", true);
        break;
    }
    m_grid->addWidget(marker, row, 2);

    auto *editor = new TagEditor(change);
    const QString tag = change->definition()->name();
    if (tag == m_focusTag) {
        m_focusField = editor;
    }
    // Queued: the tag editor that asks is still inside its own handler.
    connect(
        editor, &TagEditor::multipleTagsChanged, this,
        [this, tag] {
            // The field that was given up with the old rows had the keys: its tag's new field takes them.
            m_focusTag = tag;
            showChangedTags();
            m_focusTag.clear();
        },
        Qt::QueuedConnection);
    connect(editor, &TagEditor::multipleTagsChanged, this, &TrackEditor::albumPicked, Qt::QueuedConnection);
    // A longer value takes its room from the file's values again, as when the rows were made.
    connect(editor, &TagEditor::shownValueChanged, this, &TrackEditor::shareWidth);
    m_grid->addWidget(editor, row, 3);
}

QList<QWidget *> TrackEditor::fields() const
{
    QList<QWidget *> result;
    for (int row = 0; m_grid && row < m_grid->rowCount(); ++row) {
        if (QWidget *field = fieldOfRow(row)) {
            result.append(field);
        }
    }
    return result;
}

QWidget *TrackEditor::fieldOfRow(int row) const
{
    QLayoutItem *item = m_grid->itemAtPosition(row, 3);
    auto *editor = item ? qobject_cast<TagEditor *>(item->widget()) : nullptr;
    if (!editor) {
        return nullptr;
    }
    QWidget *display = editor->displayWidget();
    return display && !display->isHidden() ? display : editor->editWidget();
}

// Up and Down move between the fields, as between the rows of a form, and stay on the first or
// the last one at the ends; from the panel itself they walk the list's rows.
void TrackEditor::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && !(event->modifiers() & ~Qt::KeypadModifier)) {
        const QList<QWidget *> all = fields();
        QWidget *focus = QApplication::focusWidget();
        for (int i = 0; focus && i < all.size(); ++i) {
            if (all.at(i) != focus && !all.at(i)->parentWidget()->isAncestorOf(focus)) {
                continue;
            }
            const int to = key == Qt::Key_Down ? i + 1 : i - 1;
            if (to >= 0 && to < all.size()) {
                all.at(to)->setFocus(key == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            }
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// A click on a row's caption gives the keys to the row's field, as a form's label does.
void TrackEditor::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    auto *caption = dynamic_cast<CaptionLabel *>(childAt(event->pos()));
    const int index = caption && m_grid ? m_grid->indexOf(caption) : -1;
    if (event->button() != Qt::LeftButton || index < 0) {
        return;
    }
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    m_grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    if (QWidget *field = fieldOfRow(row)) {
        field->setFocus(Qt::MouseFocusReason);
    }
}

void TrackEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    shareWidth();
}

// The value to be written is the one being decided on: it keeps its room longest, and the
// file's value beside it gives up its own first. The grid alone would take from both alike.
void TrackEditor::shareWidth()
{
    if (!m_grid) {
        return;
    }
    const auto widgetAt = [this](int row, int column) -> QWidget * {
        QLayoutItem *item = m_grid->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    };
    int captions = 0;
    int markers = 0;
    int oldLeast = 0;
    int wanted = 0;
    QList<QWidget *> olds;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        auto *editor = qobject_cast<TagEditor *>(widgetAt(row, 3));
        if (!editor) {
            continue;
        }
        wanted = qMax(wanted, editor->wantedWidth());
        if (QWidget *caption = widgetAt(row, 0)) {
            captions = qMax(captions, caption->sizeHint().width());
        }
        if (QWidget *marker = widgetAt(row, 2)) {
            markers = qMax(markers, marker->sizeHint().width());
        }
        if (QWidget *old = widgetAt(row, 1)) {
            olds.append(old);
            oldLeast = qMax(oldLeast, qMax(old->minimumWidth(), old->minimumSizeHint().width()));
        }
    }
    if (olds.isEmpty()) {
        return;
    }
    const int room = width() - captions - markers - 3 * m_grid->horizontalSpacing();
    const int forNew = qBound(0, room - oldLeast, wanted);
    m_grid->setColumnMinimumWidth(3, forNew);
    for (QWidget *old : qAsConst(olds)) {
        old->setMaximumWidth(qMax(oldLeast, room - forNew));
    }
}

void TrackEditor::addInfoRow(const QString &caption, QWidget *value)
{
    const int row = m_grid->rowCount() + 1;
    auto *label = new QLabel(caption);
    label->setProperty("property", true);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignRight);
    m_grid->addWidget(label, row, 0);
    m_grid->addWidget(value, row, 1);
}

QWidget *TrackEditor::createOldValueWidget(const QVariant &value)
{
    switch (value.type()) {
    case QVariant::Image: {
        const QImage image = value.value<QImage>();
        if (image.isNull()) {
            return nullptr;
        }
        auto *label = new ImageLabel;
        label->setImage(image, QSize(100, 100));
        label->setMinimumWidth(100);
        if (m_editedTrack && m_editedTrack->tags()) {
            label->setTitle(m_editedTrack->tags()->albumString());
        }
        return label;
    }
    case QVariant::Bool: {
        auto *box = new QCheckBox;
        box->setEnabled(false);
        box->setChecked(value.toBool());
        return box;
    }
    case QVariant::Int:
        if (value.toInt() == 0) {
            return nullptr;
        }
        break;
    default:
        break;
    }
    const QString text = value.toString();
    if (text.isEmpty()) {
        return nullptr;
    }
    auto *label = new ElidingLabel;
    label->setText(text, Qt::ElideRight);
    label->setMinimumCharacters(kValueLetters);
    return label;
}

void TrackEditor::playTrack()
{
    if (m_editedTrack && m_editedTrack->tags()) {
        // From the local path, so that "#", "?" and "%" in it stay part of the name.
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_editedTrack->tags()->path()));
    }
}

void TrackEditor::showFolder()
{
    if (m_editedTrack && m_editedTrack->tags()) {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFileInfo(m_editedTrack->tags()->path()).absolutePath()));
    }
}

void TrackEditor::requestClose()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&TrackEditor::closeRequested))) {
        emit closeRequested();
    } else {
        close();
    }
}

// The panel and its rows are made after the widgets around the list, so their buttons and fields
// join the window's Tab chain at its end, after the widgets that follow the list: Tab from those
// would go round the panel again and never reach the widgets before the list. They belong right
// after the list's rows.
void TrackEditor::placeInTabChain()
{
    chainAfter(enclosingList(), this);
}

QWidget *TrackEditor::enclosingList() const
{
    QWidget *list = parentWidget();
    while (list && !qobject_cast<QAbstractScrollArea *>(list)) {
        list = list->parentWidget();
    }
    return list;
}

bool TrackEditor::enterFocus()
{
    const QList<QWidget *> stops = tabStopsWithin(this);
    if (stops.isEmpty()) {
        return false;
    }
    stops.first()->setFocus(Qt::TabFocusReason);
    return true;
}

// The panel lives inside a list row, whose view would take Tab to the next
// row: Tab walks the panel's own buttons and fields, then leaves the list.
bool TrackEditor::focusNextPrevChild(bool next)
{
    QWidget *list = enclosingList();
    if (!next && list && hasFocus()) {
        // The panel takes the keys itself as it opens, for its row: Shift+Tab goes on from the
        // row, to what stands before the list, as Tab goes from the row into the panel.
        if (focusLastBefore(list)) {
            return true;
        }
    }
    if (focusNextPrevWithin(this, next)) {
        return true;
    }
    if (!list) {
        return QWidget::focusNextPrevChild(next);
    }
    if (!next) {
        // Back to the list's rows.
        list->setFocus(Qt::BacktabFocusReason);
        return true;
    }
    return focusFirstAfter(list);
}

// The row above the panel shows whether the keys are with the panel itself.
void TrackEditor::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (parentWidget()) {
        parentWidget()->update();
    }
}

void TrackEditor::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (parentWidget()) {
        parentWidget()->update();
    }
}

void TrackEditor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::gray);
    painter.drawLine(0, height() - 1, width(), height() - 1);
    if (m_noChanges) {
        const QString text = tr("No changes");
        const QSize size = painter.fontMetrics().size(Qt::TextSingleLine, text);
        painter.setOpacity(0.75);
        painter.drawText(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                         Qt::AlignCenter, text);
    }
}
