#include "requestthread.h"

#include <QTest>

RequestThread::RequestThread() : m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

// The context outlives whatever the thread released as it ended; once the thread has finished it
// may be deleted from here.
RequestThread::~RequestThread()
{
    end();
}

bool RequestThread::request(const std::function<QObject *()> &makeRequest, int timeoutMs)
{
    QObject *context = m_context.get();
    QMetaObject::invokeMethod(context, [this, context, makeRequest] {
        QObject *reply = makeRequest();
        QObject::connect(reply, &QObject::destroyed, context, [this] { m_released = true; });
        // Whatever the thread releases as it ends goes before this marker (connected after it, so
        // deleted after it); the marker's end is then the last word end() waits for.
        auto *marker = new QObject(context);
        QObject::connect(QThread::currentThread(), &QThread::finished, marker, &QObject::deleteLater);
        QObject::connect(
            marker, &QObject::destroyed, context, [this] { m_ended.store(true, std::memory_order_release); },
            Qt::DirectConnection);
        m_made = true;
    });
    return QTest::qWaitFor([this] { return m_made.load(); }, timeoutMs);
}

bool RequestThread::end(int timeoutMs)
{
    m_thread.quit();
    if (!m_thread.wait(unsigned(timeoutMs))) {
        return false;
    }
    // Thread checkers do not see the order QThread::wait() gives; this atomic shows it.
    (void)m_ended.load(std::memory_order_acquire);
    return true;
}
