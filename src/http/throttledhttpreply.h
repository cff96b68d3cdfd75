#pragma once

#include "http/httpreply.h"
#include "http/httprequest.h"

#include <memory>

class Http;
class QElapsedTimer;
class QTimer;

// One request waiting for its turn at a throttle. Once let through it relays the origin's signals,
// whose finished() carries the origin's reply, and goes with the origin's reply.
class ThrottledHttpReply : public HttpReply
{
    Q_OBJECT

public:
    ThrottledHttpReply(Http *origin, const HttpRequest &request, int milliseconds,
                       const std::weak_ptr<QElapsedTimer> &elapsedTimer);

    QUrl url() const override { return m_request.url; }
    // Only seen when the request never reached the origin.
    int statusCode() const override { return m_cancelled ? 0 : 200; }
    QByteArray body() const override { return QByteArray(); }

private slots:
    void checkElapsed();

private:
    void cancel();

    Http *m_origin;
    const HttpRequest m_request;
    const int m_milliseconds;
    std::weak_ptr<QElapsedTimer> m_elapsedTimer;
    QTimer *m_waitTimer = nullptr;
    QMetaObject::Connection m_threadEnd;
    bool m_cancelled = false;
};
