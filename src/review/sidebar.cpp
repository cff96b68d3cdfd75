/*
 * Keeps the results sidebar: a fixed list of section headers and bucket items in a one-column
 * list, each bucket item carrying its id and a count. updateItemsVisibility reads Core's counts,
 * hides every bucket with none, and hides the Albums header when both album buckets are hidden;
 * Core's status changes schedule it through m_recount. A choice by click, or by moving the current
 * row with the keys, emits itemChanged, and the results page reads the chosen bucket back through
 * currentItemId.
 */
#include "review/sidebar.h"

#include "model/trackstatusinfo.h"
#include "pipeline/core.h"
#include "review/coalescedcall.h"
#include "review/sidebaritemdelegate.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>

Sidebar::Sidebar(QWidget *parent)
    : QWidget(parent), m_model(new QStandardItemModel(this)), m_listView(new QListView(this)),
      m_recount(new CoalescedCall([this] { updateItemsVisibility(); }, this))
{
    m_recount->setObjectName(QStringLiteral("recount"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // In the Tab chain: the arrows choose an item as a click does.
    m_listView->setFocusPolicy(Qt::StrongFocus);
    m_listView->setModel(m_model);
    m_listView->setItemDelegate(new SidebarItemDelegate(m_listView));
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // A click is passed on here even on an item that is already current, which currentChanged
    // would not report.
    connect(m_listView, &QListView::clicked, this, &Sidebar::itemClicked);
    connect(m_listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // A click tells through clicked(), and a chosen row through selectFirstVisible.
                if (!m_selecting && QGuiApplication::mouseButtons() == Qt::NoButton) {
                    itemClicked(current);
                }
            });

    layout->addWidget(m_listView);
    // buildItems measures the item texts, so it runs before the width is capped.
    buildItems();
    // The list grows no wider than its widest item text plus 100 pixels: with 120 as the widest,
    // 220.
    m_listView->setMaximumWidth(m_textWidth + 100);

    connect(Core::instance(), &Core::statusChanged, m_recount, &CoalescedCall::request);
    // Counts are applied once now, before any status change arrives.
    updateItemsVisibility();
}

void Sidebar::buildItems()
{
    struct Row
    {
        SidebarItemId id;
        const char *text;
        bool header;
    };
    // Headers get the Header id and are disabled, so they can be neither chosen nor counted; only
    // bucket items enter m_items and the text width.
    static const Row rows[] = {
        {SidebarItemId::Tracks, QT_TR_NOOP("Tracks"), true},
        {SidebarItemId::ReadyToFix, QT_TR_NOOP("Ready to Fix"), false},
        {SidebarItemId::Missing, QT_TR_NOOP("Missing"), false},
        {SidebarItemId::Duplicates, QT_TR_NOOP("Duplicates"), false},
        {SidebarItemId::DontRemove, QT_TR_NOOP("Don't Remove"), false},
        {SidebarItemId::DontFix, QT_TR_NOOP("Don't Fix"), false},
        {SidebarItemId::AlreadyFixed, QT_TR_NOOP("Already Fixed"), false},
        {SidebarItemId::CannotFix, QT_TR_NOOP("Cannot Fix"), false},
        {SidebarItemId::Albums, QT_TR_NOOP("Albums"), true},
        {SidebarItemId::Incomplete, QT_TR_NOOP("Incomplete"), false},
        {SidebarItemId::MissingCover, QT_TR_NOOP("Missing Cover"), false},
        {SidebarItemId::Reports, QT_TR_NOOP("Reports"), true},
        {SidebarItemId::Statistics, QT_TR_NOOP("Statistics"), false},
        {SidebarItemId::Logs, QT_TR_NOOP("Logs"), false},
    };
    const QFontMetrics metrics(font());
    for (const Row &row : rows) {
        // QT_TR_NOOP only marks the texts; they are translated here.
        auto *item = new QStandardItem(tr(row.text));
        const int id = static_cast<int>(row.id);
        if (row.header) {
            item->setData(static_cast<int>(SidebarItemId::Header), SidebarRole::kItemId);
            item->setSelectable(false);
            item->setCheckable(false);
            item->setEnabled(false);
            if (row.id == SidebarItemId::Albums) {
                // Taken before appendRow, the row count is this header's row; only the Albums
                // header is remembered, as the only header this file hides.
                m_albumsHeaderRow = m_model->rowCount();
            }
        } else {
            item->setData(id, SidebarRole::kItemId);
            item->setEditable(false);
            item->setSelectable(true);
            m_items.insert(id, item);
            m_textWidth = qMax(m_textWidth, metrics.horizontalAdvance(item->text()));
        }
        m_model->appendRow(item);
    }
}

int Sidebar::currentItemId() const
{
    // With nothing selected the id of Ready to Fix comes back, and 0 for an invalid index.
    const QModelIndexList selected = m_listView->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return static_cast<int>(SidebarItemId::ReadyToFix);
    }
    const QModelIndex index = selected.first();
    if (!index.isValid()) {
        return 0;
    }
    return m_model->index(index.row(), 0).data(SidebarRole::kItemId).toInt();
}

