#include "http/throttledhttpreply.h"

#include "http/http.h"
#include "http/redactedurl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

ThrottledHttpReply::ThrottledHttpReply(Http *origin, const HttpRequest &request, int milliseconds,
                                       const std::weak_ptr<QElapsedTimer> &elapsedTimer)
    : m_origin(origin), m_request(request), m_milliseconds(milliseconds), m_elapsedTimer(elapsedTimer)
{
    // Nothing owns a waiting reply: if its worker thread ends first, it goes with the thread.
    QThread *thread = QThread::currentThread();
    if (QCoreApplication::instance() && thread != QCoreApplication::instance()->thread()) {
        m_threadEnd = connect(thread, &QThread::finished, this, &QObject::deleteLater);
    }
    checkElapsed();
}

void ThrottledHttpReply::checkElapsed()
{
    const std::shared_ptr<QElapsedTimer> elapsedTimer = m_elapsedTimer.lock();
    if (!elapsedTimer) {
        cancel();
        return;
    }
    const qint64 elapsed = elapsedTimer->elapsed();
    if (elapsed < m_milliseconds) {
        // Waiting replies form no queue: whichever finds the interval passed first goes.
        if (!m_waitTimer) {
            m_waitTimer = new QTimer(this);
            m_waitTimer->setSingleShot(true);
            m_waitTimer->setTimerType(Qt::PreciseTimer);
            connect(m_waitTimer, &QTimer::timeout, this, &ThrottledHttpReply::checkElapsed);
        }
        m_waitTimer->setInterval(int(m_milliseconds - elapsed));
        m_waitTimer->start();
        return;
    }

    elapsedTimer->restart();
    QObject *originReply = m_origin->request(m_request);
    // The origin may be any layer, not necessarily an HttpReply, so its signals are reached by name.
    connect(originReply, SIGNAL(data(QByteArray)), this, SIGNAL(data(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SIGNAL(error(QString)));
    connect(originReply, SIGNAL(finished(HttpReply)), this, SIGNAL(finished(HttpReply)));
    disconnect(m_threadEnd);
    setParent(originReply);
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
