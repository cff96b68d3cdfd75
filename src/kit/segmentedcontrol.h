/*
 * Declares the segmented bar. Its state sits behind the Private pointer, so the destructor must be
 * defined in the source file, where Private is complete. The getters expose the checked, hovered
 * and pressed actions and each segment's rectangle.
 */
#pragma once

#include <QWidget>

#include <memory>

class QAction;

// A dark bar of equal segments, one of them checked, each an action.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget *parent = nullptr);
    ~SegmentedControl() override;

    QAction *addAction(QAction *action);
    void setCheckedAction(QAction *action);
    // A negative index clears the checked segment.
    void setCheckedAction(int index);
    QAction *checkedAction() const;
    QAction *hoveredAction() const;
    QAction *pressedAction() const;
    QList<QAction *> segments() const;
    // An empty rectangle for an index out of range.
    QRect segmentRect(int index) const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

signals:
    // Emitted with the newly checked action whenever it changes to a non-null one, whether by code
    // or by a click; clearing the check never emits it.
    void checkedActionChanged(QAction &action);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Private;
    QAction *segmentAt(const QPoint &pos) const;
    void paintSegment(QPainter &painter, QAction *action, const QRect &rect) const;

    std::unique_ptr<Private> d;
};
