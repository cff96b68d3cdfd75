#include "review/tracklistview.h"

#include "kit/animations.h"
#include "kit/painting.h"
#include "model/album.h"
#include "model/track.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/coverloader.h"
#include "review/trackeditor.h"
#include "review/trackitemdelegate.h"
#include "review/tracklistmodel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimeLine>

TrackListView::TrackListView(QWidget *parent) : BaseListView(parent), m_model(new TrackListModel(this))
{
    setModel(m_model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrackListView::handleSelectionChange);
    connect(this, &QAbstractItemView::activated, this, &TrackListView::itemClicked);
    m_delegate = new TrackItemDelegate(this);
    setItemDelegate(m_delegate);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list (or enters the open panel); the arrows move between rows.
    setTabKeyNavigation(false);
    // Small enough that the results page fits a window of 600 by 600 pixels: rows
    // and the open editor are laid out to whatever width the list has.
    const int m = fontMetrics().horizontalAdvance(QLatin1Char('m'));
    setMinimumSize(30 * m, 20 * m);

    m_timeLine = new QTimeLine(250, this);
    m_timeLine->setFrameRange(2, 15);
    connect(m_timeLine, &QTimeLine::frameChanged, this, &TrackListView::animationFrame);
    connect(m_timeLine, &QTimeLine::finished, this, &TrackListView::animationFinished);

    auto *loader = new CoverLoader(QByteArrayLiteral("listPixmap"), this);
    connect(m_model, &QAbstractItemModel::modelReset, loader, [this, loader] {
        QList<Album *> albums;
        for (QObject *row : m_model->list()) {
            if (auto *album = qobject_cast<Album *>(row)) {
                albums.append(album);
            }
        }
        const int band = 2 * fontMetrics().height();
        loader->load(albums, QSize(band, band), devicePixelRatioF());
    });
    connect(loader, &CoverLoader::loaded, viewport(), qOverload<>(&QWidget::update));
}

TrackListView::~TrackListView()
{
    m_delegate->detachView();
}

void TrackListView::openEditor(const QModelIndex &index)
{
    Track *track = index.data(Qt::UserRole + 1).value<TrackPointer>().data();
    if (!track || track->status() == static_cast<int>(TrackStatus::Missing)) {
        return;
    }
    m_timeLine->stop();
    // Making another row current closes the editor open there; selecting
    // the row may already have opened this one.
    setCurrentIndex(index);
    if (track->editor()) {
        return;
    }
    // The protected form: a refusal (the row is already in edit) is told, not printed as
    // "edit: editing failed".
    if (!edit(index, QAbstractItemView::AllEditTriggers, nullptr)) {
        return;
    }
    startAnimation();
}

void TrackListView::itemClicked(const QModelIndex &index)
{
    if (index.isValid() && (index.flags() & Qt::ItemIsEditable)) {
        openEditor(index);
    }
}

void TrackListView::handleSelectionChange(const QItemSelection &selected, const QItemSelection &)
{
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty()) {
        itemClicked(indexes.first());
    }
}

void TrackListView::startAnimation()
{
    if (!transitionsEnabled()) {
        // Straight to the final heights.
        doItemsLayout();
        scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
        return;
    }
    // The editor's first rows arrive while the opening runs.
    if (m_timeLine->state() != QTimeLine::Running) {
        m_timeLine->start();
    }
}

void TrackListView::animationFrame()
{
    doItemsLayout();
    scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
}

void TrackListView::animationFinished()
{
    scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
}

bool TrackListView::isInCheckZone(QMouseEvent *event) const
{
    const QPoint p = event->pos();
    const QModelIndex index = indexAt(p);
    if (!index.isValid()) {
        return false;
    }
    const QRect r = visualRect(index);
    return p.x() - r.left() < 30 && p.y() <= r.bottom();
}

void TrackListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isInCheckZone(event)) {
        event->ignore();
        return;
    }
    BaseListView::mousePressEvent(event);
}

void TrackListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isInCheckZone(event)) {
        const QModelIndex index = indexAt(event->pos());
        if (Track *track = index.data(Qt::UserRole + 1).value<TrackPointer>().data()) {
            track->toggleFix();
            m_model->emitDataChanged(index);
            event->ignore();
            return;
        }
    }
    BaseListView::mouseReleaseEvent(event);
}

bool TrackListView::focusNextPrevChild(bool next)
{
    if (next && hasFocus()) {
        const Track *track = currentIndex().data(Qt::UserRole + 1).value<TrackPointer>().data();
        auto *editor = track ? qobject_cast<TrackEditor *>(track->editor()) : nullptr;
        if (editor && editor->enterFocus()) {
            return true;
        }
    }
    return BaseListView::focusNextPrevChild(next);
}

void TrackListView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // A panel closed from one of its own buttons or fields would hand the keys on to whatever
    // follows it in the window as it goes: they go back to its row.
    QWidget *focus = window()->focusWidget();
    if (editor && focus && editor->isAncestorOf(focus)) {
        setFocus(Qt::OtherFocusReason);
    }
    BaseListView::closeEditor(editor, hint);
}

void TrackListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (event->modifiers() == Qt::NoModifier && index.isValid()) {
        if (event->key() == Qt::Key_Space) {
            // The keyboard's way to the tick box.
            if (Track *track = index.data(Qt::UserRole + 1).value<TrackPointer>().data()) {
                track->toggleFix();
                m_model->emitDataChanged(index);
            }
            return;
        }
        if (event->key() == Qt::Key_F2) {
            itemClicked(index);
            return;
        }
    }
    BaseListView::keyPressEvent(event);
}

void TrackListView::regroup()
{
    QList<Track *> tracks;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (Track *track = m_model->index(row, 0).data(Qt::UserRole + 1).value<TrackPointer>().data()) {
            tracks.append(track);
        }
    }
    sortTracks(tracks);
    QList<Album *> albums;
    m_model->moveRowsTo(albumsOfTracks(tracks, albums));
    scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
    emit regrouped();
}

void TrackListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click in the tick zone is a press like the
    // first: the release after it toggles once more.
    if (event->button() == Qt::LeftButton && isInCheckZone(event)) {
        event->ignore();
        return;
    }
    BaseListView::mouseDoubleClickEvent(event);
}

void TrackListView::paintEvent(QPaintEvent *event)
{
    if (m_model->rowCount() == 0) {
        drawEmptyMessage(tr("No Tracks"), viewport());
        return;
    }
    BaseListView::paintEvent(event);
}
