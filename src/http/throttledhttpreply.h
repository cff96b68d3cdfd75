#pragma once

#include "http/httpreply.h"
#include "http/httprequest.h"

#include <QPointer>

#include <memory>

class Http;
class ThrottleState;
class QTimer;

// One request waiting for its turn at a throttle. Once let through it relays the origin's signals,
// whose finished() carries the origin's reply, and goes with the origin's reply.
class ThrottledHttpReply : public HttpReply
{
    Q_OBJECT

public:
    ThrottledHttpReply(Http *origin, const HttpRequest &request, int milliseconds,
                       const std::weak_ptr<ThrottleState> &state);
    ~ThrottledHttpReply() override;

    QUrl url() const override { return m_request.url; }
    // Only seen when the request never reached the origin.
    int statusCode() const override { return m_cancelled ? 0 : 200; }
    QByteArray body() const override { return QByteArray(); }

private slots:
    void checkElapsed();
    // The origin's attempt under way is (again) on its way out, or has left.
    void attemptStarted();
    void attemptLeft();
    // The origin's next attempt (a retry, a redirect) waits for its turn too.
    void originAttemptDue();

private:
    void cancel();

    Http *m_origin;
    const HttpRequest m_request;
    const int m_milliseconds;
    std::weak_ptr<ThrottleState> m_state;
    QMetaObject::Connection m_stateChanged;
    bool m_leaving = false;
    QTimer *m_waitTimer = nullptr;
    QMetaObject::Connection m_threadEnd;
    bool m_cancelled = false;
    QPointer<QObject> m_originReply;
    bool m_originAttemptDue = false;
};
