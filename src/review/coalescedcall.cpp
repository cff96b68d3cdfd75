/*
 * A single-shot timer of zero interval puts the function on the event loop; requests made while it
 * is pending fold into that one run, which run() counts.
 */
#include "review/coalescedcall.h"

#include <QTimer>

CoalescedCall::CoalescedCall(std::function<void()> function, QObject *parent)
    : QObject(parent), m_function(std::move(function)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &CoalescedCall::run);
}

void CoalescedCall::request()
{
    if (!m_timer->isActive()) {
        m_timer->start();
    }
}

void CoalescedCall::cancel()
{
    m_timer->stop();
}

bool CoalescedCall::isPending() const
{
    return m_timer->isActive();
}

void CoalescedCall::run()
{
    ++m_runs;
    m_function();
}
