/*
 * Keeps the full image and a copy scaled to the window, rebuilt for each new image and each
 * resize, and paints that copy at the top-left corner.
 */
#include "review/imageeditor.h"

#include <QPainter>

ImageEditor::ImageEditor(QWidget *parent) : QDialog(parent)
{}

void ImageEditor::setImage(const QImage &image)
{
    m_image = image;
    scalePixmap();
    update();
}

void ImageEditor::scalePixmap()
{
    if (m_image.isNull()) {
        m_pixmap = QPixmap();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The aspect is kept, so one side may fall short and leave a strip on the right or at the
    // bottom.
    m_pixmap =
        QPixmap::fromImage(m_image.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pixmap.setDevicePixelRatio(ratio);
}

QSize ImageEditor::sizeHint() const
{
    return m_image.size();
}

void ImageEditor::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    scalePixmap();
}

void ImageEditor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void ImageEditor::mouseReleaseEvent(QMouseEvent *)
{
    close();
}
