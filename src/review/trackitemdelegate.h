#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

class Album;
class Track;
class TrackListView;

// Paints track rows and album headers, and hosts the track editor in a row.
class TrackItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TrackItemDelegate(TrackListView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The view is going: editors closed while it is torn down find no view.
    void detachView() { m_view = nullptr; }

public slots:
    void handleCloseEditor(QWidget *widget);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void paintTrack(QPainter *painter, const QStyleOptionViewItem &option, Track *track) const;
    void paintAlbum(QPainter *painter, const QStyleOptionViewItem &option, Album *album) const;
    const QPixmap &statusPixmap(int status) const;
    // The row's title, artist, path and changed tags, for its tool tip.
    QString wholeText(const Track *track) const;
    const QPixmap &checkBoxPixmap(const QStyleOptionViewItem &option, bool on, qreal ratio) const;

    TrackListView *m_view;
    mutable int m_previousEditorHeight = 0;
    // Kept across paints: the status pictures and the badge label sizes.
    mutable QHash<int, QPixmap> m_statusPixmaps;
    mutable QHash<QString, QSize> m_badgeSizes;
    mutable QPixmap m_checkBoxes[2];
    // Rows last painted with a text cut or badges left out: they get a tool tip with the whole text.
    mutable QSet<const Track *> m_cutRows;
};
