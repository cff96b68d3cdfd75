#include "http/throttledhttpreply.h"

#include "http/http.h"

#include <QElapsedTimer>
#include <QTimer>

ThrottledHttpReply::ThrottledHttpReply(Http *origin, const HttpRequest &request, int milliseconds,
                                       QElapsedTimer *elapsedTimer)
    : m_origin(origin), m_request(request), m_milliseconds(milliseconds), m_elapsedTimer(elapsedTimer)
{
    checkElapsed();
}

void ThrottledHttpReply::checkElapsed()
{
    const qint64 elapsed = m_elapsedTimer->elapsed();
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

    m_elapsedTimer->restart();
    QObject *originReply = m_origin->request(m_request);
    // The origin may be any layer, not necessarily an HttpReply, so its signals are reached by name.
    connect(originReply, SIGNAL(data(QByteArray)), this, SIGNAL(data(QByteArray)));
    connect(originReply, SIGNAL(error(QString)), this, SIGNAL(error(QString)));
    connect(originReply, SIGNAL(finished(HttpReply)), this, SIGNAL(finished(HttpReply)));
    setParent(originReply);
}
