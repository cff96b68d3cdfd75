#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QActionGroup;
class QGridLayout;
class QHBoxLayout;
class QModelIndex;
class QToolBar;
class TagChange;
class Track;

// The panel inside a track row: one row per tag of the track's selected fix,
// with the file's value, a marker and an editor for the value to be written.
class TrackEditor : public QWidget
{
    Q_OBJECT

public:
    explicit TrackEditor(QWidget *parent = nullptr);
    ~TrackEditor() override;

    // The application palette's window brush, current colour group.
    static const QBrush &windowBrush();

    void setTrack(const QModelIndex &index);
    void setTrack(Track *track);
    Track *editedTrack() const;

    // Gives the focus to the panel's first button or field; false when none takes it.
    bool enterFocus();

    QAction *changesAction() const { return m_changesAction; }
    QAction *allTagsAction() const { return m_allTagsAction; }
    QAction *infoAction() const { return m_infoAction; }
    QAction *closeAction() const { return m_closeAction; }

signals:
    void sizeChanged();
    // Close was chosen; the track list's delegate answers by closing the editor.
    void closeRequested();
    // An album was picked: the track now belongs under another album's header.
    void albumPicked();

public slots:
    void showChanges();
    void showAll();
    void showInfo();
    void playTrack();
    void showFolder();
    void requestClose();

protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void showChangedTags();

private:
    QToolBar *createToolBar();
    void showFileInfo();
    void clearGrid();
    void beginRows();
    void endRows(bool empty);
    void placeInTabChain();
    // Shows the rows just made at once, rather than at the layout's next turn.
    void showRows();
    // The list whose row holds the panel; null for a panel on its own.
    QWidget *enclosingList() const;
    void addTagRow(TagChange *change);
    void shareWidth();
    // The widgets that take the keys for the tag rows, top to bottom.
    QList<QWidget *> fields() const;
    QWidget *fieldOfRow(int row) const;
    void addInfoRow(const QString &caption, QWidget *value);
    QWidget *createOldValueWidget(const QVariant &value);

    QAction *m_changesAction = nullptr;
    QAction *m_allTagsAction = nullptr;
    QAction *m_infoAction = nullptr;
    QAction *m_separator = nullptr;
    QAction *m_closeAction = nullptr;
    QPointer<Track> m_editedTrack;
    QGridLayout *m_grid = nullptr;
    QHBoxLayout *m_contentRow;
    bool m_noChanges = false;
    // While rows are made again after a pick: the tag whose field keeps the keys, and its new field.
    QString m_focusTag;
    QPointer<QWidget> m_focusField;
};

// "25:00:00" for 90000 seconds, "0:59" for 59.
QString formatDuration(int seconds);
// The size in the largest unit reached, one decimal, in the system locale: "5.1 MB".
QString formatFileSize(qint64 bytes);
