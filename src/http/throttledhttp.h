#pragma once

#include "http/http.h"

#include <QElapsedTimer>

#include <memory>

// Passes requests to its origin no more often than once per interval, so that a service gets at
// most one request per interval from its chain. The interval runs between requests let through.
class ThrottledHttp : public Http
{
public:
    explicit ThrottledHttp(Http *origin);

    using Http::request;
    QObject *request(const HttpRequest &request) override;

    int milliseconds() const { return m_milliseconds; }
    void setMilliseconds(int milliseconds) { m_milliseconds = milliseconds; }

    Http *origin() const { return m_origin; }

private:
    Http *m_origin;
    int m_milliseconds = 0;
    // Shared by every reply of this layer; only touched on the thread that issues its requests.
    // Replies hold it weakly: one still waiting when the layer is deleted finds it gone.
    std::shared_ptr<QElapsedTimer> m_elapsedTimer;
};
