/*
 * Implements a one-line label that shortens its text with an ellipsis to fit the contents
 * rectangle and reacts like a button. setText stores the simplified text and a 25-letter width,
 * then fit recomputes the elided string and tool tip. resizeEvent calls fit again, and paintEvent
 * draws only the elided string. A left-button release, or Return, Enter, F2 or Space, emits
 * clicked.
 */
#include "kit/elidinglabel.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

namespace {

// Longer texts make a tool tip that covers the screen.
constexpr int kMaxToolTipLength = 299;

} // namespace

ElidingLabel::ElidingLabel(QWidget *parent) : QFrame(parent)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

void ElidingLabel::setText(const QString &text)
{
    setText(text, Qt::ElideRight);
}

void ElidingLabel::setText(const QString &text, Qt::TextElideMode elideMode)
{
    m_elideMode = elideMode;
    // simplified() folds newlines and runs of spaces into single spaces, which keeps the text on
    // one line.
    m_fullText = text.simplified();
    const QMargins margins = contentsMargins();
    // Width of 25 'm' letters plus the margins and 4 pixels; this is the size hint and, by
    // default, the minimum as well.
    m_minimumWidth =
        25 * fontMetrics().horizontalAdvance(QLatin1Char('m')) + margins.left() + margins.right() + 4;
    fit();
    updateGeometry();
    update();
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Until the first setText the width is 0, and the hint stays 0 wide whatever the letter count.
    if (m_minimumCharacters < 25 && m_minimumWidth > 0) {
        const QMargins margins = contentsMargins();
        return QSize(m_minimumCharacters * fontMetrics().horizontalAdvance(QLatin1Char('m')) +
                         margins.left() + margins.right() + 4,
                     fontMetrics().height());
    }
    return QSize(m_minimumWidth, fontMetrics().height());
}

QSize ElidingLabel::sizeHint() const
{
    return QSize(m_minimumWidth, fontMetrics().height());
}

void ElidingLabel::setMinimumCharacters(int count)
{
    // Clamped to 1..25: asking for 40 gives 25, and 0 gives 1.
    m_minimumCharacters = qBound(1, count, 25);
    QSizePolicy policy = sizePolicy();
    // Below its hint only when asked: by default the hint is its minimum.
    policy.setHorizontalPolicy(m_minimumCharacters < 25 ? QSizePolicy::Expanding
                                                        : QSizePolicy::MinimumExpanding);
    setSizePolicy(policy);
    updateGeometry();
}

void ElidingLabel::fit()
{
    const QRect rect = contentsRect();
    // Elided to the contents width, at the end, start or middle as the mode asks.
    m_elidedText = fontMetrics().elidedText(m_fullText, m_elideMode, rect.width());
    // Values come from files and web answers: a tool tip that looked like
    // markup would be read as rich text (and could load local files).
    if (m_elidedText.length() < m_fullText.length() && m_fullText.length() <= kMaxToolTipLength) {
        setToolTip(Qt::convertFromPlainText(m_fullText, Qt::WhiteSpaceNormal));
    } else {
        setToolTip(QString());
    }
}

void ElidingLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
}

void ElidingLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
    case Qt::Key_Space:
        // Any modifier other than the keypad flag, as in Shift+Space or Ctrl+Return, leaves the
        // key to QFrame; the keypad's Enter still counts.
        if (event->modifiers() & ~Qt::KeypadModifier) {
            break;
        }
        emit clicked();
        return;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignVCenter, palette(), isEnabled(), m_elidedText,
                          foregroundRole());
    if (hasFocus()) {
        // A label reached with Tab says so, as a button would.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is one pixel smaller, so its right and bottom lines fall inside the
        // widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ElidingLabel::resizeEvent(QResizeEvent *)
{
    fit();
}