void Sidebar::selectFirstVisible()
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // Hidden buckets and disabled headers are skipped; when every row is skipped, nothing is
        // selected and no signal goes out.
        if (m_listView->isRowHidden(row) || !m_model->item(row)->isEnabled()) {
            continue;
        }
        const QModelIndex index = m_model->index(row, 0);
        // m_selecting keeps the currentChanged handler quiet, so the one itemChanged below is the
        // only one.
        m_selecting = true;
        m_listView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        m_listView->setCurrentIndex(index);
        m_selecting = false;
        emit itemChanged();
        return;
    }
}

void Sidebar::itemClicked(const QModelIndex &index)
{
    QStandardItem *item = m_model->itemFromIndex(index);
    if (item && item->isEnabled()) {
        emit itemChanged();
    }
}

bool Sidebar::setItemCount(int id, int count)
{
    QStandardItem *item = m_items.value(id);
    // An id with no bucket item counts as hidden, so it never keeps the Albums header shown.
    if (!item) {
        return true;
    }
    item->setData(count, SidebarRole::kCount);
    // A count of zero hides the row; any other count shows it again.
    const bool hidden = count == 0;
    m_listView->setRowHidden(item->row(), hidden);
    return hidden;
}

void Sidebar::updateItemsVisibility()
{
    // Asked for directly (the page appearing): a pending recount would only repeat this one.
    m_recount->cancel();
    Core *core = Core::instance();
    auto countOf = [core](TrackStatus status) { return core->countWithStatus(static_cast<int>(status)); };
    setItemCount(SidebarItemId::DontFix, countOf(TrackStatus::DontFix));
    setItemCount(SidebarItemId::CannotFix, countOf(TrackStatus::CannotFix));
    setItemCount(SidebarItemId::ReadyToFix, countOf(TrackStatus::ReadyToFix));
    setItemCount(SidebarItemId::Missing, countOf(TrackStatus::Missing));
    setItemCount(SidebarItemId::Duplicates, countOf(TrackStatus::Duplicate));
    setItemCount(SidebarItemId::DontRemove, countOf(TrackStatus::DontRemove));
    setItemCount(SidebarItemId::AlreadyFixed, countOf(TrackStatus::AlreadyFixed));
    const bool incompleteHidden = setItemCount(SidebarItemId::Incomplete, core->incompleteAlbums().size());
    const bool coverHidden = setItemCount(SidebarItemId::MissingCover, core->albumsWithoutCover().size());
    // The Albums header hides only when both album buckets do: 0 incomplete and 3 without cover
    // keeps it shown.
    m_listView->setRowHidden(m_albumsHeaderRow, incompleteHidden && coverHidden);
}
