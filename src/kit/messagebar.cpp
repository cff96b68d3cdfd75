#include "kit/messagebar.h"

#include "kit/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>

MessageBar::MessageBar(const QString &message, QWidget *parent)
    : QWidget(parent), m_messageLabel(new QLabel(message)), m_closeButton(new QToolButton)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 5, 5);
    layout->setSpacing(10);
    m_closeButton->setIcon(iconByName(QStringLiteral("close")));
    m_closeButton->setAutoRaise(true);
    // Messages may carry paths: never read as markup, and wrapped rather than widening the page.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_closeButton);
    connect(m_closeButton, &QToolButton::clicked, this, &QWidget::hide);
}

void MessageBar::setMessage(const QString &text)
{
    m_messageLabel->setText(text);
}

QString MessageBar::message() const
{
    return m_messageLabel->text();
}

// Without this a plain QWidget subclass ignores the style sheet's background and border.
void MessageBar::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
