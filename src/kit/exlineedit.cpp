/*
 * Builds a composite field that looks like a single line edit. The widget paints the style's
 * line-edit panel itself, and a frameless, transparent QLineEdit child draws the text on top of
 * it. An optional left widget and a ClearButton are laid out by updateGeometries. The outer widget
 * holds the focus, is the inner edit's focus proxy, and passes focus, key, input-method and
 * shortcut-override events on to the edit. The clear button empties the edit, and the edit's
 * textChanged shows or hides the button.
 */
#include "kit/exlineedit.h"

#include "kit/clearbutton.h"

#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFrame>

ExLineEdit::ExLineEdit(QWidget *parent)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_clearButton(new ClearButton(this))
{
    // The outer widget takes the inner edit's place in tab order and layouts, so it copies the
    // edit's focus policy, size policy and palette.
    setFocusPolicy(m_lineEdit->focusPolicy());
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(m_lineEdit->sizePolicy());
    setBackgroundRole(m_lineEdit->backgroundRole());
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_MacShowFocusRect, true);
    setPalette(m_lineEdit->palette());

    // The composite draws the panel; the inner edit only draws its text.
    m_lineEdit->setFrame(false);
    // Focus given to the inner edit lands on the outer widget, which then forwards the focus
    // events back to the edit.
    m_lineEdit->setFocusProxy(this);
    m_lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_lineEdit->setStyleSheet(QStringLiteral("background:transparent"));
    // With a transparent base, the panel drawn by paintEvent shows through behind the text.
    QPalette clear = m_lineEdit->palette();
    clear.setBrush(QPalette::Base, Qt::transparent);
    m_lineEdit->setPalette(clear);

    connect(m_clearButton, &QAbstractButton::clicked, m_lineEdit, &QLineEdit::clear);
    connect(m_lineEdit, &QLineEdit::textChanged, m_clearButton, &ClearButton::textChanged);
}

void ExLineEdit::setLeftWidget(QWidget *widget)
{
    m_leftWidget = widget;
    updateGeometries();
}

void ExLineEdit::initStyleOption(QStyleOptionFrame *option) const
{
    option->initFrom(this);
    // The panel fills the contents rectangle, so margins set on the widget shrink it.
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    if (m_lineEdit->isReadOnly()) {
        option->state |= QStyle::State_ReadOnly;
    }
    option->features = QStyleOptionFrame::None;
}

QSize ExLineEdit::sizeHint() const
{
    // Measures the size the edit would want with its own frame, which the painted panel stands in
    // for, then turns the frame off again; 3 pixels are added each way.
    m_lineEdit->setFrame(true);
    const QSize size = m_lineEdit->sizeHint();
    m_lineEdit->setFrame(false);
    return size + QSize(3, 3);
}

void ExLineEdit::updateGeometries()
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int fieldHeight = height();
    int left = rect.left();
    if (m_leftWidget) {
        // The left widget sits 2 pixels in from the contents' left edge, at the top, and the text
        // starts one pixel after its right edge.
        m_leftWidget->move(rect.left() + 2, 0);
        left = m_leftWidget->geometry().right() + 1;
    }
    // The clear button is square, as tall as the field, at the right end: in a 200 x 24 field
    // whose contents span x 0..199, it covers x 176..199.
    const int clearSide = fieldHeight;
    const int clearLeft = rect.left() + rect.width() - clearSide;
    m_clearButton->setGeometry(clearLeft, 0, clearSide, clearSide);
    // The edit fills the space between the left part and the button, 3 pixels in from top and
    // bottom; width and height floor at 0 in tiny fields.
    m_lineEdit->setGeometry(left, 3, qMax(0, clearLeft - left), qMax(0, fieldHeight - 6));
}

void ExLineEdit::resizeEvent(QResizeEvent *event)
{
    updateGeometries();
    QWidget::resizeEvent(event);
}

void ExLineEdit::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        updateGeometries();
    }
    QWidget::changeEvent(event);
}

void ExLineEdit::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
}

void ExLineEdit::focusInEvent(QFocusEvent *event)
{
    // The inner edit never holds focus itself, so it is handed the focus events to show its cursor
    // and selection.
    m_lineEdit->event(event);
    QWidget::focusInEvent(event);
}

void ExLineEdit::focusOutEvent(QFocusEvent *event)
{
    m_lineEdit->event(event);
    if (QCompleter *completer = m_lineEdit->completer()) {
        // UniqueConnection keeps repeated focus loss from stacking duplicate connections.
        connect(completer, qOverload<const QString &>(&QCompleter::activated), m_lineEdit,
                &QLineEdit::setText, Qt::UniqueConnection);
        // The edit's own completion highlighting is a private slot: only the string form reaches it.
        connect(completer, SIGNAL(highlighted(QString)), m_lineEdit, SLOT(_q_completionHighlighted(QString)),
                Qt::UniqueConnection);
    }
    QWidget::focusOutEvent(event);
}

void ExLineEdit::keyPressEvent(QKeyEvent *event)
{
    // Escape first clears non-empty text and is consumed; on an empty field, it reaches the edit
    // like any other key.
    if (event->key() == Qt::Key_Escape && !m_lineEdit->text().isEmpty()) {
        m_lineEdit->clear();
        event->accept();
        return;
    }
    m_lineEdit->event(event);
}

void ExLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_lineEdit->event(event);
}

QVariant ExLineEdit::inputMethodQuery(Qt::InputMethodQuery property) const
{
    return m_lineEdit->inputMethodQuery(property);
}

bool ExLineEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The edit decides whether keys such as Delete or Ctrl+A are editing keys before window
        // shortcuts can take them.
        return m_lineEdit->event(event);
    }
    return QWidget::event(event);
}
