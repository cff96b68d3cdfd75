#include "kit/screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

void fitNow(QWidget *window);

// The frame's margins as the window system reports them: none before the window is shown, and
// under X11 none until the window manager has framed it, some time after it is shown.
QMargins reportedFrame(const QWidget *window)
{
    // Asked of the window system: the widget's own copy follows only its next move or resize.
    if (const QWindow *handle = window->windowHandle()) {
        return handle->frameMargins();
    }
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// Whether a window manager frames the window later on: the X11 one.
bool framedLater(const QWidget *window)
{
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !(window->windowFlags() & Qt::FramelessWindowHint);
}

// Fits the window once more when it is first shown, and again once its frame is known.
class ShowFitter : public QObject
{
public:
    explicit ShowFitter(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Show: {
            QPointer<QWidget> shown = window;
            QTimer::singleShot(0, window, [shown] { fitNow(shown); });
            if (!framedLater(window)) {
                deleteLater();
            }
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::UpdateRequest:
            // The window manager has framed the window and says so with a move, or at the
            // latest when it gives the window the focus.
            if (window->isVisible() && !reportedFrame(window).isNull()) {
                window->removeEventFilter(this);
                deleteLater();
                QPointer<QWidget> framed = window;
                QTimer::singleShot(0, window, [framed] { fitNow(framed); });
            }
            break;
        default:
            break;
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

void fitToScreenWhenShown(QWidget *window)
{
    if (window->isVisible()) {
        fitNow(window);
    } else {
        new ShowFitter(window);
    }
}

QRect fittedGeometry(const QRect &room, const QRect &geometry, const QMargins &frame, const QSize &minimum)
{
    const QSize most = room.size().shrunkBy(frame);
    const QSize size = geometry.size().boundedTo(most).expandedTo(minimum.boundedTo(most));
    QRect wanted(geometry.topLeft(), size);
    // Whole within the room: moved back from whichever edge it crosses.
    const QRect innerRoom = room.marginsRemoved(frame);
    wanted.moveRight(qMin(wanted.right(), innerRoom.right()));
    wanted.moveBottom(qMin(wanted.bottom(), innerRoom.bottom()));
    wanted.moveLeft(qMax(wanted.left(), innerRoom.left()));
    wanted.moveTop(qMax(wanted.top(), innerRoom.top()));
    return wanted;
}

QMargins expectedFrame(const QMargins &reported, bool managed)
{
    if (!reported.isNull() || !managed) {
        return reported;
    }
    // A title bar and thin borders, as most window managers draw them; a little more room
    // than a frame needs is lost, rather than a title bar above the screen's top.
    return QMargins(4, 32, 4, 4);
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
    const QRect inner = window->geometry();
    const QMargins frame = expectedFrame(reportedFrame(window), framedLater(window));
    const QRect wanted = fittedGeometry(room, inner, frame, window->minimumSize());
    if (wanted != inner) {
        window->setGeometry(wanted);
    }
}

} // namespace
