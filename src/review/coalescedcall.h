#pragma once

#include <QObject>

#include <functional>

class QTimer;

// Runs a function at most once per turn of the event loop however often it is
// asked for: a burst of status changes (one per track of an apply) becomes one
// recount after the burst.
class CoalescedCall : public QObject
{
    Q_OBJECT

public:
    CoalescedCall(std::function<void()> function, QObject *parent);

    // Schedules a run unless one is already pending.
    void request();
    // Drops a pending run, for a caller that has just brought things up to date itself.
    void cancel();
    bool isPending() const;

    // How many times the function has run through request().
    int runs() const { return m_runs; }

private:
    void run();

    std::function<void()> m_function;
    QTimer *m_timer;
    int m_runs = 0;
};
