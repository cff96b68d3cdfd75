#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

class Album;
class QAction;
class QToolButton;
class TagChange;

// The value to be written for one tag of a fix, shown as a label that turns
// into an editor when clicked. Edits become the change record's override.
class TagEditor : public QWidget
{
    Q_OBJECT

public:
    explicit TagEditor(TagChange *change, QWidget *parent = nullptr);

    TagChange *change() const { return m_change; }
    QWidget *displayWidget() const { return m_displayWidget; }
    QWidget *editWidget() const { return m_editWidget; }
    QAction *resetAction() const { return m_resetAction; }

    QSize sizeHint() const override;
    // The width that shows the whole value: its text while it shows as a label.
    int wantedWidth() const;
    bool eventFilter(QObject *object, QEvent *event) override;

signals:
    void multipleTagsChanged();
    // The value shows anew (another text, the label or the editor): the width it wants may differ.
    void shownValueChanged();

public slots:
    void showEditor();
    void handleValueChange(const QVariant &value);
    void handleValueChange(const QString &value);
    void handleValueChange(int value);
    void handleValueChange(bool value);
    void resetValue();
    void showAlbumPicker();
    void handleAlbumPicked(Album *album);

private:
    QWidget *createReadOnlyWidget();
    QWidget *createValueWidget();
    void showResetButton();
    void removeResetButton();
    void showDisplayWidget();
    // Escape: the record and the track as they were when the editor opened.
    void cancelEdit();
    void updateDisplayText();
    void promoteTrack();

    TagChange *m_change;
    QWidget *m_displayWidget = nullptr;
    QWidget *m_editWidget = nullptr;
    QAction *m_resetAction = nullptr;
    QToolButton *m_resetButton = nullptr;
    // A pick is being handled; a second one waits for nothing and is dropped.
    bool m_picking = false;
    // The picker last opened from this field had an album picked.
    bool m_picked = false;
    // What the open editor started from, for Escape.
    QVariant m_openedOverride;
    int m_openedStatus = 0;
};

// The shown text of a value: lyrics on one line.
QString tagDisplayText(const TagChange *change, const QVariant &value);
