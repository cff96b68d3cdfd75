#pragma once

#include "http/http.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

// What the replies of one throttle share: when the last request let through left, and whether one is
// still on its way out. Only touched on the thread that issues the layer's requests.
class ThrottleState : public QObject
{
    Q_OBJECT

public:
    ThrottleState() { clock.start(); }

    // A request let through is on its way out; it has left once its answer begins to arrive (or its
    // attempt ends), which is the first moment this side can be sure of.
    void leaving() { ++inFlight; }
    void left()
    {
        if (inFlight > 0) {
            --inFlight;
        }
        lastLeftMs = clock.elapsed();
        // Later, so that a reply going away (or relaying its answer) never starts the next one
        // from within its own signal.
        QTimer::singleShot(0, this, &ThrottleState::changed);
    }

    QElapsedTimer clock;
    // As if a request had left when the layer was made.
    qint64 lastLeftMs = 0;
    int inFlight = 0;

signals:
    void changed();
};

// Passes requests to its origin no more often than once per interval, so that a service gets at
// most one request per interval from its chain. The interval runs from the moment the previous
// request is known to have left: a request leaves once its connection is made, later on a loaded
// machine, and the services count arrivals, not the moments we let requests go.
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
    // Shared by every reply of this layer. Replies hold it weakly: one still waiting when the layer
    // is deleted finds it gone.
    std::shared_ptr<ThrottleState> m_state;
};
