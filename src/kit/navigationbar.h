/*
 * Declares the bar. createToolButton makes auto-raised, Tab-reachable buttons at m_iconSize. The
 * left button goes to the front of the layout and right widgets go after it, while the centre
 * widget is a free child kept centred by hand on every resize and action change. On a frameless
 * window, a left press moves the window through the platform or through m_dragOffset and
 * m_dragging.
 */
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QToolButton;

// A page's tool bar content: buttons at both ends and one widget centred over the bar.
class NavigationBar : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationBar(QWidget *parent = nullptr);

    QSize iconSize() const { return m_iconSize; }
    // Read only when a button is made, so set it before adding actions.
    void setIconSize(const QSize &size) { m_iconSize = size; }

    void addLeftAction(QAction *action);
    void addRightAction(QAction *action);
    void addRightWidget(QWidget *widget);
    void setCenterWidget(QWidget *widget);
    void setCenterAction(QAction *action);
    QToolButton *createToolButton(QAction *action);

    QWidget *leftWidget() const { return m_leftWidget; }
    QWidget *centerWidget() const { return m_centerWidget; }
    QWidget *rightWidget() const { return m_rightWidget; }

    QSize sizeHint() const override;

public slots:
    void updateGeometries();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void centerCenterWidget();
    bool dragsWindow() const;

    QHBoxLayout *m_barLayout;
    QSize m_iconSize;
    QWidget *m_leftWidget = nullptr;
    QWidget *m_centerWidget = nullptr;
    QWidget *m_rightWidget = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
