#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// A worker thread with an event loop on which a test makes a request, noting whether the reply
// object is released, for example when the thread ends while the reply still waits.
//
//     RequestThread thread;
//     QVERIFY(thread.request([&] { return http.get(url); }));
//     QVERIFY(thread.end());
//     QVERIFY(thread.replyReleased());
class RequestThread
{
public:
    RequestThread();
    ~RequestThread();
    RequestThread(const RequestThread &) = delete;
    RequestThread &operator=(const RequestThread &) = delete;

    // Runs makeRequest on the thread and waits until it has returned.
    bool request(const std::function<QObject *()> &makeRequest, int timeoutMs = 10000);
    // Ends the thread's event loop and waits until the thread has finished.
    bool end(int timeoutMs = 10000);
    bool replyReleased() const { return m_released; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    std::atomic<bool> m_made{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_ended{false};
};
