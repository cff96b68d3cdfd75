#include "objectthread.h"

ObjectThread::ObjectThread(QObject *object) : m_object(object)
{
    object->moveToThread(&m_thread);
    // Emitted on the thread itself after its event loop has ended.
    QObject::connect(&m_thread, &QThread::finished, [this] {
        (void)m_handOver.load(std::memory_order_acquire);
        delete m_object;
        m_object = nullptr;
        m_handOver.store(false, std::memory_order_release);
    });
}

void ObjectThread::start()
{
    m_thread.start();
}

ObjectThread::~ObjectThread()
{
    end();
    // Never started (the thread deleted it otherwise); left alone when the
    // thread hangs.
    if (!m_thread.isRunning()) {
        delete m_object;
    }
}

bool ObjectThread::end(int timeoutMs)
{
    if (!m_thread.isRunning()) {
        return true;
    }
    m_handOver.store(true, std::memory_order_release);
    m_thread.quit();
    const bool ended = m_thread.wait(unsigned(timeoutMs));
    (void)m_handOver.load(std::memory_order_acquire);
    return ended;
}
