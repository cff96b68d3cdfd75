/*
 * Shows an image scaled into a bound, with a size badge while the pointer is over it, and on
 * release opens the full image in a modal ImageEditor; the full image is kept for both.
 */
#include "review/imagelabel.h"

#include "kit/fonts.h"
#include "model/appconstants.h"
#include "review/imageeditor.h"

#include <QPainter>
#include <QPointer>

ImageLabel::ImageLabel(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_StaticContents);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ImageLabel::setImage(const QImage &image, const QSize &bound)
{
    m_image = image;
    const qreal ratio = devicePixelRatioF();
    m_pixmap = QPixmap::fromImage(image.scaled(bound * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pixmap.setDevicePixelRatio(ratio);
    updateGeometry();
    update();
}

QSize ImageLabel::sizeHint() const
{
    // In logical pixels, so layouts get the same size at any screen density.
    return m_pixmap.size() / m_pixmap.devicePixelRatio();
}

void ImageLabel::enterEvent(QEvent *)
{
    m_hovering = true;
    update();
}

void ImageLabel::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void ImageLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
    if (!m_hovering) {
        return;
    }
    // The badge gives the full image's pixel size, not the thumbnail's.
    const QString text = QStringLiteral("%1\u00d7%2").arg(m_image.width()).arg(m_image.height());
    painter.setFont(smallFont());
    const QSize size = painter.fontMetrics().size(Qt::TextSingleLine, text);
    const QRect rect(QPoint(0, 0), QPoint(size.width() + 3, size.height() - 1));
    painter.fillRect(rect, QColor(0, 0, 0, 128));
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
}

void ImageLabel::mouseReleaseEvent(QMouseEvent *)
{
    auto *editor = new ImageEditor(this);
    editor->setImage(m_image);
    editor->setWindowModality(Qt::WindowModal);
    editor->setWindowTitle(m_title.trimmed().isEmpty() ? AppConstants::name() : m_title);
    // XOR flips the maximize button hint: it is removed when the default flags carry it and added
    // otherwise.
    editor->setWindowFlags(editor->windowFlags() ^ Qt::WindowMaximizeButtonHint);
    // The guard turns null if the editor is deleted during exec(), so deleteLater is asked only of
    // a live one.
    const QPointer<ImageEditor> guard(editor);
    editor->exec();
    if (guard) {
        guard->deleteLater();
    }
}
