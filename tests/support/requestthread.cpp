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
        m_made = true;
    });
    return QTest::qWaitFor([this] { return m_made.load(); }, timeoutMs);
}

bool RequestThread::end(int timeoutMs)
{
    m_thread.quit();
    return m_thread.wait(unsigned(timeoutMs));
}
