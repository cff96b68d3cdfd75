#include "kit/screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

void fitNow(QWidget *window);

// Fits the window once more when it is first shown: only then are the frame's margins known.
class ShowFitter : public QObject
{
public:
    explicit ShowFitter(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            QPointer<QWidget> window = static_cast<QWidget *>(watched);
            QTimer::singleShot(0, window, [window] { fitNow(window); });
            deleteLater();
        }
        return false;
    }
};

} // namespace

QRect screenRoom(const QWidget *widget)
{
    const QWidget *window = widget ? widget->window() : nullptr;
    QScreen *screen = window ? window->screen() : nullptr;
    if (window && !window->isVisible()) {
        // Not shown yet: the screen where it is about to open.
        if (QScreen *at = QGuiApplication::screenAt(window->geometry().center())) {
            screen = at;
        }
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

void fitToScreen(QWidget *window)
{
    fitNow(window);
    if (!window->isVisible()) {
        new ShowFitter(window);
    }
}

namespace {

void fitNow(QWidget *window)
{
    if (!window) {
        return;
    }
    const QRect room = screenRoom(window);
    if (room.isEmpty()) {
        return;
    }
    // The frame's margins as the window system draws them; none before the first show.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QSize most = room.size().shrunkBy(margins);
    const QSize size = inner.size().boundedTo(most).expandedTo(window->minimumSize().boundedTo(most));
    QRect wanted(inner.topLeft(), size);
    // Whole within the room: moved back from whichever edge it crosses.
    const QRect innerRoom = room.marginsRemoved(margins);
    wanted.moveRight(qMin(wanted.right(), innerRoom.right()));
    wanted.moveBottom(qMin(wanted.bottom(), innerRoom.bottom()));
    wanted.moveLeft(qMax(wanted.left(), innerRoom.left()));
    wanted.moveTop(qMax(wanted.top(), innerRoom.top()));
    if (wanted != inner) {
        window->setGeometry(wanted);
    }
}

} // namespace
