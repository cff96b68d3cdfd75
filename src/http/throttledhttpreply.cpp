#include "http/throttledhttpreply.h"

#include "http/http.h"
#include "http/throttledhttp.h"
#include "http/redactedurl.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

ThrottledHttpReply::ThrottledHttpReply(Http *origin, const HttpRequest &request, int milliseconds,
                                       const std::weak_ptr<ThrottleState> &state)
    : m_origin(origin), m_request(request), m_milliseconds(milliseconds), m_state(state)
{
    // Nothing owns a waiting reply: if its worker thread ends first, it goes with the thread.
    QThread *thread = QThread::currentThread();
    if (QCoreApplication::instance() && thread != QCoreApplication::instance()->thread()) {
        m_threadEnd = connect(thread, &QThread::finished, this, &QObject::deleteLater);
    }
    checkElapsed();
}

ThrottledHttpReply::~ThrottledHttpReply()
{
    // Gone with its origin's reply, which may never have said that it left.
    attemptLeft();
}

void ThrottledHttpReply::checkElapsed()
{
    const std::shared_ptr<ThrottleState> state = m_state.lock();
    if (!state) {
        if (m_originReply) {
            QMetaObject::invokeMethod(m_originReply, "startAttempt");
            return;
        }
        cancel();
        return;
    }
    if (!m_waitTimer) {
        m_waitTimer = new QTimer(this);
        m_waitTimer->setSingleShot(true);
        m_waitTimer->setTimerType(Qt::PreciseTimer);
        connect(m_waitTimer, &QTimer::timeout, this, &ThrottledHttpReply::checkElapsed);
    }
    if (!m_stateChanged) {
        m_stateChanged =
            connect(state.get(), &ThrottleState::changed, this, &ThrottledHttpReply::checkElapsed);
    }
    if (state->inFlight > 0) {
        // When the one on its way has left, this one is told.
        m_waitTimer->stop();
        return;
    }
    const qint64 waited = state->clock.elapsed() - state->lastLeftMs;
    if (waited < m_milliseconds) {
        // Waiting replies form no queue: whichever finds the interval passed first goes.
        m_waitTimer->setInterval(int(m_milliseconds - waited));
        m_waitTimer->start();
        return;
    }

    m_waitTimer->stop();
    disconnect(m_stateChanged);
    m_stateChanged = QMetaObject::Connection();
    if (m_originReply) {
        if (m_originAttemptDue) {
            m_originAttemptDue = false;
            QMetaObject::invokeMethod(m_originReply, "startAttempt");
        }
        return;
    }
    QObject *originReply = m_origin->request(m_request);
    m_originReply = originReply;
    attemptStarted();
    // The origin may be any layer, not necessarily an HttpReply, so its signals are reached by name.
    // The network client says when each attempt leaves; of any other, the end of the exchange is
    // the first sure sign.
    if (originReply->metaObject()->indexOfSignal("attemptLeft()") >= 0) {
        connect(originReply, SIGNAL(attemptStarted()), this, SLOT(attemptStarted()));
        connect(originReply, SIGNAL(attemptLeft()), this, SLOT(attemptLeft()));
    }
    if (originReply->metaObject()->indexOfSignal("attemptDue()") >= 0) {
        connect(originReply, SIGNAL(attemptDue()), this, SLOT(originAttemptDue()));
    }
    connect(originReply, SIGNAL(data(QByteArray)), this, SLOT(attemptLeft()));
    connect(originReply, SIGNAL(error(QString)), this, SLOT(attemptLeft()));
    connect(originReply, SIGNAL(data(QByteArray)), this, SIGNAL(data(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SIGNAL(error(QString)));
    connect(originReply, SIGNAL(finished(HttpReply)), this, SIGNAL(finished(HttpReply)));
    disconnect(m_threadEnd);
    setParent(originReply);
}

void ThrottledHttpReply::originAttemptDue()
{
    m_originAttemptDue = true;
    checkElapsed();
}

void ThrottledHttpReply::attemptStarted()
{
    const std::shared_ptr<ThrottleState> state = m_state.lock();
    if (state && !m_leaving) {
        m_leaving = true;
        state->leaving();
    }
}

void ThrottledHttpReply::attemptLeft()
{
    const std::shared_ptr<ThrottleState> state = m_state.lock();
    if (state && m_leaving) {
        m_leaving = false;
        state->left();
    }
}

// The throttle was deleted while this request waited: its origin may be gone too, so the request
// ends here without being sent.
void ThrottledHttpReply::cancel()
{
    m_cancelled = true;
    emit error(redactedUrl(m_request.url) + QStringLiteral(" 0  (cancelled: the client was deleted)"));
    emit finished(*this);
    deleteLater();
}
