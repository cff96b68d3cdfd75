#include "kit/keyboardbutton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>

namespace {

class ReturnPresses : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *object, QEvent *event) override
    {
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
        return true;
    }
};

} // namespace

void makeKeyboardButton(QToolButton *button)
{
    static const QString name = QStringLiteral("returnPresses");
    if (!button || button->findChild<QObject *>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    button->setFocusPolicy(Qt::TabFocus);
    auto *filter = new ReturnPresses(button);
    filter->setObjectName(name);
    button->installEventFilter(filter);
}
