#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>

// A picture at the window's size; a click closes it.
class ImageEditor : public QDialog
{
    Q_OBJECT

public:
    explicit ImageEditor(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void scalePixmap();

    QImage m_image;
    QPixmap m_pixmap;
};
