/*
 * Lets a tool button be pressed from the keyboard. makeKeyboardButton gives the button Tab focus
 * and installs a ReturnPresses filter as its child. That filter turns a bare Return or Enter press
 * into a click, and while the button has focus it draws a highlight-coloured rounded outline over
 * the button's own painting.
 */
#include "kit/keyboardbutton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

namespace {

class ReturnPresses : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painting) {
            auto *button = static_cast<QToolButton *>(object);
            if (!button->hasFocus()) {
                return false;
            }
            // The button paints itself first; an auto-raised tool button shows no focus of its own.
            m_painting = true;
            static_cast<QObject *>(button)->event(event);
            m_painting = false;
            QPainter painter(button);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(button->palette().color(QPalette::Highlight), 1));
            painter.setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one-pixel pen on whole pixels just inside the button's
            // edge.
            painter.drawRoundedRect(QRectF(button->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            return true;
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier)) {
            return false;
        }
        auto *button = static_cast<QToolButton *>(object);
        if (button->isEnabled()) {
            button->click();
        }
        // The press is consumed even when the button is disabled, so the button's own key handling
        // never sees it.
        return true;
    }

private:
    bool m_painting = false;
};

} // namespace

void makeKeyboardButton(QToolButton *button)
{
    static const QString name = QStringLiteral("returnPresses");
    // A direct child with this name marks a button already set up, so a second call adds no second
    // filter.
    if (!button || button->findChild<QObject *>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    button->setFocusPolicy(Qt::TabFocus);
    auto *filter = new ReturnPresses(button);
    filter->setObjectName(name);
    button->installEventFilter(filter);
}
