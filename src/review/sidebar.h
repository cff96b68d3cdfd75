#pragma once

#include <QHash>
#include <QWidget>

class CoalescedCall;
class QListView;
class QModelIndex;
class QStandardItem;
class QStandardItemModel;

// The rows of the sidebar; headers carry the mark 1 instead of their id.
enum class SidebarItemId : int
{
    Header = 1,
    Tracks = 2,
    AlreadyFixed = 3,
    ReadyToFix = 4,
    DontFix = 5,
    CannotFix = 6,
    Missing = 7,
    Duplicates = 8,
    DontRemove = 9,
    Albums = 11,
    Incomplete = 12,
    MissingCover = 13,
    Reports = 15,
    Statistics = 16,
    Logs = 17,
};

namespace SidebarRole {
constexpr int kItemId = Qt::UserRole + 1;
constexpr int kCount = Qt::UserRole + 2;
} // namespace SidebarRole

// The results page's left column: the status buckets, the album checks and the
// reports, each counted item hidden while it holds nothing.
class Sidebar : public QWidget
{
    Q_OBJECT

public:
    explicit Sidebar(QWidget *parent = nullptr);

    // Ready to Fix when nothing is selected.
    int currentItemId() const;
    void selectFirstVisible();
    // Returns whether the row is now hidden.
    bool setItemCount(int id, int count);

    QListView *listView() const { return m_listView; }

signals:
    void itemChanged();

public slots:
    void updateItemsVisibility();
    void itemClicked(const QModelIndex &index);

private:
    void buildItems();
    bool setItemCount(SidebarItemId id, int count) { return setItemCount(static_cast<int>(id), count); }

    QStandardItemModel *m_model;
    QListView *m_listView;
    QHash<int, QStandardItem *> m_items;
    int m_textWidth = 0;
    int m_albumsHeaderRow = -1;
    bool m_selecting = false;
    // Core says every single move; the counts follow once per turn of the event loop.
    CoalescedCall *m_recount;
};
