#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

// A picture thumbnail; hovering shows the full size, a click opens it larger.
class ImageLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ImageLabel(QWidget *parent = nullptr);

    void setImage(const QImage &image, const QSize &bound);
    QImage image() const { return m_image; }
    // The larger view's window title: the album the picture belongs to.
    void setTitle(const QString &title) { m_title = title; }

    QSize sizeHint() const override;

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_image;
    QString m_title;
    QPixmap m_pixmap;
    bool m_hovering = false;
};
