// The caption of a form's row, which gives up letters rather than push the row's fields aside.

#include "kit/captionlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

CaptionLabel::CaptionLabel(const QString &text) : m_text(text)
{
    setTextFormat(Qt::PlainText);
    QLabel::setText(text);
}

QSize CaptionLabel::sizeHint() const
{
    if (QLabel::text() == m_text) {
        m_wholeHint = QLabel::sizeHint();
    }
    return m_wholeHint;
}

void CaptionLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const QSize whole = sizeHint();
    QString shown = m_text;
    if (width() < whole.width()) {
        // The style's padding around the text, as the whole caption measures it.
        const int padding = whole.width() - fontMetrics().horizontalAdvance(m_text);
        shown = fontMetrics().elidedText(m_text, Qt::ElideRight, qMax(0, width() - padding));
    }
    if (shown != QLabel::text()) {
        QLabel::setText(shown);
    }
    setToolTip(shown == m_text ? QString() : m_text);
}

void CaptionLabel::changeEvent(QEvent *event)
{
    // A new style or font measures the whole caption again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        QLabel::setText(m_text);
    }
    QLabel::changeEvent(event);
}
